#include "spool/print_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/last_error.h"
#include "platform/cursor.h"
#include "platform/device_context.h"
#include "platform/print_target.h"
#include "platform/prompter.h"
#include "spool/page_spool.h"
#include "spool/renderer.h"
#include "spool/spool_strings.h"

namespace kesta {

namespace {

constexpr char kDocumentName[] = "KESTA";
constexpr int kPrinterNameSize = 100;

}  // namespace

int SpoolPaperLength(PageSpool& spool) {
    return std::clamp(GetPaperLength(spool), kSpoolPaperLengthMin, kSpoolPaperLengthMax);
}

std::unique_ptr<PrintTarget> OpenSpoolPrinterDC(PageSpool& spool, int withPaper) {
    char name[kPrinterNameSize];
    GetPrinterName(spool, name);
    // A file name that fills the whole field may have been cut when the
    // report was made; its output would land in a file nobody named.
    if (IsFileTargetName(name) && std::strlen(name) >= kPrinterNameSize - 1) return nullptr;
    const PaperSize paper{kSpoolPaperWidth, SpoolPaperLength(spool)};
    return OpenPrintTarget(name, paper, withPaper != 0);
}

int PrintSpool(PageSpool& spool) {
    std::optional<WaitCursor> wait(std::in_place);
    std::unique_ptr<PrintTarget> printer;
    while (!(printer = OpenSpoolPrinterDC(spool, 1))) {
        char name[kPrinterNameSize];
        GetPrinterName(spool, name);
        char text[sizeof spool_msg::kPrinterNotReady + kPrinterNameSize];
        std::snprintf(text, sizeof text, spool_msg::kPrinterNotReady, name);
        // A Windows message box has its own arrow cursor; Qt's wait cursor
        // would stand over the question, so it is lifted while asking.
        wait.reset();
        const Answer answer = CurrentPrompter().Ask(
            Message{spool_msg::kErrorCaption, text, Buttons::RetryCancel, true});
        if (answer != Answer::Retry) return 0;
        wait.emplace();
    }

    const int pages = CountPages(spool);
    if (!printer->StartDoc(kDocumentName)) {
        ShowSystemError("StartDoc", LastPlatformErrorString());
        return 0;
    }
    const int lineOffset = 1 - GetFirstLineNum(spool);
    for (int page = 1; page <= pages; ++page) {
        printer->StartPage();
        if (DeviceContext* dc = printer->Page()) RenderPage(*dc, 0, lineOffset, spool, page, 1.0);
        printer->EndPage();
    }
    // A file target that could not be written would otherwise look printed.
    if (!printer->EndDoc()) {
        ShowSystemError("EndDoc", LastPlatformErrorString());
        return 0;
    }
    return 1;
}

int PrintableWidth(PageSpool& spool, DeviceContext& screen) {
    std::unique_ptr<PrintTarget> printer = OpenSpoolPrinterDC(spool, 0);
    if (!printer) return 1000;
    return screen.TenthMillimetresToDevice(std::clamp(printer->HorizontalSizeMm(), 0, 1 << 20) * 10,
                                           Axis::Horizontal);
}

}  // namespace kesta
