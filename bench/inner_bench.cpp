// SPDX-License-Identifier: Apache-2.0
// Inner costs: lookups, committing a three-placeholder line, the spool, page
// drawing and the money words.  Sizes and positions vary so that flat costs
// show as flat lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>
#include <QResizeEvent>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

#include "format_file/format_file.h"
#include "inventory.h"
#include "kesta_money.h"
#include "platform/qt/pdf_document.h"
#include "platform/qt/qt_device_context.h"
#include "preview/page_wnd.h"
#include "preview/preview_dlg.h"
#include "report/value_format.h"
#include "spool/page_spool.h"
#include "spool/renderer.h"
#include "spool/spool_pages.h"

// Every allocation of the process is counted, so that a benchmark can show
// how many its loop makes.
static std::atomic<long long> allocations{0};

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kesta {
struct InnerBenchTag;
template <>
struct Access<InnerBenchTag> {
    static PageSpool* spool(FormatPrn& r) { return r.spool.get(); }
};
}  // namespace kesta

using namespace kesta;

namespace {

std::string TempPath(const std::string& name) {
    return std::string(P_tmpdir) + "/kesta_bench." + std::to_string(getpid()) + "." + name;
}

// A format file with its report sections behind padding bytes of others.
std::string FormatWithPadding(int padding, bool spool = false) {
    std::string name = std::to_string(padding);  // appended: GCC 12 warns on "p" + string at -O3
    name.insert(0, 1, 'p');
    name += spool ? "s.fmt" : "f.fmt";
    std::string path = TempPath(name);
    bench::WriteText(path, bench::InventoryFormat(padding, spool));
    return path;
}

void BM_GetValue(benchmark::State& state) {
    std::string path = FormatWithPadding(static_cast<int>(state.range(0)));
    FormatFile file(path.c_str());
    char value[100];
    for (auto _ : state) {
        file.GetValue("Detail", "AMOUNT", value, sizeof value);
        benchmark::DoNotOptimize(value);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_GetValue)->Arg(0)->Arg(29 * 1024);

void BM_GetNthLine(benchmark::State& state) {
    std::string path = FormatWithPadding(static_cast<int>(state.range(0)));
    FormatFile file(path.c_str());
    char line[kLineBufferSize];
    for (auto _ : state) {
        file.GetNthLine("Detail", line, 1, kLineBufferSize);
        benchmark::DoNotOptimize(line);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_GetNthLine)->Arg(0)->Arg(29 * 1024);

// A report whose body commits the detail line for as long as the benchmark
// runs; output goes to /dev/null, so this is the engine's own cost.
class CommitLoop : public bench::Inventory {
public:
    CommitLoop(const char* format, benchmark::State& state)
        : bench::Inventory(format, "/dev/null", 0), state(state) {}

protected:
    int PrintDetail() override {
        long i = 0;
        long long before = allocations.load();
        for (auto _ : state) {
            ++i;
            if (!CommitDetail(i, "ITEM-0000001")) return 0;
        }
        state.counters["allocs/commit"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(i ? i : 1);
        return 1;
    }

private:
    benchmark::State& state;
};

void BM_CommitDetail(benchmark::State& state) {
    std::string path = FormatWithPadding(static_cast<int>(state.range(0)));
    {
        CommitLoop report(path.c_str(), state);
        if (!report.Run()) state.SkipWithError("the run failed");
    }
    state.SetItemsProcessed(state.iterations());
    std::remove(path.c_str());
}
BENCHMARK(BM_CommitDetail)->Arg(0)->Arg(29 * 1024);

// One line of N placeholders, N values bound by name for each commit: the
// time per placeholder stays flat as N grows (it grew with N when every
// placeholder searched all the values).
class WideLine : public FormatPrn {
public:
    WideLine(const char* format, benchmark::State& state, int n)
        : FormatPrn(format, "/dev/null", 0), state(state), n(n) {
        for (int i = 0; i < n; ++i) names.push_back("V" + std::to_string(i));
    }

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        for (auto _ : state) {
            KST_Begin("Wide");
            for (int i = 0; i < n; ++i) KST_Int(names[static_cast<size_t>(i)].c_str()) = i;
            if (!KST_Commit()) return 0;
        }
        return 1;
    }

private:
    benchmark::State& state;
    int n;
    std::vector<std::string> names;
};

void BM_CommitManyPlaceholders(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    std::string text =
        "[PRINTER_COMMANDS]\r\nFIRST_LINE_NUMBER=1\r\nCHANGE_PAGE=12\r\n[PAPER]\r\n"
        "PAGE_SIZE=66\r\nHEADER_BEGIN=1\r\nDETAIL_BEGIN=5\r\nFOOTER_BEGIN=60\r\n"
        "[OPTION]\r\nPAUSE_BETWEEN_PAGES=0\r\nDIRECT_TO_PRINTER=1\r\n[Wide]\r\n";
    std::string line;
    for (int i = 0; i < n; ++i) {
        text += "V" + std::to_string(i) + "=%d\r\n";
        line += "@(V" + std::to_string(i) + ")";
    }
    text += "LINES=1\r\n" + line + "\r\n";
    std::string path = TempPath("wide.fmt");
    bench::WriteText(path, text);
    {
        WideLine report(path.c_str(), state, n);
        if (!report.Run()) state.SkipWithError("the run failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
    std::remove(path.c_str());
}
BENCHMARK(BM_CommitManyPlaceholders)->Arg(10)->Arg(100)->Arg(1000);

// 2 MiB of records, in memory (0) or in the spool's file (1).
constexpr std::int64_t kSpoolBench = 2097152;
std::size_t ThresholdOf(benchmark::State& state) {
    return state.range(0) == 0 ? kSpoolMemoryThreshold : 0;
}

void BM_SpoolAppend(benchmark::State& state) {
    const char record[] = "T,17,ITEM-0000017            119      2098.65";
    for (auto _ : state) {
        PageSpool spool(kSpoolBench, ThresholdOf(state));
        while (spool.Append(record) == 0) {
        }
        benchmark::DoNotOptimize(spool.Used());
    }
    state.SetBytesProcessed(state.iterations() * kSpoolBench);
}
BENCHMARK(BM_SpoolAppend)->Arg(0)->Arg(1);

void BM_SpoolRead(benchmark::State& state) {
    const char record[] = "T,17,ITEM-0000017            119      2098.65";
    PageSpool spool(kSpoolBench, ThresholdOf(state));
    while (spool.Append(record) == 0) {
    }
    char out[kSpoolRecordMax + 1];
    for (auto _ : state) {
        spool.Seek(0);
        while (spool.ReadNext(out, kSpoolRecordMax) == 0) {
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * spool.Used());
}
BENCHMARK(BM_SpoolRead)->Arg(0)->Arg(1);

// A spool of the inventory report, 728 pages.
class FullSpool {
public:
    FullSpool() {
        path = FormatWithPadding(0, true);
        // The run prints the spool at its end; into nothing here.
        report = std::make_unique<bench::Inventory>(
            path.c_str(), bench::Inventory::Printer{"pdf:/dev/null"}, 40000L);
        report->Run();
        spool = Access<InnerBenchTag>::spool(*report);
        pages = CountPages(*spool);
    }
    ~FullSpool() { std::remove(path.c_str()); }
    std::string path;
    std::unique_ptr<bench::Inventory> report;
    PageSpool* spool = nullptr;
    int pages = 0;
};

FullSpool& Spool() {
    static FullSpool full;
    return full;
}

int PageOf(benchmark::State& state) {
    return state.range(0) == 0 ? 1 : Spool().pages - 1;  // the last complete page
}

// A 30,000-page report: the header records and the first page of the
// inventory report's spool, that page recorded 30,000 times (60 MB of
// records, most of them in the spool's file).
class LongSpool {
public:
    static constexpr int kPages = 30000;
    LongSpool() {
        PageSpool& full = *Spool().spool;
        std::vector<std::string> header, page;
        char record[kSpoolRecordMax + 1];
        full.Seek(0);
        while (full.ReadNext(record, kSpoolRecordMax) == 0 &&
               std::strcmp(record, "@StartPage") != 0)
            header.emplace_back(record);
        while (full.ReadNext(record, kSpoolRecordMax) == 0 && std::strcmp(record, "@EndPage") != 0)
            page.emplace_back(record);
        for (const std::string& r : header) spool.Append(r.c_str());
        for (int n = 0; n < kPages; ++n) {
            spool.Append("@StartPage");
            for (const std::string& r : page) spool.Append(r.c_str());
            spool.Append("@EndPage");
        }
        spool.Append("@EndDoc");
    }
    PageSpool spool;
};

PageSpool& SpoolOfPages(int pages) {
    static LongSpool longSpool;
    return pages == LongSpool::kPages ? longSpool.spool : *Spool().spool;
}

void BM_GotoPage(benchmark::State& state) {
    PageSpool& spool = *Spool().spool;
    int page = PageOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(GotoPage(spool, page));
    state.SetLabel("page " + std::to_string(page));
}
BENCHMARK(BM_GotoPage)->Arg(0)->Arg(1);

// The preview's page turn: a page into an off-screen image at zoom 1.5
// (96 dpi screen).
void BM_RenderPageImage(benchmark::State& state) {
    PageSpool& spool = *Spool().spool;
    int page = PageOf(state);
    QImage image(1240, 1754, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        qt::QtDeviceContext dc(painter);
        RenderPage(dc, 0, 0, spool, page, 1.5);
    }
    state.SetLabel("page " + std::to_string(page));
}
BENCHMARK(BM_RenderPageImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Pages drawn into one PDF at 600 dpi; one iteration is one page.
void BM_RenderPagePdf(benchmark::State& state) {
    PageSpool& spool = *Spool().spool;
    int page = PageOf(state);
    std::string out = TempPath("render.pdf");
    {
        QPdfWriter writer(QString::fromStdString(out));
        writer.setResolution(600);
        QPainter painter(&writer);
        bool first = true;
        for (auto _ : state) {
            if (!first) writer.newPage();
            first = false;
            qt::QtDeviceContext dc(painter);
            RenderPage(dc, 0, 0, spool, page, 1.0);
        }
        painter.end();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("page " + std::to_string(page));
    std::remove(out.c_str());
}
BENCHMARK(BM_RenderPagePdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same pages through the writer of the pdf: target (Qt's fonts, KESTA's
// PDF); bench/compare.sh sets its pages/s against Qt's engine above.
void BM_RenderPagePdfOwn(benchmark::State& state) {
    PageSpool& spool = *Spool().spool;
    int page = PageOf(state);
    std::string out = TempPath("render-own.pdf");
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        state.SkipWithError("cannot create the PDF");
        return;
    }
    {
        qt::PdfDocument doc(
            [file](const char* data, std::size_t n) { return std::fwrite(data, 1, n, file) == n; },
            QPageSize(QPageSize::A4), 600, QStringLiteral("bench"));
        for (auto _ : state) {
            RenderPage(*doc.StartPage(), 0, 0, spool, page, 1.0);
            doc.EndPage();
        }
        if (!doc.Finish()) state.SkipWithError("the PDF was not written");
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("page " + std::to_string(page));
    std::remove(out.c_str());
}
BENCHMARK(BM_RenderPagePdfOwn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The preview's page turn: its page view renders the next page into its
// off-screen image at zoom 1.5 (A4 at the offscreen screen's 96 dpi).
void BM_PreviewPageTurn(benchmark::State& state) {
    PageSpool& spool = SpoolOfPages(static_cast<int>(state.range(0)));
    const double zoom = 1.5;
    int page = 1;
    SpoolPages pages(spool);
    qt::PageWnd view;
    view.pages = &pages;
    view.zoomSource = &zoom;
    view.pageSource = &page;
    QResizeEvent resize(QSize(1190, 1684), QSize());
    QCoreApplication::sendEvent(&view, &resize);
    const int last = CountPages(spool) - 1;
    for (auto _ : state) {
        page = page == 1 ? last : 1;
        view.Redraw();
    }
    state.SetLabel("pages 1 and " + std::to_string(last));
}
BENCHMARK(BM_PreviewPageTurn)->Arg(728)->Arg(30000)->Unit(benchmark::kMillisecond);

// The preview opened on a report until its first page is drawn.
void BM_PreviewOpen(benchmark::State& state) {
    PageSpool& spool = SpoolOfPages(static_cast<int>(state.range(0)));
    SpoolPages pages(spool);
    for (auto _ : state) {
        qt::PreviewDlg dialog;
        dialog.SetPages(&pages);
        dialog.show();
        QCoreApplication::processEvents();
        dialog.hide();
    }
    state.SetLabel(std::to_string(CountPages(spool)) + " pages");
}
BENCHMARK(BM_PreviewOpen)->Arg(728)->Arg(LongSpool::kPages)->Unit(benchmark::kMillisecond);

// Ctrl+End and Ctrl+Home in the open preview: the last page drawn, then
// the first; one iteration is one of them.
void BM_PreviewLastPage(benchmark::State& state) {
    PageSpool& spool = SpoolOfPages(static_cast<int>(state.range(0)));
    SpoolPages pages(spool);
    qt::PreviewDlg dialog;
    dialog.SetPages(&pages);
    dialog.show();
    QCoreApplication::processEvents();
    bool last = false;
    for (auto _ : state) {
        last = !last;
        QKeyEvent key(QEvent::KeyPress, last ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
        QCoreApplication::sendEvent(&dialog, &key);
    }
    state.SetLabel(std::to_string(CountPages(spool)) + " pages");
}
BENCHMARK(BM_PreviewLastPage)->Arg(728)->Arg(LongSpool::kPages)->Unit(benchmark::kMillisecond);

// The preview scrolling a page too long for one image (1,400 lines of text
// at zoom 1.5, 2016 x 33600 pixels): each paint renders the part it shows.
// One iteration paints a screenful, 1344 x 900 pixels, at a place of its own.
void BM_PreviewLongPagePaint(benchmark::State& state) {
    static PageSpool spool(1 << 20);
    if (CountPages(spool) <= 1 && GetPageLen(spool) != 1400) {
        for (const char* r : {"@PinterName=none", "@PageLen=1400", "@FirstLineNum=1",
                              "@FontFace=TmsRmn", "@FontHeight=167", "@FontWidth=83",
                              "@LineHeight(inch/1000)=167", "@StartDoc", "@StartPage"})
            spool.Append(r);
        for (int line = 1; line <= 1400; ++line) {
            const std::string text = "T," + std::to_string(line) + ",  " + std::to_string(line) +
                                     "  INV-2026-000" + std::to_string(line % 97) +
                                     "  Widget, blue, boxed of 12      1,234.50   12,345.00";
            spool.Append(text.c_str());
        }
        spool.Append("@EndPage");
        spool.Append("@EndDoc");
    }
    const double zoom = 1.5;
    int page = 1;
    SpoolPages pages(spool);
    qt::PageWnd view;
    view.pages = &pages;
    view.zoomSource = &zoom;
    view.pageSource = &page;
    view.resize(2016, 33600);  // the region rendered is clipped to the widget
    QResizeEvent resize(view.size(), QSize());
    QCoreApplication::sendEvent(&view, &resize);
    QImage screen(1344, 900, QImage::Format_RGB32);
    const int before = view.RenderCount();
    int y = 0;
    for (auto _ : state) {
        view.render(&screen, QPoint(), QRegion(0, y, 1344, 900));
        y = (y + 7919) % (33600 - 900);
    }
    if (view.RenderCount() - before != static_cast<int>(state.iterations()))
        state.SkipWithError("the paints rendered nothing");
    benchmark::DoNotOptimize(screen.bits());
}
BENCHMARK(BM_PreviewLongPagePaint)->Unit(benchmark::kMillisecond);

void BM_ConvertPrint(benchmark::State& state) {
    char out[128];
    double amount = 1234567.89;
    for (auto _ : state) {
        convertPrint(amount, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ConvertPrint);

// The bills' words from decimal text, as a data runner would call them per
// value: GBK directly, and UTF-8 through the iconv conversion.
void BM_ChequeWordsOfDecimal(benchmark::State& state) {
    auto encoding = static_cast<kesta::WordsEncoding>(state.range(0));
    char out[kesta::kMoneyWordsSize];
    for (auto _ : state) {
        kesta::AmountWordsOfDecimal("1234567.89", kesta::MoneyStyle::Cheque, encoding, out,
                                    sizeof out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ChequeWordsOfDecimal)
    ->Arg(static_cast<int>(kesta::WordsEncoding::Gbk))
    ->Arg(static_cast<int>(kesta::WordsEncoding::Utf8));
// "%14.2f" of a ledger's amounts: 0 snprintf, 1 the engine's path (scaled
// integers), 2 std::to_chars in fixed notation (the engine's path before).
void BM_FormatFixed(benchmark::State& state) {
    std::vector<double> amounts;
    for (int i = 0; i < 1024; ++i) amounts.push_back((i * 12345 % 1000000) / 100.0);
    const PlainFormat plain = SplitPlainFormat("%14.2f", 'd');
    char out[64];
    std::size_t i = 0;
    for (auto _ : state) {
        const double v = amounts[i++ & 1023];
        switch (state.range(0)) {
        case 0: std::snprintf(out, sizeof out, "%14.2f", v); break;
        case 1: FormatPlain(plain, v, out, sizeof out); break;
        default: *std::to_chars(out, out + 63, v, std::chars_format::fixed, 2).ptr = 0; break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatFixed)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
