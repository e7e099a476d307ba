// SPDX-License-Identifier: Apache-2.0
// A recorded job handed to the drawing part as its pages: the preview and
// the graphics print job see the spool only through this.
#ifndef KESTA_SPOOL_SPOOL_PAGES_H
#define KESTA_SPOOL_SPOOL_PAGES_H

#include "platform/recorded_pages.h"
#include "spool/print_job.h"

namespace kesta {

class PageSpool;

class SpoolPages final : public RecordedPages {
public:
    explicit SpoolPages(PageSpool& spool) : spool(spool) {}
    int PageCount() override;
    int PageLength() override;
    int LineHeight(DeviceContext& dc) override;
    int PaperWidth(DeviceContext& screen) override;
    int PrintedLineOffset() override;
    void RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, int page,
                    double zoom) override;
    int Print() override;
    int SetUpPaperLength(DeviceContext& screen) override;
    void RenderSetUpPage(DeviceContext& dc, int page, double zoom) override;
    std::string PrinterName() override;
    PrinterList Printers() override;
    OffsetInUse OffsetFor(const std::string& printer) override;
    int Print(const PrintChoice& choice) override;
    bool HasBackground() override;
    void SetBackgroundShown(bool shown) override { backgroundShown = shown; }
    bool BackgroundShown() override { return backgroundShown && HasBackground(); }

private:
    PageSpool& spool;
    bool backgroundShown = true;
    // The frame on the screen's resolution (its units per 100 mm): the fit
    // scans the whole spool, so it is found once.
    int framedAt = 0;
    PageFrame frame;
};

// The preview of the spool (see the port's ShowPreview).
int ShowPreview(PageSpool& spool);

}  // namespace kesta

#endif
