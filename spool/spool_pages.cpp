#include "spool/spool_pages.h"

#include "spool/device_units.h"
#include "spool/page_spool.h"
#include "spool/print_job.h"
#include "spool/renderer.h"

namespace kesta {

int SpoolPages::PageCount() { return CountPages(spool); }
int SpoolPages::PageLength() { return GetPageLen(spool); }
int SpoolPages::LineHeight(DeviceContext& dc) { return GetLineHeight(dc, spool); }
int SpoolPages::PrintableWidth(DeviceContext& screen) {
    return kesta::PrintableWidth(spool, screen);
}
void SpoolPages::RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, int page,
                            double zoom) {
    kesta::RenderPage(dc, columnOffset, lineOffset, spool, page, zoom);
}
int SpoolPages::Print() { return PrintSpool(spool); }

int ShowPreview(PageSpool& spool) {
    SpoolPages pages(spool);
    return ShowPreview(static_cast<RecordedPages&>(pages));
}

}  // namespace kesta
