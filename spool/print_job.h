// SPDX-License-Identifier: Apache-2.0
// The graphics print job: every recorded page on the spool's printer, on a
// user-defined paper 355.6 mm wide and as long as the recorded page.
#ifndef KESTA_SPOOL_PRINT_JOB_H
#define KESTA_SPOOL_PRINT_JOB_H

#include <cstdint>
#include <memory>
#include <string>

namespace kesta {

class DeviceContext;
class PageSpool;
class PrintTarget;
struct PaperSize;

inline constexpr int kSpoolPaperWidth = 3556;  // tenths of a millimetre
// The longest user paper a printer's device mode can hold.  A longer page
// is printed on paper of this length, its rows beyond the paper cut off.
inline constexpr int kSpoolPaperLengthMax = 32767;
// Shorter pages get paper of 1 mm, which a print system can still make.
inline constexpr int kSpoolPaperLengthMin = 10;

// GetPaperLength(spool) brought into the range a paper can have.
int SpoolPaperLength(PageSpool& spool);
// The paper the job prints on: the page setup's, else the user paper.
PaperSize SpoolPaper(PageSpool& spool);

// Where and how large the pages of a spool set up are drawn on a page
// context: the origin of the grid in device units (the margins) and the
// scale handed to the renderer.
struct PageFrame {
    int x = 0;
    int y = 0;
    double scale = 1.0;
};
PageFrame FramePage(DeviceContext& dc, PageSpool& spool);

// The background the spool's pages get on target: the page setup's on a
// file target (pdf:, png:), on a printer only when it is to be printed;
// "" for none.
const std::string& DrawnBackground(PageSpool& spool, const char* target);
// Draws the page setup's background (when it has one) on dc, moved by
// (xTenths, yTenths) 0.1 mm and all of it at zoom, then shift device units
// to the right; false, with the thread's last error set, when it cannot be
// drawn.
bool DrawBackgroundOn(DeviceContext& dc, PageSpool& spool, int xTenths, int yTenths, double zoom,
                      std::int64_t shift = 0);
// The width of columns cells of the page's main font at scale on dc.
std::int64_t ColumnsWidth(DeviceContext& dc, PageSpool& spool, int columns, double scale);

// The spool's printer with the user paper when withPaper is not 0, else
// with its own paper; null when the printer cannot be had.
std::unique_ptr<PrintTarget> OpenSpoolPrinterDC(PageSpool& spool, int withPaper);

// Prints every page of the spool as one document "KESTA", asking again
// while the printer is not ready; 1 when the document was handed over, 0
// when cancelled or failed (the failure was shown).
int PrintSpool(PageSpool& spool);

// What the preview's print dialog chose: another printer (empty: the job's
// own), the pages from .. to (0: the first, the last) and how many copies,
// collated.  The chosen printer's offsets apply.
inline constexpr int kSpoolCopiesMax = 999;
struct SpoolPrintChoice {
    std::string printer;
    int from = 0;
    int to = 0;
    int copies = 1;
};
int PrintSpool(PageSpool& spool, const SpoolPrintChoice& choice);

// True when the job's graphics output has a page setup: it is then drawn
// framed on its paper, as FramePage says.
bool PageIsSetUp(PageSpool& spool);
// Draws the page as the print job does on a page set up: framed, zoom times
// the frame's size, (dx, dy) device units further (a printer's offset).
// The print job and the preview share it, so what shows is what prints.
void RenderFramedPage(DeviceContext& dc, PageSpool& spool, const PageFrame& frame, int page,
                      double zoom, int dx = 0, int dy = 0);

// The lines added to every line number of a page as it is printed, so that
// FIRST_LINE_NUMBER is the top row of the paper.  The preview shows the rows
// the same way.
int PrintedLineOffset(PageSpool& spool);

// Width of the user paper the job prints on in device units of the screen
// context: the page as the preview shows it.
int JobPaperWidth(PageSpool& spool, DeviceContext& screen);

// Shows why the spool refused a record: the run that wrote it stops, and
// nothing of the report is output.
void ShowSpoolFailure(const PageSpool& spool);

// Width of the printer's printable area on its own paper in device units of
// the screen context; 1000 when the printer cannot be had.
int PrintableWidth(PageSpool& spool, DeviceContext& screen);

}  // namespace kesta

#endif
