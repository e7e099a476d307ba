// SPDX-License-Identifier: Apache-2.0
// Construction of a report object: the settings, their defaults and messages,
// the printer choice, the output file and copying.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "format_file/format_file.h"
#include "platform/output_file.h"
#include "report_access.h"
#include "spool/page_spool.h"
#include "test_support.h"

namespace kesta::test {
namespace {

using I = Internals;

// Expected texts are written in UTF-8 and go through Gbk before they are compared with what the
// prompter recorded.
const std::string kErrorCaption = Gbk("错误");

// The smallest file that constructs, with one line left out or replaced.
std::string Minimal(const std::string& omit = "", const std::string& extra = "") {
    // [OPTION] must stay the last section, because extra is appended straight after it. A bare
    // "PREVIEW=1" or "PRINTER_NAME=..." passed as extra therefore lands in [OPTION].
    std::initializer_list<std::string> lines = {
        "[PRINTER_COMMANDS]",   "FIRST_LINE_NUMBER=1", "[PAPER]",         "PAGE_SIZE=66",
        "HEADER_BEGIN=1",       "DETAIL_BEGIN=5",      "FOOTER_BEGIN=60", "[OPTION]",
        "PAUSE_BETWEEN_PAGES=0"};
    std::string text;
    // omit is matched as a prefix, so "PAGE_SIZE" drops "PAGE_SIZE=66". An empty omit would match
    // at position 0 of each line and leave no text at all, hence the separate test for it.
    for (const std::string& line : lines)
        if (omit.empty() || line.rfind(omit, 0) != 0) text += Gbk(line) + "\r\n";
    // extra is added unchanged, so the caller supplies the encoding and the line ends.
    return text + extra;
}

// GoogleTest builds a new fixture object for each test, so the folder and the recorded messages
// start out empty. Reports are locals of the test bodies and go before these members do, while the
// folder still exists.
class Construction : public ::testing::Test {
protected:
    // Each call overwrites the same report.fmt. Call sites take c_str() of the returned temporary,
    // which is valid until the constructor call ends.
    std::string Format(const std::string& text) {
        WriteFile(dir / "report.fmt", text);
        return (dir / "report.fmt").string();
    }
    TempDir dir;
    RecordingPrompter prompter;
};

// Minimal() holds just the required settings, so the values checked here are defaults, except the
// current line, which comes from FIRST_LINE_NUMBER=1, and the printer name, which comes from the
// client.
TEST_F(Construction, DefaultsWhenOptionalSettingsAreMissing) {
    HookReport r(Format(Minimal()).c_str(), "LPT");
    EXPECT_EQ(I::failed(r), 0);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(I::directToPrinter(r), 1);
    EXPECT_EQ(I::preview(r), 0);
    EXPECT_EQ(I::inPages(r), 1);
    EXPECT_EQ(I::fontFace(r), "TmsRmn");
    EXPECT_EQ(I::fontHeight(r), 10);
    EXPECT_EQ(I::fontWidth(r), 5);
    // The unit is a thousandth of an inch, as the key DEFAULT_LINE_HEIGHT(inch/1000) says, so 167
    // is about a sixth of an inch.
    EXPECT_EQ(I::defaultLineHeight(r), 167);
    EXPECT_EQ(I::lineHeightTenths(r), 10);
    EXPECT_EQ(I::currentLine(r), 1);
    EXPECT_EQ(I::pageNumber(r), 1);
    EXPECT_EQ(I::spool(r), nullptr);
    EXPECT_EQ(I::printerName(r), "LPT");
}

// The optional values differ from the defaults asserted in the test above (180 against 167, 12
// against 10, 8 against 10), so a setting that was skipped shows up as its default.
TEST_F(Construction, ReadsEverySetting) {
    std::string extra =
        FormatText({"[PRINTER_COMMANDS]", "DEFAULT_LINE_HEIGHT(inch/1000)=180", "[PAPER]",
                    "LINE_HEIGHT(DEFAULT/10)=12", "[OPTION]", "DIRECT_TO_PRINTER=0", "PREVIEW=1",
                    "IN_PAGES=0", "[FONT]", "FACE=Courier New Bold Italic", "HEIGHT=8", "WIDTH=4"});
    // The settings sections above are the second of their names and are
    // never searched; put them first instead.
    std::string text = FormatText({"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=2",
                                   "DEFAULT_LINE_HEIGHT(inch/1000)=180", "[PAPER]", "PAGE_SIZE=40",
                                   "LINE_HEIGHT(DEFAULT/10)=12", "HEADER_BEGIN=3", "DETAIL_BEGIN=6",
                                   "FOOTER_BEGIN=38", "[OPTION]", "PAUSE_BETWEEN_PAGES=1",
                                   "DIRECT_TO_PRINTER=0", "PREVIEW=1", "IN_PAGES=0", "[FONT]",
                                   "FACE=Courier New Bold Italic", "HEIGHT=8", "WIDTH=4"}) +
                       extra;
    HookReport r(Format(text).c_str(), "LPT");
    ASSERT_EQ(I::failed(r), 0);
    EXPECT_EQ(I::firstLineNumber(r), 2);
    // The current line starts at FIRST_LINE_NUMBER, not at a fixed 1.
    EXPECT_EQ(I::currentLine(r), 2);
    EXPECT_EQ(I::pageSize(r), 40);
    EXPECT_EQ(I::defaultLineHeight(r), 180);
    EXPECT_EQ(I::lineHeightTenths(r), 12);
    EXPECT_EQ(I::headerBegin(r), 3);
    EXPECT_EQ(I::detailBegin(r), 6);
    EXPECT_EQ(I::footerBegin(r), 38);
    EXPECT_EQ(I::pauseBetweenPages(r), 1);
    EXPECT_EQ(I::directToPrinter(r), 0);
    EXPECT_EQ(I::preview(r), 1);
    EXPECT_EQ(I::inPages(r), 0);
    EXPECT_EQ(I::fontFace(r), "Courier New Bol");  // the first 15 bytes
    EXPECT_EQ(I::fontHeight(r), 8);
    EXPECT_EQ(I::fontWidth(r), 4);
    // With DIRECT_TO_PRINTER=0 the report has a spool, where the direct report above has none. The
    // ASSERT ends the test before a null spool is dereferenced below.
    ASSERT_NE(I::spool(r), nullptr);
    EXPECT_EQ(I::spool(r)->Capacity(), kSpoolUnbounded);
    EXPECT_EQ(I::spool(r)->PageLimit(), 0);
    EXPECT_EQ(I::spool(r)->Used(), 0);
}

// One required setting to leave out and what must follow. Settings are read in order and reading
// ends at the first gap: without PAGE_SIZE, HEADER_BEGIN=1 is not reached and headerBegin stays 0,
// while without DETAIL_BEGIN it has already been read and is 1.
struct Required {
    const char* omit;
    const char* message;  // UTF-8
    int headerBegin;      // shows whether later settings were read
};

// Construction already derives from ::testing::Test, so only the parameter interface is added;
// TEST_P needs both.
class RequiredSetting : public Construction, public ::testing::WithParamInterface<Required> {};

TEST_P(RequiredSetting, MissingFailsWithItsMessageOnceAndStopsReading) {
    const Required& c = GetParam();
    HookReport r(Format(Minimal(c.omit)).c_str(), "LPT");
    EXPECT_EQ(I::failed(r), 1);
    // Exactly one message shows that reading ended at the gap. The ASSERT also guards the indexing
    // below.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, kErrorCaption);
    EXPECT_EQ(prompter.shown[0].text, Gbk(c.message));
    EXPECT_TRUE(prompter.shown[0].systemModal);
    EXPECT_EQ(I::headerBegin(r), c.headerBegin);
    EXPECT_EQ(I::spool(r), nullptr);

    // A failed object stays failed and says nothing more.
    prompter.shown.clear();
    // The list was cleared just before, so a message found below could come only from these two
    // calls.
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(r.GotoLine(10), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

// The lambda turns the omitted key into the test name, which must be unique and made of letters,
// digits and underscores. The four paper settings share one message, so the name tells which of
// them failed.
INSTANTIATE_TEST_SUITE_P(
    Settings, RequiredSetting,
    ::testing::Values(Required{"FIRST_LINE_NUMBER", "格式文件中起始行号的设置不对!", 0},
                      Required{"PAGE_SIZE", "格式文件中纸的设置不对!", 0},
                      Required{"HEADER_BEGIN", "格式文件中纸的设置不对!", 0},
                      Required{"DETAIL_BEGIN", "格式文件中纸的设置不对!", 1},
                      Required{"FOOTER_BEGIN", "格式文件中纸的设置不对!", 1},
                      Required{"PAUSE_BETWEEN_PAGES", "格式文件中选项的设置不对!", 1}),
    [](const auto& info) { return std::string(info.param.omit); });

// The file was never written, so loading fails. A single message means the constructor does not go
// on to complain about the required settings too.
TEST_F(Construction, UnloadableFileFailsWithTheLoadersMessageOnly) {
    HookReport r((dir / "missing.fmt").c_str(), "LPT");
    EXPECT_EQ(I::failed(r), 1);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, Gbk("无法打开打印格式说明文件!"));
}

// Names are UTF-8 here. The test converts the file entry and the expected name, while client is
// passed as it stands.
struct PrinterChoice {
    const char* name;
    const char* fileEntry;  // null: no PRINTER_NAME line
    const char* client;     // null: none passed
    const char* expected;
};

class PrinterNameChoice : public Construction,
                          public ::testing::WithParamInterface<PrinterChoice> {};

// The name in the format file wins over the client's, which is used when the file has no
// PRINTER_NAME line.
TEST_P(PrinterNameChoice, FormatFileThenClient) {
    const PrinterChoice& c = GetParam();
    std::string extra = c.fileEntry ? Gbk(std::string("PRINTER_NAME=") + c.fileEntry) + "\r\n" : "";
    HookReport r(Format(Minimal("", extra)).c_str(), c.client);
    EXPECT_EQ(I::failed(r), 0);
    EXPECT_EQ(I::printerName(r), Gbk(c.expected));
}

// The last row differs from the plain "缺省", which asks for the default printer, by its leading
// blank alone. With the blank it is taken as an ordinary name and stored unchanged.
INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterNameChoice,
    ::testing::Values(PrinterChoice{"FileWins", "LPT", "client", "LPT"},
                      PrinterChoice{"ClientWithoutEntry", nullptr, "client", "client"},
                      PrinterChoice{"FileWithoutClient", "票据打印机", nullptr, "票据打印机"},
                      // A blank after "=" belongs to the name.
                      PrinterChoice{"BlankIsPartOfName", " 缺省", "client", " 缺省"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name of 150 bytes is not cut to 99: the report fails and its printer name stays empty, so
// output cannot go to a printer with a similar, shorter name.
TEST_F(Construction, ClientPrinterNameOver99BytesIsRefused) {
    std::string longName(150, 'P');
    HookReport r(Format(Minimal()).c_str(), longName.c_str());
    EXPECT_EQ(I::failed(r), 1);
    EXPECT_EQ(I::printerName(r), "");
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(Utf8(prompter.shown[0].text),
              "the printer name given by the program is longer than 99 bytes; it is not used");
}

// Without a reachable print server there is no default printer: the object
// fails without a message, whether "缺省" asked for it or nothing was named.
TEST_F(Construction, NoDefaultPrinterFailsSilently) {
    // libcups also takes a default destination from LPDEST and PRINTER, so both must be unset, or
    // the tester's own environment could supply a printer.
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    {
        HookReport r(Format(Minimal()).c_str(), nullptr);
        EXPECT_EQ(I::failed(r), 1);
    }
    {
        // The file's "缺省" wins over "client" here as well: when no default is found, the client's
        // name is not used as a fallback.
        HookReport r(Format(Minimal("", Gbk("PRINTER_NAME=缺省\r\n"))).c_str(), "client");
        EXPECT_EQ(I::failed(r), 1);
    }
    EXPECT_TRUE(prompter.shown.empty());
    unsetenv("CUPS_SERVER");
}

// The three-argument constructor writes to a file: its second argument is a path, not a printer,
// so printerName stays empty. The two extra lines fall in [OPTION] and would otherwise turn direct
// output off and preview on.
TEST_F(Construction, FileModeIgnoresTheFilesModeAndPreview) {
    std::string text = Minimal("", FormatText({"DIRECT_TO_PRINTER=0", "PREVIEW=1"}));
    HookReport r(Format(text).c_str(), (dir / "out.txt").c_str(), 0);
    EXPECT_EQ(I::failed(r), 0);
    EXPECT_EQ(I::directToPrinter(r), 1);
    EXPECT_EQ(I::preview(r), 0);
    EXPECT_EQ(I::toFile(r), 1);
    EXPECT_EQ(I::printerName(r), "");
}

TEST_F(Construction, Mode0CreatesOrEmpties) {
    WriteFile(dir / "out.txt", "old contents");
    {
        HookReport r(Format(Minimal()).c_str(), (dir / "out.txt").c_str(), 0);
        EXPECT_EQ(I::failed(r), 0);
        EXPECT_EQ(r.GotoLine(2), 1);
    }
    EXPECT_EQ(ReadFile(dir / "out.txt"), "\r\n");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Construction, Mode1AppendsToAnExistingFile) {
    WriteFile(dir / "out.txt", "old\r\n");
    {
        HookReport r(Format(Minimal()).c_str(), (dir / "out.txt").c_str(), 1);
        EXPECT_EQ(I::failed(r), 0);
        EXPECT_EQ(r.GotoLine(3), 1);
    }
    EXPECT_EQ(ReadFile(dir / "out.txt"), "old\r\n\r\n\r\n");
    EXPECT_TRUE(prompter.shown.empty());
}

// Yes creates the file after one question. No gives two messages, the question and then the
// refusal, and leaves no file behind.
TEST_F(Construction, Mode1OnAMissingFileAsksWhetherToCreate) {
    prompter.answers = {Answer::Yes};
    {
        HookReport r(Format(Minimal()).c_str(), (dir / "new.txt").c_str(), 1);
        EXPECT_EQ(I::failed(r), 0);
        EXPECT_EQ(r.GotoLine(2), 1);
    }
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, kErrorCaption);
    EXPECT_EQ(prompter.shown[0].text, Gbk("不能打开输出文件，是否创建？"));
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(ReadFile(dir / "new.txt"), "\r\n");

    // The same prompter serves both halves, so the first half's question must be cleared for the
    // count of 2 to hold.
    prompter.shown.clear();
    prompter.answers = {Answer::No};
    HookReport r(Format(Minimal()).c_str(), (dir / "other.txt").c_str(), 1);
    EXPECT_EQ(I::failed(r), 1);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text, Gbk("不能创建输出文件！"));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
}

struct OpenFailure {
    const char* name;
    const char* path;  // relative to the temp dir
    int mode;
    const char* message;
};

class OutputFileFailure : public Construction, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OutputFileFailure, ShowsItsMessage) {
    const OpenFailure& c = GetParam();
    // In the Mode1YesNoFolder case the question about creating the file is answered Yes, and
    // creation then fails for want of the folder. That is why the checks below look at the last
    // message, not the first.
    prompter.fallback = Answer::Yes;
    HookReport r(Format(Minimal()).c_str(), (dir / c.path).c_str(), c.mode);
    EXPECT_EQ(I::failed(r), 1);
    // toFile becomes 1 only once the file is open, as FileModeIgnoresTheFilesModeAndPreview shows
    // for success.
    EXPECT_EQ(I::toFile(r), 0);
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.back().caption, kErrorCaption);
    EXPECT_EQ(prompter.shown.back().text, Gbk(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputFileFailure,
    ::testing::Values(OpenFailure{"Mode2", "out.txt", 2, "输出文件打开方式不对！"},
                      OpenFailure{"ModeNegative", "out.txt", -1, "输出文件打开方式不对！"},
                      OpenFailure{"Mode0NoFolder", "no/such/out.txt", 0, "不能创建输出文件！"},
                      OpenFailure{"Mode1YesNoFolder", "no/such/out.txt", 1, "不能创建输出文件！"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that cannot be positioned (a pipe) is refused in append mode.
TEST_F(Construction, Mode1OnAnUnseekableFileFails) {
    std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open a reader so that opening for writing does not block.
    FILE* reader = std::fopen(fifo.c_str(), "r+");
    ASSERT_NE(reader, nullptr);
    // The pipe exists, so append mode has no reason to ask about creating it. Opening succeeds and
    // moving to the end fails, as pipes cannot seek.
    HookReport r(Format(Minimal()).c_str(), fifo.c_str(), 1);
    // Closed before the checks, because a failing ASSERT returns from the test at once.
    std::fclose(reader);
    EXPECT_EQ(I::failed(r), 1);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, Gbk("输出文件移位出错！"));
}

// The original is on the heap so that it can be destroyed while its copy lives on.
TEST_F(Construction, CopiesShareTheFileAndReleaseItOnce) {
    auto* original = new HookReport(Format(Minimal()).c_str(), (dir / "out.txt").c_str(), 0);
    HookReport copy(*original);
    EXPECT_EQ(I::formatFile(copy), I::formatFile(*original));
    EXPECT_EQ(I::outFile(copy), I::outFile(*original));
    delete original;
    // The copy still writes to the shared file after the original is gone.
    EXPECT_EQ(copy.GotoLine(2), 1);
    HookReport assigned(Format(Minimal()).c_str(), "LPT");
    assigned = copy;
    EXPECT_EQ(I::outFile(assigned), I::outFile(copy));
    EXPECT_EQ(I::currentLine(assigned), 2);
    EXPECT_EQ(assigned.GotoLine(3), 1);
    ASSERT_TRUE(I::outFile(assigned)->Flush());  // lines are buffered
    // out.txt is made when the last object goes; what goes there so far:
    std::string fd = std::to_string(I::outFile(assigned)->Descriptor());
    // Opening the /proc/self/fd entry reaches the file through its descriptor, whatever its name
    // is at this point, and reads from the start without moving the report's own write position.
    EXPECT_EQ(ReadFile("/proc/self/fd/" + fd), "\r\n\r\n");
}

// Leaving out PAUSE_BETWEEN_PAGES makes the settings fail after the file itself has loaded.
// Section sizes come from the loaded file, so they are still answered; an unknown section gives 0.
TEST_F(Construction, GetSectionLinesIgnoresFailure) {
    std::string text = Minimal("PAUSE_BETWEEN_PAGES", FormatText({"[Detail]", "LINES=3"}));
    HookReport r(Format(text).c_str(), "LPT");
    ASSERT_EQ(I::failed(r), 1);
    char detail[] = "Detail";
    char missing[] = "Missing";
    EXPECT_EQ(r.GetSectionLines(detail), 3);
    EXPECT_EQ(r.GetSectionLines(missing), 0);
}

}  // namespace
}  // namespace kesta::test
