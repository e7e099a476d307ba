// SPDX-License-Identifier: Apache-2.0
// Whole reports through Run(), as a client runs them, in file and spool mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "report/report_fixture.h"
#include "report/strings.h"
#include "spool/spool_strings.h"
#include "report_access.h"
#include "report_text.h"
#include "spool/page_spool.h"
#include "test_support.h"

namespace kesta::test {
namespace {

using I = Internals;

std::string Settings(int pageSize, int header, int detail, int footer,
                     std::initializer_list<std::string> options = {}) {
    std::string text = FormatText(
        {"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=1", "CHANGE_PAGE=12", "PRINTER_START=27,64",
         "PRINTER_END=27,64", "SET_PAGE_SIZE=27,67", "[PAPER]",
         "PAGE_SIZE=" + std::to_string(pageSize), "HEADER_BEGIN=" + std::to_string(header),
         "DETAIL_BEGIN=" + std::to_string(detail), "FOOTER_BEGIN=" + std::to_string(footer),
         "[OPTION]", "PAUSE_BETWEEN_PAGES=0"});
    for (const std::string& o : options) text += Gbk(o) + "\r\n";
    return text;
}

const std::string kSections =
    FormatText({"[Head]", "LINES=1", "HEAD@(PageNumber)" /* printed with %2d */, "[Body]", "N=%d",
                "LINES=1", "body @(N)", "[Foot]", "P=%d", "LINES=1", "foot @(P)"});

class Run : public ::testing::Test {
protected:
    std::string Path(const std::string& text) {
        WriteFile(dir / "r.fmt", text);
        return (dir / "r.fmt").string();
    }
    std::string Out() { return ReadFile(dir / "out.txt"); }
    TempDir dir;
    RecordingPrompter prompter;
};

// First line 1, header at 1, body at 5, footer at 60: a one-line header, a
// body that ends at line 40, filled down to the footer.
struct Filling {
    const char* name;
    std::string filler;    // format-file text of the filler section, if any
    std::string expected;  // lines 40 to 59
};

class LastPageFilling : public Run, public ::testing::WithParamInterface<Filling> {};

TEST_P(LastPageFilling, FillsDownToTheFooter) {
    const Filling& c = GetParam();
    HookReport r(Path(Settings(66, 1, 5, 60) + kSections + c.filler).c_str(),
                 (dir / "out.txt").c_str(), 0);
    HeadBodyFootHooks(r, 35);  // lines 5 to 39
    ASSERT_EQ(r.Run(), 1);
    std::string body;
    for (int i = 1; i <= 35; ++i) body += "body " + std::to_string(i) + "\r\n";
    EXPECT_EQ(Out(), Lines({"HEAD 1"}) + Blank(3) + body + c.expected + Lines({"foot 1"}) +
                         Blank(6));  // ChangePage completes the page to line 66
    EXPECT_TRUE(prompter.shown.empty());
}

std::string Repeat(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\r\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Filler, LastPageFilling,
    ::testing::Values(Filling{"FillerLine", FormatText({"[填充行]", "LINES=1", "  ----"}),
                              Repeat("  ----", 20)},
                      Filling{"NoFiller", "", Blank(20)},
                      Filling{"FillerOfTwoLinesIsNotUsed",
                              FormatText({"[填充行]", "LINES=2", "a", "b"}), Blank(20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Run, MultiPageReportInFileMode) {
    // 10 lines a page: header 1, body 3..8, footer 9; 14 body lines take 3 pages.
    HookReport r(Path(Settings(10, 1, 3, 9) + kSections).c_str(), (dir / "out.txt").c_str(), 0);
    HeadBodyFootHooks(r, 14);
    ASSERT_EQ(r.Run(), 1);
    std::string expected;
    int n = 1;
    for (int page = 1; page <= 3; ++page) {
        expected += Lines({"HEAD " + std::to_string(page)}) + Blank(1);
        int onPage = 0;
        for (; onPage < 6 && n <= 14; ++onPage) expected += "body " + std::to_string(n++) + "\r\n";
        expected += Blank(6 - onPage) + Lines({"foot " + std::to_string(page)}) + Blank(1);
    }
    EXPECT_EQ(Out(), expected);
    EXPECT_EQ(I::pageNumber(r), 4);  // the last page change counts too
}

TEST_F(Run, ContinuousOutputHasNoFillingAndNoPageChange) {
    HookReport r(Path(Settings(10, 1, 3, 9, {"IN_PAGES=0"}) + kSections).c_str(),
                 (dir / "out.txt").c_str(), 0);
    HeadBodyFootHooks(r, 14);
    ASSERT_EQ(r.Run(), 1);
    std::string expected = Lines({"HEAD 1"}) + Blank(1);
    for (int n = 1; n <= 14; ++n) expected += "body " + std::to_string(n) + "\r\n";
    // Pages are only counted: 1 + 1 + 14 lines run into the second page.
    EXPECT_EQ(Out(), expected + Lines({"foot 2"}));
}

// A stopped run leaves a file it makes anew as it was, with no temporary
// file beside it; a file appended to keeps what reached it.
TEST_F(Run, HookThatReturnsZeroStopsTheRun) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        WriteFile(dir / "out.txt", "old\r\n");
        bool footerCalled = false;
        {
            HookReport r(Path(Settings(66, 1, 5, 60) + kSections).c_str(),
                         (dir / "out.txt").c_str(), mode);
            HeadBodyFootHooks(r, 2);
            r.detail = [](HookReport&) { return 0; };
            r.footer = [&](HookReport&, int, int) { return footerCalled = true; };
            EXPECT_EQ(r.Run(), 0);
        }
        EXPECT_FALSE(footerCalled);
        EXPECT_EQ(Out(), mode == 0 ? "old\r\n" : "old\r\n" + Lines({"HEAD 1"}) + Blank(3));
        EXPECT_EQ(OtherFiles(dir.path(), {"r.fmt", "out.txt"}), std::vector<std::string>{});
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Run, FailedObjectReturnsAtOnce) {
    HookReport r((dir / "missing.fmt").c_str(), (dir / "out.txt").c_str(), 0);
    prompter.shown.clear();
    bool called = false;
    r.header = [&](HookReport&, int) { return called = true; };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(called);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Run, HeaderAboveTheFirstLineStopsSilently) {
    std::string text = FormatText({"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=3", "CHANGE_PAGE=12",
                                   "[PAPER]", "PAGE_SIZE=66", "HEADER_BEGIN=1", "DETAIL_BEGIN=5",
                                   "FOOTER_BEGIN=60", "[OPTION]", "PAUSE_BETWEEN_PAGES=0"});
    HookReport r(Path(text + kSections).c_str(), (dir / "out.txt").c_str(), 0);
    EXPECT_EQ(r.Run(), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Run, BodyAboveTheHeadersEndShowsPageSetupNotice) {
    HookReport r(Path(Settings(66, 1, 2, 60) + kSections).c_str(), (dir / "out.txt").c_str(), 0);
    r.header = [](HookReport& h, int) {
        h.KST_Begin("Head");
        h.KST_Commit();
        h.KST_Begin("Head");
        return h.KST_Commit();  // the header reaches line 3
    };
    EXPECT_EQ(r.Run(), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, Gbk("提示"));
    EXPECT_EQ(prompter.shown[0].text, Gbk("页面设置不对"));
    EXPECT_FALSE(prompter.shown[0].systemModal);
}

TEST_F(Run, BodyPastTheFooterWithoutFillerStopsSilently) {
    HookReport r(Path(Settings(66, 1, 5, 60) + kSections).c_str(), (dir / "out.txt").c_str(), 0);
    r.detail = [](HookReport& h) { return h.GotoLine(62); };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

// The filler section is committed with no values bound.
TEST_F(Run, FillerLineThatNeedsABoundValueEndsTheProcess) {
    std::string path = Path(Settings(66, 1, 5, 60) + kSections +
                            FormatText({"[填充行]", "V=%d", "LINES=1", "@(V)"}));
    auto run = [&] {
        StderrPrompter stderrPrompter;
        ScopedPrompter scope(stderrPrompter);
        HookReport r(path.c_str(), (dir / "out.txt").c_str(), 0);
        r.Run();
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255), "格式文件中有不可识别的公式");
}

std::vector<std::string> Records(PageSpool& spool) {
    std::vector<std::string> records;
    spool.Seek(0);
    char record[kSpoolRecordMax + 1];
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) records.push_back(record);
    return records;
}

TEST_F(Run, SpoolModeRecordsTheWholeJob) {
    // 10 lines a page, 7 body lines: two pages.  Preview off: the job goes
    // to graphics printing, here into a PDF file.
    const std::string pdf = "pdf:" + (dir / "r.pdf").string();
    HookReport r(Path(Settings(10, 1, 3, 9, {"DIRECT_TO_PRINTER=0", "PREVIEW=0"}) + kSections +
                      FormatText({"[填充行]", "LINES=1", "~"}))
                     .c_str(),
                 pdf.c_str());
    HeadBodyFootHooks(r, 7);
    ASSERT_EQ(r.Run(), 1);
    std::vector<std::string> expected = {"@PinterName=" + pdf,
                                         "@PageLen=10",
                                         "@FirstLineNum=1",
                                         "@FontFace=TmsRmn",
                                         "@FontHeight=167",
                                         "@FontWidth=83",
                                         "@LineHeight(inch/1000)=167",
                                         "@StartDoc",
                                         "@StartPage",
                                         "T,1,HEAD 1"};
    for (int n = 1; n <= 6; ++n)
        expected.push_back("T," + std::to_string(n + 2) + ",body " + std::to_string(n));
    for (const char* s : {"T,9,foot 1", "@EndPage", "@StartPage", "T,1,HEAD 2", "T,3,body 7"})
        expected.push_back(s);
    for (int line = 4; line <= 8; ++line) expected.push_back("T," + std::to_string(line) + ",~");
    for (const char* s : {"T,9,foot 2", "@EndPage", "@EndDoc"}) expected.push_back(s);
    EXPECT_EQ(Records(*I::spool(r)), expected);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

TEST_F(Run, HeaderSizesBeyondIntAreClampedNotOverflowed) {
    // 167 × 2147483647 overflows a 32-bit product; the records carry the
    // value clamped as the spool's readers clamp it.
    HookReport r(Path(Settings(10, 1, 3, 9,
                               {"DIRECT_TO_PRINTER=0", "PREVIEW=0", "[FONT]", "HEIGHT=2147483647",
                                "WIDTH=-2147483648"}))
                     .c_str(),
                 ("pdf:" + (dir / "r.pdf").string()).c_str());
    ASSERT_EQ(r.Run(), 1);
    std::vector<std::string> records = Records(*I::spool(r));
    ASSERT_GE(records.size(), 7u);
    EXPECT_EQ(records[4], "@FontHeight=2147483647");
    EXPECT_EQ(records[5], "@FontWidth=-2147483648");
    EXPECT_EQ(records[6], "@LineHeight(inch/1000)=167");
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

// SPOOL_LIMIT(pages): a report of as many pages as the bound runs; one of
// a page more fails with its message before anything is printed, and no
// bound (absent, 0, or text) lets any length through.
TEST_F(Run, SpoolLimitBoundsThePagesOfTheReport) {
    struct Case {
        const char* setting;  // nullptr: none
        int bodyLines;        // 6 a page
        int run;
        int pages;  // in the spool
        bool limitShown;
    };
    const Case cases[] = {
        {"SPOOL_LIMIT(pages)=3", 18, 1, 3, false},  // at the bound
        {"SPOOL_LIMIT(pages)=3", 12, 1, 2, false},  // below
        {"SPOOL_LIMIT(pages)=3", 19, 0, 3, true},   // one line onto a fourth page
        {"SPOOL_LIMIT(pages)=1", 7, 0, 1, true},       {"SPOOL_LIMIT(pages)=0", 60, 1, 10, false},
        {"SPOOL_LIMIT(pages)=many", 60, 1, 10, false}, {nullptr, 60, 1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "none") + " lines " +
                     std::to_string(c.bodyLines));
        prompter.shown.clear();
        std::initializer_list<std::string> none = {"DIRECT_TO_PRINTER=0", "PREVIEW=0"};
        std::initializer_list<std::string> bound = {"DIRECT_TO_PRINTER=0", "PREVIEW=0",
                                                    c.setting ? c.setting : ""};
        // A PDF stands for the printer: what is printed must not decide the run.
        const std::string pdf = "pdf:" + (dir / "limit.pdf").string();
        HookReport r(Path(Settings(10, 1, 3, 9, c.setting ? bound : none) + kSections).c_str(),
                     pdf.c_str());
        HeadBodyFootHooks(r, c.bodyLines);
        EXPECT_EQ(r.Run(), c.run);
        EXPECT_EQ(CountPages(*I::spool(r)), c.pages);
        char limit[sizeof spool_msg::kSpoolPageLimit + 16];
        std::snprintf(limit, sizeof limit, spool_msg::kSpoolPageLimit, I::spool(r)->PageLimit());
        int limitMessages = 0;
        for (const auto& m : prompter.shown) limitMessages += m.text == limit;
        EXPECT_EQ(limitMessages, c.limitShown ? 1 : 0);
        // A failed run stops at its message: no print job is asked for.
        if (c.limitShown) {
            EXPECT_EQ(prompter.shown.size(), 1u);
        }
        EXPECT_EQ(std::filesystem::exists(dir / "limit.pdf"), !c.limitShown);
        std::filesystem::remove(dir / "limit.pdf");
    }
}

// A spool whose file cannot grow (a file-size limit stands in for a full
// disk) fails the run with the folder and the reason, and prints nothing.
TEST_F(Run, ASpoolFileThatCannotGrowFailsTheRun) {
    const std::string wide(300, 'w');
    HookReport r(Path(Settings(66, 1, 3, 60, {"DIRECT_TO_PRINTER=0", "PREVIEW=0"}) +
                      FormatText({"[Wide]", "LINES=1", wide}))
                     .c_str(),
                 "kesta-raw");
    int committed = 0;
    r.header = [](HookReport&, int) { return 1; };
    r.footer = [](HookReport&, int, int) { return 1; };
    r.detail = [&committed](HookReport& h) {
        for (int i = 0; i < 40000; ++i) {  // 12 MB of records
            h.KST_Begin("Wide");
            if (!h.KST_Commit()) return 0;
            ++committed;
        }
        return 1;
    };
    int result;
    {
        FileSizeLimit limit(8 << 20);
        result = r.Run();
    }
    EXPECT_EQ(result, 0);
    // 4 MiB went from memory to the file, which took 8 MiB in all.
    EXPECT_GT(committed, 27000);
    EXPECT_LT(committed, 28000);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, msg::kErrorCaption);
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    char expected[512];
    std::snprintf(expected, sizeof expected, spool_msg::kSpoolTempFile, folder.c_str(),
                  "File too large");
    EXPECT_EQ(prompter.shown[0].text, expected);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

// Printing at once is the last step of the run: when it does not happen the
// run has not done its report, whatever the hooks did.
TEST_F(Run, PrintAtOnceThatFailsFailsTheRun) {
    const std::filesystem::path noDir = dir / "missing";
    struct Case {
        const char* name;
        std::string printer;
        int result;
        std::string caption;  // of the one message shown, if any
    } cases[] = {
        {"printed", "pdf:" + (dir / "ok.pdf").string(), 1, ""},
        {"not ready, cancelled", "kesta-no-such-printer", 0, msg::kErrorCaption},
        {"file not written", "pdf:" + (noDir / "r.pdf").string(), 0, "StartDoc"},
    };
    for (const Case& c : cases) {
        RecordingPrompter asked;  // answers the not-ready question with Cancel
        HookReport r(
            Path(Settings(10, 1, 3, 9, {"DIRECT_TO_PRINTER=0", "PREVIEW=0"}) + kSections).c_str(),
            c.printer.c_str());
        HeadBodyFootHooks(r, 3);
        EXPECT_EQ(r.Run(), c.result) << c.name;
        std::vector<std::string> captions;
        for (const auto& m : asked.shown) captions.push_back(m.caption);
        EXPECT_EQ(captions, c.caption.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.caption})
            << c.name;
    }
}

}  // namespace
}  // namespace kesta::test
