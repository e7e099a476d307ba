// SPDX-License-Identifier: Apache-2.0
#include "spool/spool_pages.h"

#include <string>

#include "format_file/printer_offsets.h"
#include "platform/device_context.h"
#include "platform/print_target.h"
#include "spool/device_units.h"
#include "spool/page_spool.h"
#include "spool/print_job.h"
#include "spool/renderer.h"

namespace kesta {

int SpoolPages::PageCount() { return CountPages(spool); }
int SpoolPages::PageLength() { return GetPageLen(spool); }
int SpoolPages::LineHeight(DeviceContext& dc) { return GetLineHeight(dc, spool); }
int SpoolPages::PaperWidth(DeviceContext& screen) { return JobPaperWidth(spool, screen); }
int SpoolPages::PrintedLineOffset() { return kesta::PrintedLineOffset(spool); }
void SpoolPages::RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, int page,
                            double zoom) {
    // The form stands where the page's first column does: moved in with
    // the columns the preview shows the page by.  One that cannot be drawn
    // (a file changed since the run began) is left out of the preview.
    if (BackgroundShown())
        DrawBackgroundOn(dc, spool, 0, 0, zoom, ColumnsWidth(dc, spool, columnOffset, zoom));
    kesta::RenderPage(dc, columnOffset, lineOffset, spool, page, zoom);
}
bool SpoolPages::HasBackground() { return !spool.Setup().background.empty(); }
int SpoolPages::Print() { return PrintSpool(spool); }

int SpoolPages::SetUpPaperLength(DeviceContext& screen) {
    // A form alone under the page is no page setup: the preview shows it
    // under the page as it shows any job.
    PageSetup paper = spool.Setup();
    paper.background.clear();
    paper.backgroundX = paper.backgroundY = 0;
    paper.backgroundScale = PageSetup{}.backgroundScale;
    paper.printBackground = false;
    if (paper == PageSetup{}) return 0;
    return screen.TenthMillimetresToDevice(SpoolPaper(spool).length, Axis::Vertical);
}

void SpoolPages::RenderSetUpPage(DeviceContext& dc, int page, double zoom) {
    const int at = dc.TenthMillimetresToDevice(1000, Axis::Horizontal);
    if (framedAt != at) {
        frame = FramePage(dc, spool);
        framedAt = at;
    }
    // The form where the print job puts it on the paper, the fields over it.
    if (BackgroundShown()) DrawBackgroundOn(dc, spool, 0, 0, zoom);
    RenderFramedPage(dc, spool, frame, page, zoom);
}

std::string SpoolPages::PrinterName() {
    char name[100];
    GetPrinterName(spool, name);
    return name;
}

PrinterList SpoolPages::Printers() { return ListPrinters(); }

OffsetInUse SpoolPages::OffsetFor(const std::string& printer) {
    const PrinterOffsetTable table = ReadPrinterOffsets();
    const PrinterOffsetEntry* entry = FindPrinterOffsets(table, printer);
    if (entry == nullptr) return {};
    return {entry->offsets.x, entry->offsets.y,
            entry->file + ":" + std::to_string(entry->line) + " [" + entry->name + "]"};
}

int SpoolPages::Print(const PrintChoice& choice) {
    return PrintSpool(spool,
                      SpoolPrintChoice{choice.printer, choice.from, choice.to, choice.copies});
}

int ShowPreview(PageSpool& spool) {
    SpoolPages pages(spool);
    return ShowPreview(static_cast<RecordedPages&>(pages));
}

}  // namespace kesta
