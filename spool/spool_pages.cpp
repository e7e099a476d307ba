// SPDX-License-Identifier: Apache-2.0
#include "spool/spool_pages.h"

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

int ShowPreview(PageSpool& spool) {
    SpoolPages pages(spool);
    return ShowPreview(static_cast<RecordedPages&>(pages));
}

}  // namespace kesta
