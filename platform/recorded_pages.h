// SPDX-License-Identifier: Apache-2.0
// A recorded job as the preview and the graphics print job see it from the
// drawing part: pages to count, measure, render and print.  The spool
// implements it; the preview reaches it only through this port.
#ifndef KESTA_PLATFORM_RECORDED_PAGES_H
#define KESTA_PLATFORM_RECORDED_PAGES_H

#include <string>

#include "kesta_printers.h"

namespace kesta {

class DeviceContext;

// What the preview's print dialog chose: the printer (a name of
// ListPrinters, or a file target such as "pdf:PATH"), the pages from .. to
// (1-based, both in) and how many copies.
struct PrintChoice {
    std::string printer;
    int from = 1;
    int to = 1;
    int copies = 1;
};

// The graphics offset printers.conf gives a printer, in tenths of a
// millimetre, and the entry it comes from ("FILE:LINE [SECTION]"); where is
// empty when no entry fits the printer.
struct OffsetInUse {
    int x = 0;
    int y = 0;
    std::string where;
};

class RecordedPages {
public:
    virtual ~RecordedPages() = default;
    virtual int PageCount() = 0;
    // Lines of a page.
    virtual int PageLength() = 0;
    // Height of one line on dc, in its device units.
    virtual int LineHeight(DeviceContext& dc) = 0;
    // Width of the paper the job prints on, in device units of screen.
    virtual int PaperWidth(DeviceContext& screen) = 0;
    // What RenderPage's lineOffset must be for the rows to stand where the
    // print job puts them (FIRST_LINE_NUMBER as the top row).
    virtual int PrintedLineOffset() = 0;
    // Draws page (1-based) on dc at zoom, columnOffset cells in from the left.
    virtual void RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, int page,
                            double zoom) = 0;
    // Prints every page on the job's printer; 1 when handed over.
    virtual int Print() = 0;

    // The preview for forms: page setup, the print dialog, the background.
    //
    // The paper's length on screen when the job's page is set up (paper,
    // margins, fit), else 0: the view is then its lines as before.
    virtual int SetUpPaperLength(DeviceContext& screen) = 0;
    // Draws page on dc as the print job puts it on its paper set up, at
    // zoom; for a job whose SetUpPaperLength is not 0.
    virtual void RenderSetUpPage(DeviceContext& dc, int page, double zoom) = 0;
    // The job's printer; empty when none is named and there is no default.
    virtual std::string PrinterName() = 0;
    // The printers to choose from (asked anew on every call).
    virtual PrinterList Printers() = 0;
    virtual OffsetInUse OffsetFor(const std::string& printer) = 0;
    // Prints as chosen; 1 when handed over.
    virtual int Print(const PrintChoice& choice) = 0;

    // The job's background (a scanned form, [PAPER] FORM_IMAGE or the
    // command's --background): whether it has one, and whether RenderPage
    // draws it under the page, where the printed page has it.  Shown until
    // SetBackgroundShown(false); printing is not changed by it.
    virtual bool HasBackground() { return false; }
    virtual void SetBackgroundShown(bool shown) { (void)shown; }
    virtual bool BackgroundShown() { return false; }
};

// Shows the modal preview of the pages and returns when it is closed: 1.
// Inside a client without a QApplication one is made for the call; where no
// display can be reached, or the running application cannot show widgets,
// a message says so and the result is 0.
int ShowPreview(RecordedPages& pages);

}  // namespace kesta

#endif
