// SPDX-License-Identifier: Apache-2.0
// The renderer on real Qt painting: a page in a QImage judged by its pixels,
// the same page in a PDF read back by poppler, the fonts that faces the
// system lacks become, and the painter left as it was.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pdf_tools.h"
#include "platform/qt/pdf_document.h"
#include "platform/qt/qt_device_context.h"
#include "recorded_job.h"
#include "spool/device_units.h"
#include "spool/page_spool.h"
#include "spool/print_job.h"
#include "spool/renderer.h"
#include "spool/spool_pages.h"
#include "support/test_support.h"

namespace kesta::test {
namespace {

constexpr int kDpi = 150;
// 355.6 mm x 66 lines of 167 inch/1000, in pixels at kDpi.
constexpr int kPageWidth = 2100;
constexpr int kPageHeight = 1653;

// A header, Chinese text, each kind of rule, a font text twice the line
// height, and narrow and wide Latin letters that must keep to their cells.
// The face is one that fontconfig does not have.
std::vector<std::string> SampleRecords() {
    return {
        "T,1,KESTA " + Gbk("月报"),
        "T,3," + Gbk("数量") + " 1234",
        "|,3,2,30,1",
        "-,5,1,0,20",
        "=,7,1,2,0,20",
        "^,9," + Gbk("宋体") + ",334,166,4,0," + Gbk("合计"),
        "T,11,iiiiWWWW",
    };
}

std::unique_ptr<PageSpool> SamplePage() { return RecordJob(JobHeader{}, {SampleRecords()}); }

QImage WhitePage() {
    QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
    const int dotsPerMeter = static_cast<int>(std::lround(kDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    return image;
}

QImage RenderSample(PageSpool& spool) {
    QImage image = WhitePage();
    QPainter painter(&image);
    qt::QtDeviceContext dc(painter);
    RenderPage(dc, 0, 0, spool, 1, 1.0);
    return image;
}

struct Box {
    int x1, y1, x2, y2;  // half-open
    bool Contains(int x, int y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
    Box Grown(int by) const { return {x1 - by, y1 - by, x2 + by, y2 + by}; }
};

bool Dark(QRgb p) { return qGray(p) < 128; }

bool HasInk(const QImage& image, const Box& b) {
    for (int y = std::max(b.y1, 0); y < std::min(b.y2, image.height()); ++y)
        for (int x = std::max(b.x1, 0); x < std::min(b.x2, image.width()); ++x)
            if (Dark(image.pixel(x, y))) return true;
    return false;
}

class QtRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The grid as the renderer measures it on this image.
        QImage probe = WhitePage();
        QPainter painter(&probe);
        qt::QtDeviceContext dc(painter);
        auto font = CreateCellFont(dc, "TmsRmn", 83, 167);
        dc.SelectFont(font.get());
        cell = GetCellWidth(dc);
        textHeight = GetTextHeight(dc);
        dc.SelectFont(nullptr);
        line = GetLineHeight(dc, *spool);
    }
    Box Cells(int lineNo, int column, int count) const {
        return {column * cell, (lineNo - 1) * line, (column + count) * cell, lineNo * line};
    }

    std::unique_ptr<PageSpool> spool = SamplePage();
    int cell = 0, textHeight = 0, line = 0;
};

TEST_F(QtRenderTest, PageImageShowsInkOnlyWhereTheRecordsPutIt) {
    // 167 inch/1000 at 150 dpi is 25 pixels; cells of 83 are 12.
    ASSERT_EQ(line, 25);
    EXPECT_NEAR(cell, 12, 1);
    ASSERT_LE(textHeight, line);
    ASSERT_GT(textHeight, line / 2);

    const QImage image = RenderSample(*spool);
    ASSERT_TRUE(image.save(QString::fromStdString((ArtifactDir() / "render_page.png").string())));

    // Every character on its own cells; blanks stay empty.
    struct Run {
        int line;
        std::vector<int> widths;  // cells per character, 0 for a blank
    };
    const Run runs[] = {
        {1, {1, 1, 1, 1, 1, 0, 2, 2}},   // KESTA 月报
        {3, {2, 2, 0, 1, 1, 1, 1}},      // 数量 1234
        {11, {1, 1, 1, 1, 1, 1, 1, 1}},  // iiiiWWWW
    };
    std::vector<Box> allowed;
    for (const auto& r : runs) {
        int column = 0;
        for (int w : r.widths) {
            const Box b = Cells(r.line, column, w == 0 ? 1 : w);
            if (w == 0)
                EXPECT_FALSE(HasInk(image, b.Grown(-2)))
                    << "blank, line " << r.line << " cell " << column;
            else
                EXPECT_TRUE(HasInk(image, b)) << "line " << r.line << " cell " << column;
            column += w == 0 ? 1 : w;
        }
        allowed.push_back(Cells(r.line, 0, column).Grown(1));
    }

    // "|" at the left edge of column 30 over row 3.
    const int x30 = 30 * cell;
    for (int y = 2 * line + 1; y < 3 * line - 1; y += 3)
        EXPECT_TRUE(HasInk(image, {x30 - 1, y, x30 + 2, y + 1})) << "| at y " << y;
    allowed.push_back(Box{x30, 2 * line, x30 + 1, 3 * line}.Grown(2));
    // "-" through the middle of row 5, "=" on both edges of row 7, cells 0 to 20.
    for (int y : {4 * line + line / 2, 6 * line, 7 * line}) {
        for (int x = 1; x < 20 * cell - 1; x += cell)
            EXPECT_TRUE(HasInk(image, {x, y - 1, x + 1, y + 2})) << "rule at y " << y << " x " << x;
        EXPECT_FALSE(HasInk(image, {20 * cell + 3, y - 1, 40 * cell, y + 2})) << "rule at y " << y;
        allowed.push_back(Box{0, y, 20 * cell, y + 1}.Grown(2));
    }
    // The font text: two characters of some 50 pixels from column 4 of row 9.
    const Box item{4 * cell, 8 * line, 4 * cell + 2 * 2 * line + 8, 8 * line + 2 * line + 2};
    EXPECT_TRUE(HasInk(image, {item.x1, item.y1, item.x1 + 2 * line, item.y2}));
    EXPECT_TRUE(HasInk(image, {item.x1 + 2 * line, item.y1, item.x2, item.y2}));
    EXPECT_FALSE(HasInk(image, Cells(9, 0, 4).Grown(-1))) << "font text left of its column";
    allowed.push_back(item);

    int stray = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 250) continue;
            bool inside = false;
            for (const Box& b : allowed) inside = inside || b.Contains(x, y);
            if (!inside && stray++ < 5) ADD_FAILURE() << "ink at " << x << "," << y;
        }
    EXPECT_EQ(stray, 0);
}

TEST_F(QtRenderTest, PdfPageGivesBackItsTextAndSize) {
    const std::string path = (ArtifactDir() / "render_page.pdf").string();
    {
        QPdfWriter writer(QString::fromStdString(path));
        writer.setPageSize(QPageSize(QSizeF(355.6, 279.9), QPageSize::Millimeter, QString(),
                                     QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        QPainter painter(&writer);
        qt::QtDeviceContext dc(painter);
        RenderPage(dc, 0, 0, *spool, 1, 1.0);
    }
    const PdfInfo info = ReadPdfInfo(path);
    ASSERT_TRUE(info.read) << path;
    EXPECT_EQ(info.pages, 1);
    // Qt keeps page sizes in whole points.
    EXPECT_NEAR(info.widthPt, 355.6 * kPointsPerMm, 0.5);
    EXPECT_NEAR(info.heightPt, 279.9 * kPointsPerMm, 0.5);

    const std::string text = PdfText(path);
    const std::string squeezed = Squeezed(text);
    for (const char* expected : {"KESTA月报", "数量1234", "合计", "iiiiWWWW"})
        EXPECT_NE(squeezed.find(expected), std::string::npos) << expected << " in\n" << text;
    // Top to bottom as the lines stand.
    EXPECT_LT(squeezed.find("KESTA"), squeezed.find("数量"));
    EXPECT_LT(squeezed.find("数量"), squeezed.find("iiii"));
}

// A grey page of poppler's at 150 dpi: width, height and a byte a pixel.
struct GreyPage {
    int width = 0, height = 0;
    std::string pixels;
    int At(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]);
    }
};

GreyPage Rasterise(const std::string& pdf, int page) {
    GreyPage g;
    const std::string prefix = pdf + "-grey";
    if (!RunProgram({"pdftoppm", "-r", "150", "-gray", "-f", std::to_string(page), "-l",
                     std::to_string(page), "-singlefile", pdf, prefix}))
        return g;
    std::ifstream in(prefix + ".pgm", std::ios::binary);
    std::string magic;
    int depth = 0;
    in >> magic >> g.width >> g.height >> depth;
    in.get();
    g.pixels.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P5" || g.pixels.size() != static_cast<std::size_t>(g.width) * g.height)
        g.width = g.height = 0;
    return g;
}

// The page of ownPath as Qt's engine drew it in qtPath, but for
// anti-aliasing: no ink of one without ink within a pixel in the other.
void ExpectSameInk(const std::string& qtPath, const std::string& ownPath, int page) {
    const GreyPage before = Rasterise(qtPath, page), after = Rasterise(ownPath, page);
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    auto inkNear = [](const GreyPage& g, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (g.At(x + dx, y + dy) < 192) return true;
        return false;
    };
    int ink = 0, lost = 0, added = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const bool was = before.At(x, y) < 128, is = after.At(x, y) < 128;
            ink += was;
            if (was && !inkNear(after, x, y) && lost++ < 5)
                ADD_FAILURE() << ownPath << " page " << page << ": ink lost at " << x << "," << y;
            if (is && !inkNear(before, x, y) && added++ < 5)
                ADD_FAILURE() << ownPath << " page " << page << ": ink added at " << x << "," << y;
        }
    EXPECT_GT(ink, 1000) << "page " << page << " of Qt's engine is blank";
}

// Qt's engine at 600 dpi, the drawing the own writer is held to; draw gets
// the writer for its new pages and the painter.
template <typename Draw>
void DrawWithQtEngine(const std::string& path, const QPageSize& size, Draw draw) {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(size);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(600);
    QPainter painter(&writer);
    draw(writer, painter);
}

// The document's own writer against Qt's engine, which drew the PDF before
// it: the same pages at 150 dpi but for anti-aliasing (no dark pixel of one
// without ink next to it in the other), the text back from the extractor,
// and every font embedded as a subset.
TEST_F(QtRenderTest, OwnPdfWriterDrawsWhatQtsEngineDrew) {
    const QPageSize size(QSizeF(355.6, 279.9), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
    // And a face with PostScript outlines, which is drawn by its outlines.
    std::vector<std::string> records = SampleRecords();
    records.push_back("^,13,Nimbus Sans,334,166,4,0,Total");
    spool = RecordJob(JobHeader{}, {records});
    const std::string qtPath = (ArtifactDir() / "render_qt_engine.pdf").string();
    const std::string ownPath = (ArtifactDir() / "render_own_writer.pdf").string();
    DrawWithQtEngine(qtPath, size, [&](QPdfWriter& writer, QPainter& painter) {
        {
            qt::QtDeviceContext dc(painter);
            RenderPage(dc, 0, 0, *spool, 1, 1.0);
        }
        writer.newPage();
        qt::QtDeviceContext dc(painter);
        RenderPage(dc, 2, 3, *spool, 1, 1.0);  // moved by the offsets
    });
    {
        std::FILE* out = std::fopen(ownPath.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        qt::PdfDocument doc(
            [out](const char* data, std::size_t n) { return std::fwrite(data, 1, n, out) == n; },
            size, 600, QStringLiteral("KESTA"));
        RenderPage(*doc.StartPage(), 0, 0, *spool, 1, 1.0);
        doc.EndPage();
        RenderPage(*doc.StartPage(), 2, 3, *spool, 1, 1.0);
        EXPECT_TRUE(doc.Finish());
        ASSERT_EQ(std::fclose(out), 0);
    }
    const PdfInfo qtInfo = ReadPdfInfo(qtPath), ownInfo = ReadPdfInfo(ownPath);
    ASSERT_TRUE(ownInfo.read) << ownPath;
    EXPECT_EQ(ownInfo.pages, 2);
    EXPECT_EQ(ownInfo.widthPt, qtInfo.widthPt);
    EXPECT_EQ(ownInfo.heightPt, qtInfo.heightPt);

    for (int page = 1; page <= 2; ++page) {
        ExpectSameInk(qtPath, ownPath, page);
        const std::string text = Squeezed(PdfText(ownPath, page, page));
        for (const char* expected : {"KESTA月报", "数量1234", "合计", "iiiiWWWW"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }

    std::string fonts;
    ASSERT_TRUE(RunProgram({"pdffonts", ownPath}, &fonts));
    int listed = 0;
    std::size_t at = fonts.find("\n---");
    for (at = fonts.find('\n', at + 1); at != std::string::npos && at + 1 < fonts.size();
         at = fonts.find('\n', at + 1)) {
        const std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
        if (row.empty()) continue;
        ++listed;
        EXPECT_NE(row.find("yes yes yes"), std::string::npos)
            << "embedded, subset, Unicode: " << row;
        EXPECT_EQ(row.find('+'), 6u) << "a subset's name: " << row;
    }
    EXPECT_GE(listed, 1) << fonts;
}

// The fonts the writer keeps for the process between documents: a document
// whose glyphs differ from the one before embeds its own, one drawn again
// comes out as it did, and documents drawn on two threads at once as well.
TEST_F(QtRenderTest, OwnPdfWriterEmbedsEachDocumentsOwnGlyphs) {
    const QPageSize size(QSizeF(355.6, 279.9), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
    const std::vector<std::vector<std::string>> texts{
        {"T,1,ABCD " + Gbk("月报"), "T,3," + Gbk("数量") + " 1234"},
        {"T,1,wxyz " + Gbk("销售发票"), "T,3," + Gbk("合计") + " 5678"},
    };
    auto own = [&](const std::vector<std::string>& records, const std::string& name) {
        const std::string path = (ArtifactDir() / name).string();
        auto job = RecordJob(JobHeader{}, {records});
        std::FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr) << path;
        if (out == nullptr) return path;
        qt::PdfDocument doc(
            [out](const char* data, std::size_t n) { return std::fwrite(data, 1, n, out) == n; },
            size, 600, QStringLiteral("KESTA"));
        RenderPage(*doc.StartPage(), 0, 0, *job, 1, 1.0);
        EXPECT_TRUE(doc.Finish());
        EXPECT_EQ(std::fclose(out), 0);
        return path;
    };
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = own(texts[0], "glyphs_first.pdf");
    const std::string second = own(texts[1], "glyphs_second.pdf");
    const std::string again = own(texts[0], "glyphs_again.pdf");
    EXPECT_EQ(bytes(again), bytes(first));
    EXPECT_NE(bytes(second), bytes(first));

    const std::string qtPath = (ArtifactDir() / "glyphs_qt_engine.pdf").string();
    auto job = RecordJob(JobHeader{}, {texts[1]});
    DrawWithQtEngine(qtPath, size, [&](QPdfWriter&, QPainter& painter) {
        qt::QtDeviceContext dc(painter);
        RenderPage(dc, 0, 0, *job, 1, 1.0);
    });
    ExpectSameInk(qtPath, second, 1);
    const std::string text = Squeezed(PdfText(second));
    for (const char* expected : {"wxyz销售发票", "合计5678"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;

    // Both at once, each the same as drawn alone.
    std::string atOnce[2];
    std::thread other([&] { atOnce[1] = bytes(own(texts[1], "glyphs_thread_second.pdf")); });
    atOnce[0] = bytes(own(texts[0], "glyphs_thread_first.pdf"));
    other.join();
    EXPECT_EQ(atOnce[0], bytes(first));
    EXPECT_EQ(atOnce[1], bytes(second));
}

TEST(QtFontTest, MissingFacesFallBackToChineseFaces) {
    QImage image = WhitePage();
    QPainter painter(&image);
    qt::QtDeviceContext dc(painter);
    struct Case {
        std::string face;  // GBK
        bool cell;
        const char* family;  // expected family, or null: any with Chinese glyphs
    };
    const Case cases[] = {
        {"TmsRmn", true, "WenQuanYi Micro Hei Mono"},
        {Gbk("宋体"), true, "WenQuanYi Micro Hei Mono"},
        {"WenQuanYi Micro Hei Mono", true, "WenQuanYi Micro Hei Mono"},
        {"TmsRmn", false, nullptr},
        {Gbk("宋体"), false, nullptr},
        // An installed face is kept where no fixed pitch is asked for.
        {"DejaVu Sans", false, "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        auto font = c.cell ? CreateCellFont(dc, c.face.c_str(), 83, 167)
                           : CreateItemFont(dc, c.face.c_str(), 83, 167);
        dc.SelectFont(font.get());
        const QFont& used = dc.painter().font();
        const QString family = QFontInfo(used).family();
        if (c.family != nullptr)
            EXPECT_EQ(family.toStdString(), c.family) << Utf8(c.face);
        else
            EXPECT_TRUE(QFontMetrics(used).inFontUcs4(0x4E2D))
                << Utf8(c.face) << " became " << family.toStdString();
        dc.SelectFont(nullptr);
    }
}

TEST(QtFontTest, CellFontMeetsTheAskedCellAndHeight) {
    // On a 600 dpi page, as the PDF target draws: 167 inch/1000 is 100 dots
    // high, 83 is 50 wide.  The face's own cells would be some 60 wide.
    QImage image(100, 100, QImage::Format_RGB32);
    image.setDotsPerMeterX(static_cast<int>(std::lround(600 / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(600 / 0.0254)));
    QPainter painter(&image);
    qt::QtDeviceContext dc(painter);
    auto font = CreateCellFont(dc, "TmsRmn", 83, 167);
    dc.SelectFont(font.get());
    EXPECT_NEAR(GetCellWidth(dc), 50, 1);
    EXPECT_LE(GetTextHeight(dc), 100);
    EXPECT_GE(GetTextHeight(dc), 95);
    dc.SelectFont(nullptr);
}

TEST(QtDeviceContextTest, RenderPageLeavesThePainterAsItWas) {
    auto spool = SamplePage();
    QImage styled = WhitePage();
    QPainter painter(&styled);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    const QPen pen(Qt::red, 3, Qt::DashLine);
    const QBrush brush(Qt::green);
    painter.setFont(font);
    painter.setPen(pen);
    painter.setBrush(brush);
    {
        qt::QtDeviceContext dc(painter);
        const TextMetrics before = dc.GetTextMetrics();
        RenderPage(dc, 0, 0, *spool, 1, 1.0);
        EXPECT_EQ(painter.font(), font);
        EXPECT_EQ(painter.pen(), pen);
        EXPECT_EQ(painter.brush(), brush);
        const TextMetrics after = dc.GetTextMetrics();
        EXPECT_EQ(after.averageWidth, before.averageWidth);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(after.ascent, before.ascent);
    }
    EXPECT_EQ(painter.font(), font);
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), brush);
    painter.end();

    // Nor does the painter's state reach the page: text is black and rules
    // have their own pens, whatever the client had set.
    EXPECT_EQ(styled, RenderSample(*spool));
}

// The preview's drawing: the form under the page where the printed page has
// it (moved in with the columns the preview shows the page by), until the
// preview hides it.
TEST(PreviewBackground, IsDrawnUnderThePageUntilHidden) {
    TempDir dir;
    QImage form(300, 150, QImage::Format_RGB32);  // 50.8 x 25.4 mm at kDpi
    form.fill(QColor(200, 200, 200));
    form.setDotsPerMeterX(static_cast<int>(std::lround(kDpi / 0.0254)));
    form.setDotsPerMeterY(static_cast<int>(std::lround(kDpi / 0.0254)));
    const std::string path = (dir / "form.png").string();
    ASSERT_TRUE(form.save(QString::fromStdString(path), "PNG"));
    std::unique_ptr<PageSpool> spool = SamplePage();
    PageSetup setup;
    setup.background = path;
    setup.backgroundX = setup.backgroundY = 100;  // 10 mm: 59 pixels
    spool->SetPageSetup(setup);
    SpoolPages pages(*spool);
    EXPECT_TRUE(pages.HasBackground());
    auto greyAt = [&](int x, int y) {
        QImage image = WhitePage();
        QPainter painter(&image);
        qt::QtDeviceContext dc(painter);
        const int shift = static_cast<int>(ColumnsWidth(dc, *spool, 2, 1.0));
        pages.RenderPage(dc, 2, 0, 1, 1.0);
        painter.end();
        return qGray(image.pixel(59 + shift + x, 59 + y));
    };
    EXPECT_TRUE(pages.BackgroundShown());
    EXPECT_NEAR(greyAt(250, 120), 200, 8);  // inside the form, where the page has nothing
    EXPECT_GT(greyAt(305, 120), 250);       // right of it
    EXPECT_GT(greyAt(-8, 120), 250);        // left of it: moved in by the two cells
    pages.SetBackgroundShown(false);
    EXPECT_FALSE(pages.BackgroundShown());
    EXPECT_GT(greyAt(250, 120), 250);
}

}  // namespace
}  // namespace kesta::test
