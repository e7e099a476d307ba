// SPDX-License-Identifier: Apache-2.0
// The renderer's geometry on a recording context whose fonts measure exactly
// what they were asked for.
#include "spool/renderer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "recorded_job.h"
#include "spool/device_units.h"
#include "support/recording_dc.h"
#include "support/test_support.h"

namespace kesta {

bool operator==(const FontRequest& a, const FontRequest& b) {
    return a.height == b.height && a.averageWidth == b.averageWidth && a.pitch == b.pitch &&
           a.face == b.face;
}

namespace test {

bool operator==(const RecordingDc::Text& a, const RecordingDc::Text& b) {
    return a.x == b.x && a.y == b.y && a.bytes == b.bytes && a.font == b.font;
}
bool operator==(const RecordingDc::Line& a, const RecordingDc::Line& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.penWidth == b.penWidth;
}
void PrintTo(const RecordingDc::Text& t, std::ostream* os) {
    *os << "text(" << t.x << "," << t.y << ",\"" << Utf8(t.bytes) << "\",font " << t.font << ")";
}
void PrintTo(const RecordingDc::Line& l, std::ostream* os) {
    *os << "line(" << l.x1 << "," << l.y1 << " -> " << l.x2 << "," << l.y2 << ", pen " << l.penWidth
        << ")";
}

namespace {

using Text = RecordingDc::Text;
using Line = RecordingDc::Line;

// At 1000 dots per inch one inch/1000 is one device unit: a line height of
// 100, a main font of height 80 whose cells are 30 wide.
JobHeader WorkedHeader() {
    JobHeader h;
    h.fontHeight = 80;
    h.fontWidth = 30;
    h.lineHeight = 100;
    return h;
}

class RendererTest : public ::testing::Test {
protected:
    // Whatever was drawn, the context must end as it began: nothing left
    // selected, every font and pen deleted, none deleted while selected.
    void TearDown() override {
        EXPECT_EQ(dc.SelectedFontId(), 0);
        EXPECT_EQ(dc.SelectedPenId(), 0);
        EXPECT_EQ(dc.LiveObjects(), 0);
        EXPECT_TRUE(dc.faults.empty()) << dc.faults.front();
    }

    std::vector<Text> Texts(int font) const {
        std::vector<Text> out;
        for (const auto& t : dc.texts)
            if (t.font == font) out.push_back(t);
        return out;
    }

    RecordingDc dc;
};

TEST_F(RendererTest, WorkedGeometryOfLineThree) {
    auto spool = RecordJob(WorkedHeader(), {{
                                               "T,3,AB " + Gbk("中"),
                                               "-,3,2,4,5",
                                               "|,3,1,4,1",
                                               "=,3,1,3,4,5",
                                               "^,3," + Gbk("宋体") + ",60,25,4,20,Total",
                                           }});
    RenderPage(dc, 0, 0, *spool, 1, 1.0);

    ASSERT_EQ(dc.fonts.size(), 2u);
    EXPECT_EQ(dc.fonts[0].request, (FontRequest{80, 30, Pitch::Fixed, "TmsRmn"}));
    EXPECT_EQ(dc.fonts[1].request, (FontRequest{60, 25, Pitch::Default, Gbk("宋体")}));

    // Row top 200, centred: 200 + (100 - 80) / 2; one cell per byte.
    EXPECT_EQ(
        Texts(1),
        (std::vector<Text>{
            {0, 210, "A", 1}, {30, 210, "B", 1}, {60, 210, " ", 1}, {90, 210, Gbk("中"), 1}}));
    // Items are placed on the main font's cells, not centred.
    EXPECT_EQ(Texts(2), (std::vector<Text>{{120, 220, "Total", 2}}));
    EXPECT_EQ(dc.lines, (std::vector<Line>{{120, 250, 270, 250, 2},
                                           {120, 200, 120, 300, 1},
                                           {120, 200, 270, 200, 1},
                                           {120, 300, 270, 300, 3}}));
}

TEST_F(RendererTest, OffsetsShiftRowsAndColumns) {
    auto spool = RecordJob(WorkedHeader(), {{"T,3,A", "|,3,1,4,1", "^,3,F,60,25,4,20,x"}});
    // The print job's call for a first line number of 2: line 3 is row 2.
    RenderPage(dc, 0, 1 - 2, *spool, 1, 1.0);
    // The preview's: two cells to the right, line 1 in the first row.
    RenderPage(dc, 2, 0, *spool, 1, 1.0);

    EXPECT_EQ(Texts(1), (std::vector<Text>{{0, 110, "A", 1}}));
    EXPECT_EQ(Texts(2), (std::vector<Text>{{120, 120, "x", 2}}));
    EXPECT_EQ(Texts(3), (std::vector<Text>{{60, 210, "A", 3}}));
    EXPECT_EQ(Texts(4), (std::vector<Text>{{180, 220, "x", 4}}));
    EXPECT_EQ(dc.lines, (std::vector<Line>{{120, 100, 120, 200, 1}, {180, 200, 180, 300, 1}}));
}

TEST_F(RendererTest, ScaleAppliesToSizesButNotToPenWidths) {
    auto spool = RecordJob(WorkedHeader(), {{"T,3,A", "-,3,2,4,5", "^,3,F,60,25,4,20,x"}});
    RenderPage(dc, 0, 0, *spool, 1, 0.5);

    ASSERT_EQ(dc.fonts.size(), 2u);
    EXPECT_EQ(dc.fonts[0].request.height, 40);
    EXPECT_EQ(dc.fonts[0].request.averageWidth, 15);
    EXPECT_EQ(dc.fonts[1].request.height, 30);
    EXPECT_EQ(dc.fonts[1].request.averageWidth, 12);  // 12.5 truncated
    // Rows of 50: line 3 from 100, text at 100 + (50 - 40) / 2.
    EXPECT_EQ(Texts(1), (std::vector<Text>{{0, 105, "A", 1}}));
    EXPECT_EQ(Texts(2), (std::vector<Text>{{60, 110, "x", 2}}));
    EXPECT_EQ(dc.lines, (std::vector<Line>{{60, 125, 135, 125, 2}}));
}

TEST_F(RendererTest, PassesRunTextThenItemsThenRules) {
    // Stored rules first and text last; drawn the other way round.
    auto spool = RecordJob(WorkedHeader(), {{"-,1,1,0,2", "^,1,F,60,25,0,0,x", "T,1,A", "-,2,1,0,2",
                                             "^,2,F,60,25,0,0,y", "T,2,B"}});
    RenderPage(dc, 0, 0, *spool, 1, 1.0);

    std::vector<std::string> kinds;
    for (const auto& t : dc.texts) kinds.push_back(t.bytes);
    EXPECT_EQ(kinds, (std::vector<std::string>{"A", "B", "x", "y"}));
    const auto& calls = dc.calls;
    auto last = [&](const std::string& c) {
        return std::find(calls.rbegin(), calls.rend(), c).base() - calls.begin();
    };
    auto first = [&](const std::string& c) {
        return std::find(calls.begin(), calls.end(), c) - calls.begin();
    };
    EXPECT_LT(last("TextOut"), first("LineTo"));
    // The main font is gone before the first item's font is made.
    EXPECT_LT(first("DeleteFont 1"), first("SelectFont 2"));
    EXPECT_EQ(dc.lines.size(), 2u);
}

TEST_F(RendererTest, LineHeightBelowTextHeightDrawsAnEmptyPage) {
    // At 96 dots per inch 167 is 16 units; at scale 0.6 the rows are
    // trunc(16 * 0.6) = 9 high while the font of trunc(167 * 0.6) = 100
    // inch/1000 is 10 high.
    RecordingDc screen(96, 96);
    JobHeader h;
    auto spool = RecordJob(h, {{"T,1,A", "-,1,1,0,2", "^,1,F,60,25,0,0,x"}});
    RenderPage(screen, 0, 0, *spool, 1, 0.6);
    EXPECT_TRUE(screen.texts.empty());
    EXPECT_TRUE(screen.lines.empty());
    EXPECT_EQ(screen.calls, (std::vector<std::string>{"CreateFont", "SelectFont 1", "SelectFont 0",
                                                      "DeleteFont 1"}));

    // Equal heights still draw.
    RenderPage(screen, 0, 0, *spool, 1, 1.0);
    EXPECT_EQ(screen.texts.size(), 2u);
    EXPECT_EQ(screen.lines.size(), 1u);
    EXPECT_EQ(screen.LiveObjects(), 0);
    EXPECT_TRUE(screen.faults.empty());
}

TEST_F(RendererTest, PageNumberPicksThePage) {
    auto spool = RecordJob(WorkedHeader(), {{"T,1,one"}, {"T,1,two"}});
    auto drawn = [&](int page) {
        RecordingDc d;
        RenderPage(d, 0, 0, *spool, page, 1.0);
        std::string s;
        for (const auto& t : d.texts) s += t.bytes;
        EXPECT_EQ(d.fonts.size(), 1u) << "page " << page;  // made even when nothing is drawn
        EXPECT_EQ(d.LiveObjects(), 0);
        return s;
    };
    EXPECT_EQ(drawn(1), "one");
    EXPECT_EQ(drawn(2), "two");
    EXPECT_EQ(drawn(3), "");
    // Page 0 and below read from the header on, up to the first "@EndPage".
    EXPECT_EQ(drawn(0), "one");
    EXPECT_EQ(drawn(-4), "one");
}

TEST_F(RendererTest, PageWithoutEndPageEndsAtTheEndOfTheSpool) {
    auto spool = RecordJob(WorkedHeader(), {{"T,1,A"}, {"T,1,B", "-,1,1,0,1"}}, false);
    RenderPage(dc, 0, 0, *spool, 2, 1.0);
    EXPECT_EQ(Texts(1), (std::vector<Text>{{0, 10, "B", 1}}));
    EXPECT_EQ(dc.lines, (std::vector<Line>{{0, 50, 30, 50, 1}}));
}

TEST_F(RendererTest, DoubleRuleDrawsOnlyTheEdgesWithAWidth) {
    struct Case {
        const char* record;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"=,1,0,0,1,2", {}},
        {"=,1,2,0,1,2", {{30, 0, 90, 0, 2}}},
        {"=,1,0,3,1,2", {{30, 100, 90, 100, 3}}},
        // A width of 0 on a single rule is the thinnest line, still drawn.
        {"-,1,0,1,2", {{30, 50, 90, 50, 0}}},
        {"|,1,0,1,1", {{30, 0, 30, 100, 0}}},
    };
    for (const auto& c : cases) {
        RecordingDc d;
        auto spool = RecordJob(WorkedHeader(), {{c.record}});
        RenderPage(d, 0, 0, *spool, 1, 1.0);
        EXPECT_EQ(d.lines, c.lines) << c.record;
        EXPECT_EQ(d.penWidths.size(), c.lines.size()) << c.record;  // one pen per line
        EXPECT_EQ(d.LiveObjects(), 0);
    }
}

TEST_F(RendererTest, FontTextEndsAtItsFirstComma) {
    auto spool = RecordJob(WorkedHeader(), {{"^,1,F,60,25,0,0,12,345.00"}});
    RenderPage(dc, 0, 0, *spool, 1, 1.0);
    EXPECT_EQ(Texts(2), (std::vector<Text>{{0, 0, "12", 2}}));
}

TEST_F(RendererTest, EmptyTextDrawsNothing) {
    auto spool = RecordJob(WorkedHeader(), {{"T,1,", "T,2,a,b"}});
    RenderPage(dc, 0, 0, *spool, 1, 1.0);
    // Commas of a text record are text.
    EXPECT_EQ(Texts(1),
              (std::vector<Text>{{0, 110, "a", 1}, {30, 110, ",", 1}, {60, 110, "b", 1}}));
}

TEST_F(RendererTest, CutLineEndingInALeadByteDrawsThatByteAlone) {
    // A line of 150 two-byte characters comes back from the spool cut to
    // 255 bytes: "T,1," and 251 bytes of text, the last a lead byte.
    std::string line;
    for (int i = 0; i < 150; ++i) line += Gbk("中");
    auto spool = RecordJob(WorkedHeader(), {{"T,1," + line}});
    RenderPage(dc, 0, 0, *spool, 1, 1.0);

    ASSERT_EQ(dc.texts.size(), 126u);
    for (int i = 0; i < 125; ++i) {
        EXPECT_EQ(dc.texts[i].x, i * 60);
        ASSERT_EQ(dc.texts[i].bytes, Gbk("中")) << i;
    }
    EXPECT_EQ(dc.texts[125], (Text{250 * 30, 10, Gbk("中").substr(0, 1), 1}));
}

TEST(DrawCellTextTest, EveryByteOnItsOwnCell) {
    RecordingDc dc;
    dc.startMetrics = {8, 16, 13};  // the cell width comes from the selected font
    const std::string text = "a" + Gbk("汉字") + " b" + Gbk("中");
    DrawCellText(dc, 5, 7, text.c_str(), static_cast<int>(text.size()) - 1);
    EXPECT_EQ(dc.texts, (std::vector<Text>{{5, 7, "a", 0},
                                           {13, 7, Gbk("汉"), 0},
                                           {29, 7, Gbk("字"), 0},
                                           {45, 7, " ", 0},
                                           {53, 7, "b", 0},
                                           {61, 7, Gbk("中").substr(0, 1), 0}}));
}

TEST(DeviceUnitsTest, InchThousandthsRoundToNearestPerAxis) {
    struct Case {
        int dpiX, dpiY, value, horizontal, expected;
    };
    const Case cases[] = {
        {96, 300, 167, 1, 16},  // 16.03
        {96, 300, 167, 0, 50},  // 50.1
        {96, 300, 167, 2, 50},  // anything but 1 is vertical
        {1200, 1200, 167, 1, 200},
        {100, 100, 5, 1, 1},  // 0.5 rounds away from zero
        {100, 100, -5, 0, -1},
        {100, 100, 4, 0, 0},
        {1200, 1200, INT_MAX, 1, INT_MAX},  // clamped, not wrapped
    };
    for (const auto& c : cases) {
        RecordingDc dc(c.dpiX, c.dpiY);
        EXPECT_EQ(ToDeviceUnits(dc, c.value, c.horizontal), c.expected)
            << c.value << " at " << c.dpiX << "x" << c.dpiY << " horizontal " << c.horizontal;
    }
}

TEST(DeviceUnitsTest, LineHeightIsTheRecordedHeightVertically) {
    JobHeader h;
    h.lineHeight = 250;
    auto spool = RecordJob(h, {{}});
    RecordingDc dc(96, 300);
    EXPECT_EQ(GetLineHeight(dc, *spool), 75);
}

TEST(CellFontTest, SizesConvertPerAxisAndPitchDiffers) {
    RecordingDc dc(300, 600);
    auto cell = CreateCellFont(dc, "TmsRmn", 83, 167);
    auto item = CreateItemFont(dc, Gbk("宋体").c_str(), 83, 167);
    ASSERT_EQ(dc.fonts.size(), 2u);
    EXPECT_EQ(dc.fonts[0].request, (FontRequest{100, 25, Pitch::Fixed, "TmsRmn"}));
    EXPECT_EQ(dc.fonts[1].request, (FontRequest{100, 25, Pitch::Default, Gbk("宋体")}));
    // Measured from the selected font.
    dc.SelectFont(cell.get());
    EXPECT_EQ(GetCellWidth(dc), 25);
    EXPECT_EQ(GetTextHeight(dc), 100);
    dc.SelectFont(nullptr);
}

TEST_F(RendererTest, MalformedRecordsStayBounded) {
    // Sizes no format file should hold, and records short of fields: nothing
    // may overflow, and records without their fields draw nothing.
    JobHeader h = WorkedHeader();
    h.fontHeight = INT_MAX;
    h.lineHeight = INT_MAX;
    auto spool = RecordJob(h, {{
                                  "T,2147483647,x",
                                  "T,-2147483648,y",
                                  "T,99999999999999999999,z",
                                  "-,2147483647,5,2147483647,2147483647",
                                  "=,-2147483648,1,1,-2147483648,-2147483648",
                                  "|,2147483647,1,2147483647",
                                  "^,2147483647,F,2147483647,2147483647,2147483647,2147483647,w",
                                  "T",
                                  "T,5",
                                  "-,1,1,1",
                                  "=,1,1",
                                  "|,1",
                                  "^,1,F,1,1,1,1",
                                  "^",
                              }});
    RenderPage(dc, INT_MAX, INT_MIN, *spool, 1, 1e300);
    RenderPage(dc, INT_MIN, INT_MAX, *spool, 1, -1e300);
    RenderPage(dc, 0, 0, *spool, 1, 1.0);
    // One item font per drawing; at a negative scale the rows are lower than
    // the text, and nothing at all is drawn.
    std::size_t items = 0;
    for (const auto& f : dc.fonts) items += f.request.pitch == Pitch::Default;
    EXPECT_EQ(items, 2u);
    EXPECT_EQ(dc.LiveObjects(), 0);
    for (const auto& t : dc.texts) EXPECT_EQ(t.bytes.size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace kesta
