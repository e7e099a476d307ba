// SPDX-License-Identifier: Apache-2.0
// A recorded job as the preview and the graphics print job see it from the
// drawing part: pages to count, measure, render and print.  The spool
// implements it; the preview reaches it only through this port.
#ifndef KESTA_PLATFORM_RECORDED_PAGES_H
#define KESTA_PLATFORM_RECORDED_PAGES_H

namespace kesta {

class DeviceContext;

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
