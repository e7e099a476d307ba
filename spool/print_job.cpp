// SPDX-License-Identifier: Apache-2.0
#include "spool/print_job.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "format_file/printer_offsets.h"
#include "platform/int_clamp.h"
#include "platform/last_error.h"
#include "platform/cursor.h"
#include "platform/device_context.h"
#include "platform/print_target.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"
#include "spool/device_units.h"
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

PaperSize SpoolPaper(PageSpool& spool) {
    const PageSetup& setup = spool.Setup();
    if (setup.paperWidth <= 0 || setup.paperLength <= 0)
        return {kSpoolPaperWidth, SpoolPaperLength(spool)};
    const int a = std::min(setup.paperWidth, kSpoolPaperLengthMax);
    const int b = std::min(setup.paperLength, kSpoolPaperLengthMax);
    return setup.landscape ? PaperSize{std::max(a, b), std::min(a, b)}
                           : PaperSize{std::min(a, b), std::max(a, b)};
}

std::unique_ptr<PrintTarget> OpenSpoolPrinterDC(PageSpool& spool, int withPaper) {
    char name[kPrinterNameSize];
    GetPrinterName(spool, name);
    // A file name that fills the whole field may have been cut when the
    // report was made; its output would land in a file nobody named.
    if (IsFileTargetName(name) && std::strlen(name) >= kPrinterNameSize - 1) return nullptr;
    return OpenPrintTarget(name, SpoolPaper(spool), withPaper != 0);
}

namespace {

// The thread's last error for a failure of the target of that name: a
// file's (pdf:, png:) is the output's, any other the printer's.
void TargetFailed(const char* name, const char* what) {
    const char* reason = LastPlatformErrorString();
    SetLastError(IsFileTargetName(name) ? ErrorCode::Output : ErrorCode::Printer,
                 std::string(what) + " " + name + (*reason != 0 ? ": " : "") + reason);
}

}  // namespace

namespace {

// A context whose origin lies at (dx, dy) of another's: the margins of a
// page set up, without the renderer knowing of them.
class ShiftedContext final : public DeviceContext {
public:
    ShiftedContext(DeviceContext& dc, int dx, int dy) : dc(dc), dx(dx), dy(dy) {}

    std::unique_ptr<DcFont> CreateFont(const FontRequest& r) override { return dc.CreateFont(r); }
    DcFont* SelectFont(DcFont* font) override { return dc.SelectFont(font); }
    TextMetrics GetTextMetrics() override { return dc.GetTextMetrics(); }
    void TextOut(int x, int y, const char* text, int length) override {
        dc.TextOut(X(x), Y(y), text, length);
    }
    void CellTextOut(int x, int y, const char* text, int length, int cellWidth) override {
        dc.CellTextOut(X(x), Y(y), text, length, cellWidth);
    }
    std::unique_ptr<DcPen> CreateSolidPen(int width) override { return dc.CreateSolidPen(width); }
    DcPen* SelectPen(DcPen* pen) override { return dc.SelectPen(pen); }
    void MoveTo(int x, int y) override { dc.MoveTo(X(x), Y(y)); }
    void LineTo(int x, int y) override { dc.LineTo(X(x), Y(y)); }
    void FillWhite(int x, int y, int width, int height) override {
        dc.FillWhite(X(x), Y(y), width, height);
    }
    int InchThousandthsToDevice(int value, Axis axis) override {
        return dc.InchThousandthsToDevice(value, axis);
    }
    int TenthMillimetresToDevice(int value, Axis axis) override {
        return dc.TenthMillimetresToDevice(value, axis);
    }
    int HorizontalSizeMm() override { return dc.HorizontalSizeMm(); }

private:
    int X(int x) const { return ClampToInt(std::int64_t{x} + dx); }
    int Y(int y) const { return ClampToInt(std::int64_t{y} + dy); }

    DeviceContext& dc;
    int dx;
    int dy;
};

}  // namespace

// The width of columns cells of the page's main font at scale on dc.
std::int64_t ColumnsWidth(DeviceContext& dc, PageSpool& spool, int columns, double scale) {
    char face[48] = {};
    GetFontFace(spool, face);
    std::unique_ptr<DcFont> font = CreateCellFont(dc, face, ClampToInt(GetFontWidth(spool) * scale),
                                                  ClampToInt(GetFontHeight(spool) * scale));
    DcFont* previous = font ? dc.SelectFont(font.get()) : nullptr;
    const int cell = GetCellWidth(dc);
    if (font) dc.SelectFont(previous);
    return std::int64_t{columns} * cell;
}

namespace {

// Ticks each millimetre along the top and left edges of the paper, longer
// each 5 and 10, the centimetres of the top numbered (the left's numbers
// would stand in the ruler's own lines); all moved by the printer's
// offset, so that the distance of a tick from the edge shows what to
// correct.
void DrawMillimetreRuler(DeviceContext& dc, const PaperSize& paper, int xTenths, int yTenths) {
    std::unique_ptr<DcPen> pen = dc.CreateSolidPen(0);
    DcPen* previous = pen ? dc.SelectPen(pen.get()) : nullptr;
    auto at = [&](int tenths, int moved, Axis axis) {
        return dc.TenthMillimetresToDevice(ClampToInt(std::int64_t{tenths} + moved), axis);
    };
    auto tick = [](int mm) { return mm % 10 == 0 ? 40 : mm % 5 == 0 ? 25 : 15; };
    for (int mm = 1; mm * 10 < paper.width; ++mm) {
        const int x = at(mm * 10, xTenths, Axis::Horizontal);
        dc.MoveTo(x, at(0, yTenths, Axis::Vertical));
        dc.LineTo(x, at(tick(mm), yTenths, Axis::Vertical));
        if (mm % 10 == 0) {
            const std::string n = std::to_string(mm / 10);
            dc.TextOut(x + at(5, 0, Axis::Horizontal), at(42, yTenths, Axis::Vertical), n.c_str(),
                       static_cast<int>(n.size()));
        }
    }
    for (int mm = 1; mm * 10 < paper.length; ++mm) {
        const int y = at(mm * 10, yTenths, Axis::Vertical);
        dc.MoveTo(at(0, xTenths, Axis::Horizontal), y);
        dc.LineTo(at(tick(mm), xTenths, Axis::Horizontal), y);
    }
    if (pen) dc.SelectPen(previous);
}

}  // namespace

PageFrame FramePage(DeviceContext& dc, PageSpool& spool) {
    const PageSetup& setup = spool.Setup();
    PageFrame frame;
    frame.x = dc.TenthMillimetresToDevice(setup.marginLeft, Axis::Horizontal);
    frame.y = dc.TenthMillimetresToDevice(setup.marginTop, Axis::Vertical);
    if (setup.fit == PageFit::None) return frame;
    const PaperSize paper = SpoolPaper(spool);
    const double width = dc.TenthMillimetresToDevice(paper.width, Axis::Horizontal) - frame.x -
                         dc.TenthMillimetresToDevice(setup.marginRight, Axis::Horizontal);
    const double height = dc.TenthMillimetresToDevice(paper.length, Axis::Vertical) - frame.y -
                          dc.TenthMillimetresToDevice(setup.marginBottom, Axis::Vertical);
    const int columns = RecordedColumns(spool);
    const std::int64_t naturalWidth = ColumnsWidth(dc, spool, columns, 1.0);
    const std::int64_t naturalHeight = std::int64_t{GetPageLen(spool)} * GetLineHeight(dc, spool);
    if (width <= 0 || height <= 0 || naturalWidth <= 0) return frame;
    double scale = width / static_cast<double>(naturalWidth);
    if (setup.fit == PageFit::Page && naturalHeight > 0)
        scale = std::min(scale, height / static_cast<double>(naturalHeight));
    // The font's cells grow in whole device units, not in proportion: shrink
    // until the widest line is inside the margins.
    for (int i = 0; i < 8; ++i) {
        const std::int64_t drawn = ColumnsWidth(dc, spool, columns, scale);
        if (drawn <= width) break;
        scale *= width / static_cast<double>(drawn) * 0.999;
    }
    frame.scale = scale;
    return frame;
}

void RenderFramedPage(DeviceContext& dc, PageSpool& spool, const PageFrame& frame, int page,
                      double zoom, int dx, int dy) {
    ShiftedContext shifted(dc, ClampToInt(std::llround(frame.x * zoom) + std::int64_t{dx}),
                           ClampToInt(std::llround(frame.y * zoom) + std::int64_t{dy}));
    RenderPage(shifted, 0, PrintedLineOffset(spool), spool, page, frame.scale * zoom);
}

bool PageIsSetUp(PageSpool& spool) { return !(spool.Setup() == PageSetup{}); }

namespace {

// The background failed on the spool's target: the thread's last error and
// the message shown.
void BackgroundFailed(const std::string& path) {
    const char* reason = LastPlatformErrorString();
    const std::string text = *reason != 0 ? reason : "cannot draw the background " + path;
    SetLastError(ErrorCode::Setting, text);
    ShowError(text.c_str());
}

}  // namespace

const std::string& DrawnBackground(PageSpool& spool, const char* target) {
    static const std::string none;
    const PageSetup& setup = spool.Setup();
    if (setup.background.empty()) return none;
    return IsFileTargetName(target) || setup.printBackground ? setup.background : none;
}

bool DrawBackgroundOn(DeviceContext& dc, PageSpool& spool, int xTenths, int yTenths, double zoom,
                      std::int64_t shift) {
    const PageSetup& setup = spool.Setup();
    if (setup.background.empty()) return true;
    const int x = dc.TenthMillimetresToDevice(ClampToInt(std::int64_t{setup.backgroundX} + xTenths),
                                              Axis::Horizontal);
    const int y = dc.TenthMillimetresToDevice(ClampToInt(std::int64_t{setup.backgroundY} + yTenths),
                                              Axis::Vertical);
    return dc.DrawBackground(setup.background, ClampToInt(std::llround(x * zoom) + shift),
                             ClampToInt(std::llround(y * zoom)),
                             setup.backgroundScale / 100.0 * zoom);
}

int PrintSpool(PageSpool& spool) { return PrintSpool(spool, SpoolPrintChoice{}); }

int PrintSpool(PageSpool& spool, const SpoolPrintChoice& choice) {
    char spoolName[kPrinterNameSize];
    GetPrinterName(spool, spoolName);
    const std::string name = choice.printer.empty() ? std::string(spoolName) : choice.printer;
    // A preview opened without any printer: no retry can find one.
    if (name.empty()) {
        SetLastError(ErrorCode::Printer,
                     "no printer: none is named and the system has no default printer");
        ShowError(spool_msg::kNoPrinter);
        return 0;
    }
    std::optional<WaitCursor> wait(std::in_place);
    std::unique_ptr<PrintTarget> printer;
    for (;;) {
        if (choice.printer.empty())
            printer = OpenSpoolPrinterDC(spool, 1);
        else
            printer = OpenPrintTarget(name.c_str(), SpoolPaper(spool), true);
        if (printer) break;
        TargetFailed(name.c_str(), "cannot open");
        char text[sizeof spool_msg::kPrinterNotReady + kPrinterNameSize];
        std::snprintf(text, sizeof text, spool_msg::kPrinterNotReady,
                      name.substr(0, kPrinterNameSize - 1).c_str());
        // A Windows message box has its own arrow cursor; Qt's wait cursor
        // would stand over the question, so it is lifted while asking.
        wait.reset();
        const Answer answer =
            CurrentPrompter().Ask(Message{kErrorCaption, text, Buttons::RetryCancel, true});
        if (answer != Answer::Retry) return 0;
        ClearLastError();
        wait.emplace();
    }

    const int pages = CountPages(spool);
    // The pages and copies asked for, within the job's: every page once by
    // default.
    const int first = std::clamp(choice.from > 0 ? choice.from : 1, 1, std::max(pages, 1));
    const int last = std::clamp(choice.to > 0 ? choice.to : pages, 0, pages);
    const int copies = std::clamp(choice.copies, 1, kSpoolCopiesMax);
    // The printer's own offset (printers.conf), under every page.
    const PrinterOffsets offsets = OffsetsForPrinter(name);
    // The form is read before the document starts: one that cannot be drawn
    // fails the job before anything is printed.
    const std::string& background = DrawnBackground(spool, name.c_str());
    if (!background.empty() && !printer->LoadBackground(background)) {
        BackgroundFailed(background);
        return 0;
    }
    if (!printer->StartDoc(kDocumentName)) {
        TargetFailed(name.c_str(), "cannot start the document on");
        ShowSystemError("StartDoc", LastPlatformErrorString());
        return 0;
    }
    const int lineOffset = PrintedLineOffset(spool);
    std::optional<PageFrame> frame;
    bool drawFailed = false;
    bool failed = false;
    // Page by page in order: a page is drawn, handed to the target and
    // let go before the next, so no length of report is held drawn.  Copies
    // come collated, each a run of the pages.
    for (int copy = 0; copy < copies && !failed; ++copy) {
        for (int page = first; page <= last; ++page) {
            printer->StartPage();
            if (DeviceContext* dc = printer->Page()) {
                // The form first, on the paper where the printer puts it, the
                // fields over it.
                if (!background.empty() &&
                    !DrawBackgroundOn(*dc, spool, offsets.x, offsets.y, 1.0)) {
                    BackgroundFailed(background);
                    drawFailed = true;
                }
                if (!PageIsSetUp(spool) && offsets.x == 0 && offsets.y == 0) {
                    RenderPage(*dc, 0, lineOffset, spool, page, 1.0);
                } else {
                    // Framed once: every page of a target has the same
                    // resolution, and the fit scans the whole spool.
                    if (!frame) frame = FramePage(*dc, spool);
                    RenderFramedPage(*dc, spool, *frame, page, 1.0,
                                     dc->TenthMillimetresToDevice(offsets.x, Axis::Horizontal),
                                     dc->TenthMillimetresToDevice(offsets.y, Axis::Vertical));
                }
            }
            if (DeviceContext* dc = printer->Page(); dc != nullptr && spool.Setup().millimetreRuler)
                DrawMillimetreRuler(*dc, SpoolPaper(spool), offsets.x, offsets.y);
            // A page that could not be written fails the document: the rest
            // would only find the same full disk.
            if (!printer->EndPage() || drawFailed) {
                failed = true;
                break;
            }
            if (const ThreadState* t = ThisThread(); t != nullptr && t->pageDrawn != nullptr)
                t->pageDrawn(page, pages, t->pageDrawnContext);
        }
    }
    // A file target that could not be written would otherwise look printed.
    if (drawFailed) return 0;  // a file target's output is discarded with it
    if (!printer->EndDoc()) {
        TargetFailed(name.c_str(), "cannot end the document on");
        ShowSystemError("EndDoc", LastPlatformErrorString());
        return 0;
    }
    return 1;
}

int PrintedLineOffset(PageSpool& spool) {
    return static_cast<int>(std::clamp<long long>(1LL - GetFirstLineNum(spool), INT_MIN, INT_MAX));
}

int JobPaperWidth(PageSpool& spool, DeviceContext& screen) {
    return screen.TenthMillimetresToDevice(SpoolPaper(spool).width, Axis::Horizontal);
}

void ShowSpoolFailure(const PageSpool& spool) {
    switch (spool.Failure()) {
    case SpoolFailure::Pages:
        SetLastError(ErrorCode::Spool, "the report has more than the " +
                                           std::to_string(spool.PageLimit()) +
                                           " pages of SPOOL_LIMIT(pages)");
        break;
    case SpoolFailure::TempFile: {
        const char* reason = strerrordesc_np(spool.SystemError());
        SetLastError(ErrorCode::Spool, "cannot keep the pages in a file in " + spool.TempFolder() +
                                           ": " + (reason != nullptr ? reason : "?"));
        break;
    }
    case SpoolFailure::NoMemory:
        SetLastError(ErrorCode::Spool, "no memory for the report's pages");
        break;
    default: SetLastError(ErrorCode::Spool, "the spool of the report's pages is full"); break;
    }
    switch (spool.Failure()) {
    case SpoolFailure::Pages: {
        char text[sizeof spool_msg::kSpoolPageLimit + 16];
        std::snprintf(text, sizeof text, spool_msg::kSpoolPageLimit, spool.PageLimit());
        ShowError(text);
        break;
    }
    case SpoolFailure::TempFile: {
        // The system's reason in English, whatever the client's locale.
        const char* reason = strerrordesc_np(spool.SystemError());
        std::string text(sizeof spool_msg::kSpoolTempFile + spool.TempFolder().size() + 64, '\0');
        const int n = std::snprintf(text.data(), text.size(), spool_msg::kSpoolTempFile,
                                    spool.TempFolder().c_str(), reason != nullptr ? reason : "?");
        text.resize(n > 0 ? std::min(static_cast<std::size_t>(n), text.size() - 1) : 0);
        ShowError(text.c_str());
        break;
    }
    case SpoolFailure::NoMemory: ShowError(spool_msg::kNoMemoryToPrint); break;
    default: ShowError(spool_msg::kSpoolFull); break;
    }
}

int PrintableWidth(PageSpool& spool, DeviceContext& screen) {
    std::unique_ptr<PrintTarget> printer = OpenSpoolPrinterDC(spool, 0);
    if (!printer) return 1000;
    return screen.TenthMillimetresToDevice(std::clamp(printer->HorizontalSizeMm(), 0, 1 << 20) * 10,
                                           Axis::Horizontal);
}

}  // namespace kesta
