// SPDX-License-Identifier: Apache-2.0
// Page setup of drawn pages: the paper, its orientation, margins and the
// scale that fits a wide report on it, checked in the PDF's own coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kesta_error.h"
#include "pdf_tools.h"
#include "render/recorded_job.h"
#include "sample_report.h"
#include "platform/print_target.h"
#include "format_file/page_setup.h"
#include "spool/print_job.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// Checks how paper, orientation, margins and fit are parsed and what they do to a drawn page. The
// first test calls the parsers directly; the others print to a PDF file, through a whole report or
// a recorded spool, and most read back its size and word boxes. Setups count in tenths of a
// millimetre while the PDF is measured in points, so expected values in millimetres are multiplied
// by kMm. RunLedger writes the same file name on each call within a test, so a result must be
// measured before the next run replaces it.
constexpr double kMm = kPointsPerMm;

struct Word {
    std::string text;
    double xMin, yMin, xMax, yMax;  // points, from the page's top-left corner
};

// The words of one page as pdftotext -bbox places them.
std::vector<Word> PdfWords(const std::string& path, int page = 1) {
    std::string html;
    const std::string p = std::to_string(page);
    if (!RunProgram({"pdftotext", "-bbox", "-f", p, "-l", p, path, "-"}, &html)) return {};
    // The text is the fifth group but the first field of Word, hence the order of the indexes
    // below. The number groups take no minus sign, so a word starting left of or above the page is
    // not matched.
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        "yMax=\"([0-9.]+)\">([^<]*)<");
    std::vector<Word> words;
    for (std::sregex_iterator i(html.begin(), html.end(), word), end; i != end; ++i)
        words.push_back({(*i)[5], std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]),
                         std::stod((*i)[4])});
    return words;
}

// Starts inside out, so that the first word sets all four sides. With no words at all, left and
// top stay at 1e9 and right and bottom at 0.
struct Extent {
    double left = 1e9, top = 1e9, right = 0, bottom = 0;
};

Extent ExtentOf(const std::vector<Word>& words) {
    Extent e;
    for (const Word& w : words) {
        e.left = std::min(e.left, w.xMin);
        e.top = std::min(e.top, w.yMin);
        e.right = std::max(e.right, w.xMax);
        e.bottom = std::max(e.bottom, w.yMax);
    }
    return e;
}

TEST(PageSetupValues, AreReadAsTheFormatFileWritesThem) {
    struct PaperCase {
        const char* text;
        bool ok;
        int width, length;
    };
    // Sizes are tenths of a millimetre: Letter is 8.5 x 11 inches, 8.5 * 254 = 2159 and 11 * 254 =
    // 2794. Names and the x ignore case, and blanks around the numbers are accepted. A zero side,
    // a sign, a unit or a number too large for an int is refused, with both results at 0.
    for (const PaperCase& c : std::initializer_list<PaperCase>{
             {"A4", true, 2100, 2970},
             {"letter", true, 2159, 2794},
             {"CONTINUOUS-third", true, 2410, 931},
             {"VAT-Invoice", true, 2400, 1400},
             {"2410x1397", true, 2410, 1397},
             {" 100 X 200 ", true, 100, 200},
             {"A7", false, 0, 0},
             {"0x100", false, 0, 0},
             {"100x", false, 0, 0},
             {"-100x200", false, 0, 0},
             {"100x200mm", false, 0, 0},
             {"99999999999x1", false, 0, 0},
             {"", false, 0, 0},
         }) {
        SCOPED_TRACE(c.text);
        int w = 0, l = 0;
        EXPECT_EQ(ParsePaper(c.text, &w, &l), c.ok);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(l, c.length);
    }

    struct MarginCase {
        const char* text;
        bool ok;
        int top, right, bottom, left;
    };
    // One value serves all four sides; two are top and bottom, then right and left; three are top,
    // both sides, bottom; four run clockwise from the top. The refused rows expect four zeros, so
    // a list that breaks off midway, such as 10,,20, must not leave its 10 behind.
    for (const MarginCase& c : std::initializer_list<MarginCase>{
             {"100", true, 100, 100, 100, 100},
             {"100,50", true, 100, 50, 100, 50},
             {"10,20,30", true, 10, 20, 30, 20},
             {"10, 20, 30, 40", true, 10, 20, 30, 40},
             {"1,2,3,4,5", false, 0, 0, 0, 0},
             {"10,,20", false, 0, 0, 0, 0},
             {"-10", false, 0, 0, 0, 0},
             {"10mm", false, 0, 0, 0, 0},
         }) {
        SCOPED_TRACE(c.text);
        PageSetup s;
        EXPECT_EQ(ParseMargins(c.text, &s), c.ok);
        EXPECT_EQ((std::vector{s.marginTop, s.marginRight, s.marginBottom, s.marginLeft}),
                  (std::vector{c.top, c.right, c.bottom, c.left}));
    }

    PageFit fit = PageFit::None;
    EXPECT_TRUE(ParseFit("width", &fit));
    EXPECT_EQ(fit, PageFit::Width);
    EXPECT_TRUE(ParseFit("PAGE", &fit));
    EXPECT_EQ(fit, PageFit::Page);
    EXPECT_FALSE(ParseFit("stretch", &fit));
    // Still the value read from PAGE: a refused word leaves the caller's variable alone.
    EXPECT_EQ(fit, PageFit::Page);
    bool landscape = false;
    EXPECT_TRUE(ParseOrientation("Landscape", &landscape));
    EXPECT_TRUE(landscape);
    EXPECT_FALSE(ParseOrientation("sideways", &landscape));
}

class PageSetupPdf : public ReportTest {
protected:
    // A ledger of 136 columns and 66 lines, its left and right ends marked.
    std::string RunLedger(const std::vector<std::pair<std::string, std::string>>& keys,
                          const KestaPageSetup* program = nullptr) {
        const std::string pdf = (dir / "ledger.pdf").string();
        // A test may call this twice; without the removal, a run that wrote nothing could be
        // judged by the previous run's pages.
        fs::remove(pdf);
        format.SpoolMode().Set("OPTION", "PREVIEW", "0");
        for (const auto& [key, value] : keys) format.Set("PAPER", key, value);
        format.Client("Row", {"L" + std::string(134, '-') + "R"});
        HookReport& r = PrinterReport(("pdf:" + pdf).c_str());
        if (program != nullptr) EXPECT_EQ(r.SetPageSetup(*program), 1);
        r.header = [](HookReport& h, int) {
            h.KST_Begin("Row");
            return h.KST_Commit();
        };
        r.detail = [](HookReport& h) {
            for (int n = 0; n < 55; ++n)
                if (!h.KST_Begin("Row") || !h.KST_Commit()) return 0;
            return 1;
        };
        r.footer = [](HookReport& h, int, int) {
            h.KST_Begin("Row");
            return h.KST_Commit();
        };
        EXPECT_EQ(r.Run(), 1);
        EXPECT_TRUE(prompter.shown.empty());
        return pdf;
    }
};

TEST_F(PageSetupPdf, WideLedgerFitsA4LandscapeInsideItsMargins) {
    // Margins 10 mm top and bottom, 15 mm left and right: 267 x 190 mm.
    for (const char* fit : {"WIDTH", "PAGE"}) {
        SCOPED_TRACE(fit);
        // RunLedger adds its keys and the Row format to whatever the builder holds, so each pass
        // starts from an empty one.
        format = FormatBuilder();
        const std::string pdf = RunLedger({{"PAPER", "A4"},
                                           {"ORIENTATION", "LANDSCAPE"},
                                           {"MARGINS(0.1mm)", "100,150"},
                                           {"FIT", fit}});
        const PdfInfo info = ReadPdfInfo(pdf);
        ASSERT_TRUE(info.read);
        EXPECT_EQ(info.pages, 1);
        EXPECT_NEAR(info.widthPt, 297 * kMm, 1);
        EXPECT_NEAR(info.heightPt, 210 * kMm, 1);
        const Extent e = ExtentOf(PdfWords(pdf));
        EXPECT_NEAR(e.left, 15 * kMm, 1.5);
        EXPECT_GE(e.top, 10 * kMm - 0.5);
        EXPECT_LE(e.right, (297 - 15) * kMm + 0.5);
        if (std::string(fit) == "WIDTH") {
            // The widest line ends near the right margin: scaled, not cut;
            // the 66 lines run on below the bottom margin at that scale.
            EXPECT_GT(e.right, (297 - 15) * kMm - 12);
            EXPECT_GT(e.bottom, (210 - 10) * kMm);
        } else {
            // The page's 66 rows fill the height: line 60, the last one
            // written, ends 60/66 of it down.
            EXPECT_LE(e.bottom, (210 - 10) * kMm + 0.5);
            EXPECT_GT(e.bottom, (10 + 190 * 59.0 / 66) * kMm);
        }
    }
}

TEST_F(PageSetupPdf, MarginsAloneMoveThePageUnscaled) {
    const std::string plain = RunLedger({});
    // Measured now, because the second run below writes to the same path.
    const Extent before = ExtentOf(PdfWords(plain));
    const PdfInfo plainInfo = ReadPdfInfo(plain);
    EXPECT_NEAR(plainInfo.widthPt, 355.6 * kMm, 0.5);  // as without page setup
    EXPECT_NEAR(before.left, 0, 1);

    format = FormatBuilder();
    prompter.shown.clear();
    // Top 20 mm and left 10 mm, with no paper and no fit: the page keeps its 355.6 mm width, the
    // text shifts by just these amounts, and its unchanged width shows that nothing was scaled.
    const std::string moved = RunLedger({{"MARGINS(0.1mm)", "200,0,0,100"}});
    const Extent after = ExtentOf(PdfWords(moved));
    EXPECT_NEAR(ReadPdfInfo(moved).widthPt, 355.6 * kMm, 0.5);
    EXPECT_NEAR(after.left - before.left, 10 * kMm, 0.3);
    EXPECT_NEAR(after.top - before.top, 20 * kMm, 0.3);
    EXPECT_NEAR(after.right - after.left, before.right - before.left, 0.3);
}

TEST_F(PageSetupPdf, ProgramsSetupWinsOverTheFilesAndBadValuesAreRefused) {
    // The fields are paper, orientation, margins and fit, null where the program gives none. The
    // file's A4 landscape would be 297 mm wide and A5 landscape 210 mm, so a width of 148 mm
    // proves that both paper and orientation came from the program.
    const KestaPageSetup portrait{"A5", "PORTRAIT", nullptr, "page"};
    const std::string pdf = RunLedger({{"PAPER", "A4"}, {"ORIENTATION", "LANDSCAPE"}}, &portrait);
    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_NEAR(info.widthPt, 148 * kMm, 1);
    EXPECT_NEAR(info.heightPt, 210 * kMm, 1);
    EXPECT_LE(ExtentOf(PdfWords(pdf)).right, 148 * kMm + 0.5);

    // A value none of the file's: refused whole, saying which, nothing shown.
    HookReport& r = PrinterReport(("pdf:" + (dir / "x.pdf").string()).c_str());
    const KestaPageSetup bad{"A4", nullptr, "1,2,3,4,5", nullptr};
    EXPECT_EQ(r.SetPageSetup(bad), 0);
    EXPECT_EQ(LastError(), ErrorCode::Setting);
    EXPECT_NE(std::string(LastErrorString()).find("MARGINS(0.1mm)=1,2,3,4,5"), std::string::npos)
        << LastErrorString();
    EXPECT_TRUE(prompter.shown.empty());
}

// RunLedger expects a run that succeeds silently, so the report is set up by hand here. Unlike a
// bad value passed to SetPageSetup, one in the file is shown to the operator, once, while the last
// error carries the key, its value and the file. The run fails without leaving a PDF behind.
TEST_F(PageSetupPdf, BadKeyInTheFormatFileFailsTheReportNamingTheFile) {
    format.SpoolMode().Set("PAPER", "FIT", "STRETCH");
    format.Client("Row", {"x"});
    HookReport& r = PrinterReport(("pdf:" + (dir / "x.pdf").string()).c_str());
    EXPECT_EQ(r.Run(), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, Gbk("格式文件中纸的设置不对!"));
    const std::string why = LastErrorString();
    EXPECT_NE(why.find("FIT=STRETCH in [PAPER] of the format file"), std::string::npos) << why;
    EXPECT_NE(why.find("report.fmt"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST(PageSetupSpool, FramesFollowTheSetupOfTheSpool) {
    // Through the print job alone: a recorded page on Letter with margins.
    TempDir dir;
    JobHeader h;
    h.printer = "pdf:" + (dir / "letter.pdf").string();
    auto spool = RecordJob(h, {{"T,1,TOPLEFT"}});
    PageSetup s;
    ASSERT_TRUE(ParsePaper("Letter", &s.paperWidth, &s.paperLength));
    s.marginLeft = 254;  // one inch
    s.marginTop = 127;
    // Set before the paper is asked for and before printing, as both go by the spool's setup.
    spool->SetPageSetup(s);
    EXPECT_EQ(SpoolPaper(*spool).width, 2159);
    EXPECT_EQ(SpoolPaper(*spool).length, 2794);
    ASSERT_EQ(PrintSpool(*spool), 1);
    const PdfInfo info = ReadPdfInfo((dir / "letter.pdf").string());
    // 2159 / 254 = 8.5 inches, times 72 is 612 points; 2794 / 254 = 11 inches gives 792.
    EXPECT_NEAR(info.widthPt, 612, 1);
    EXPECT_NEAR(info.heightPt, 792, 1);
    const auto words = PdfWords((dir / "letter.pdf").string());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NEAR(words[0].xMin, 72, 0.5);
    EXPECT_GE(words[0].yMin, 36 - 0.5);
    EXPECT_LT(words[0].yMin, 36 + 12);
}

}  // namespace
}  // namespace kesta::test
