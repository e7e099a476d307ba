// SPDX-License-Identifier: Apache-2.0
// Per-printer offsets from printers.conf: read from the user's file before
// the system's, matched by name or pattern, and applied to every report sent
// to that printer: the bytes of a direct-mode job, the coordinates of a PDF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "direct_report.h"
#include "format_file/printer_offsets.h"
#include "pdf_tools.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// printers.conf in a configuration folder of the test's own.
class PrinterOffsetsTest : public DirectReportTest {
protected:
    // The environment belongs to the whole process, so XDG_CONFIG_HOME is pointed at the test's
    // own folder here and put back in TearDown. No printers.conf exists until a test calls Conf.
    void SetUp() override {
        DirectReportTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string before setenv, because the pointer from getenv may not outlive a
        // change to the variable.
        if (old != nullptr) saved = old;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        fs::create_directories(config / "kesta");
    }
    void TearDown() override {
        if (saved)
            setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Replaces the whole file; call it before the Run that is to see the offsets.
    void Conf(const std::string& text) { WriteFile(config / "kesta" / "printers.conf", text); }

    TempDir config;
    // Empty when the variable was not set at all, so that TearDown unsets it instead of leaving it
    // as an empty string.
    std::optional<std::string> saved;
};

TEST(PrinterOffsetFile, UsersEntryWinsAndBadLinesAreNamed) {
    TempDir dir;
    const std::string user = (dir / "user.conf").string(), system = (dir / "system.conf").string();
    WriteFile(user,
              "# mine\n[pdf:*]\nX_OFFSET(0.1mm)=7\n[Office]\nX_OFFSET(0.1mm) = 15\n"
              "Y_OFFSET(0.1mm)=-10\nCOLUMN_OFFSET=-1\nLINE_OFFSET=2\nSPEED=3\n"
              "Y_OFFSET(0.1mm)=1001\nnonsense\n");
    WriteFile(system, "[Office]\nX_OFFSET(0.1mm)=99\n[Lab]\nCOLUMN_OFFSET=4\n");
    // The third path does not exist; it must add neither entries nor a problem.
    const PrinterOffsetTable t = ReadPrinterOffsets({user, system, (dir / "none").string()});
    struct Case {
        const char* printer;
        std::optional<PrinterOffsets> offsets;
    };
    // Offsets are listed as X, Y, column, line. Office keeps column 0 because its -1 is refused,
    // and takes X 15 from the user's file, not the system's 99. The pdf name matches only through
    // the pattern, whose star also spans slashes.
    for (const Case& c :
         {Case{"Office", PrinterOffsets{15, -10, 0, 2}}, Case{"Lab", PrinterOffsets{0, 0, 4, 0}},
          Case{"pdf:/tmp/a.pdf", PrinterOffsets{7, 0, 0, 0}}, Case{"Other", std::nullopt},
          Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.printer);
        const PrinterOffsetEntry* e = FindPrinterOffsets(t, c.printer);
        ASSERT_EQ(e != nullptr, c.offsets.has_value());
        if (e != nullptr) EXPECT_EQ(e->offsets, *c.offsets);
    }
    EXPECT_EQ(FindPrinterOffsets(t, "Office")->file, user);
    EXPECT_EQ(FindPrinterOffsets(t, "Office")->line, 4);
    const std::vector<std::string> problems = {
        user + ":7: COLUMN_OFFSET=-1 is not a whole number from 0 to 200; passed over",
        user + ":9: unknown key SPEED; passed over",
        user + ":10: Y_OFFSET(0.1mm)=1001 is not a whole number from -1000 to 1000; passed over",
        user + ":11: neither [PRINTER] nor KEY=VALUE; passed over",
    };
    EXPECT_EQ(t.problems, problems);
}

// Body lines run from 2 to 4, so four of them take two pages. Empty lines get no blanks, and the
// last page change is followed by the end codes without another two feeds.
TEST_F(PrinterOffsetsTest, DirectJobGetsBlanksBeforeLinesAndFeedsAtEveryPageTop) {
    Conf(std::string("[") + kRawQueue + "]\nCOLUMN_OFFSET=3\nLINE_OFFSET=2\n");
    format.Client("Head", {"HEAD@(PageNumber)"});
    format.Client("Body", {"body @(N)"}, {{"N", "%d"}});
    format.Client("Foot", {"foot @(P)"}, {{"P", "%d"}});
    format.Paper(6, 1, 2, 5);
    HookReport& r = PrinterReport(kRawQueue);
    HeadBodyFootHooks(r, 4);  // three a page
    ASSERT_EQ(r.Run(), 1);
    const std::string top = "\r\n\r\n";
    const std::string expected = kStart + kLineHeight + PageSize(6) + top +
                                 "   HEAD 1\r\n   body 1\r\n   body 2\r\n   body 3\r\n"
                                 "   foot 1\r\n" +
                                 kChange + top + "   HEAD 2\r\n   body 4\r\n\r\n\r\n   foot 2\r\n" +
                                 kChange + kEnd;
    EXPECT_EQ(NextJob(true), expected);
}

TEST_F(PrinterOffsetsTest, PdfFieldsMoveByTheConfiguredTenthsOfAMillimetre) {
    const std::string pdf = (dir / "form.pdf").string();
    // Without preview the run prints at once, so the PDF is there to read when Run returns.
    format.SpoolMode().Set("OPTION", "PREVIEW", "0");
    format.Client("Head", {"  FIELD"});
    auto firstWordAt = [&](double* x, double* y) {
        // A file left by the first measurement must not be read as the result of the second.
        fs::remove(pdf);
        HookReport& r = PrinterReport(("pdf:" + pdf).c_str());
        r.header = [](HookReport& h, int) {
            h.KST_Begin("Head");
            return h.KST_Commit();
        };
        r.detail = [](HookReport&) { return 1; };
        r.footer = [](HookReport&, int, int) { return 1; };
        ASSERT_EQ(r.Run(), 1);
        std::string html;
        ASSERT_TRUE(RunProgram({"pdftotext", "-bbox", pdf, "-"}, &html));
        // FIELD is the only text printed, so the first word box is its own; xMin and yMin are in
        // points from the page's top left corner.
        const std::size_t at = html.find("<word xMin=\"");
        ASSERT_NE(at, std::string::npos) << html;
        *x = std::stod(html.substr(at + 12));
        *y = std::stod(html.substr(html.find("yMin=\"", at) + 6));
    };
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    firstWordAt(&x0, &y0);
    Conf("[pdf:*form.pdf]\nX_OFFSET(0.1mm)=150\nY_OFFSET(0.1mm)=-20\n");
    firstWordAt(&x1, &y1);
    // 150 tenths are 15 mm, about 42.5 points to the right; -20 tenths are 2 mm, about 5.7 points
    // up.
    EXPECT_NEAR(x1 - x0, 15 * kPointsPerMm, 0.2);
    EXPECT_NEAR(y1 - y0, -2 * kPointsPerMm, 0.2);
    EXPECT_NEAR(ReadPdfInfo(pdf).widthPt, 355.6 * kPointsPerMm, 0.5);  // the paper stays
}

}  // namespace
}  // namespace kesta::test
