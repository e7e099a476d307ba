// Line output in file and spool mode, byte codes and page changes.  The bytes
// a printer queue receives are checked against a real CUPS server in
// direct_output_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/output_file.h"
#include "report/line_output.h"
#include "report_access.h"
#include "spool/page_spool.h"
#include "test_support.h"

namespace kesta::test {
namespace {

using I = Internals;

std::string Format(const std::string& commands, const std::string& option = "", int firstLine = 1) {
    return FormatText({"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=" + std::to_string(firstLine)}) +
           commands +
           FormatText({"[PAPER]", "PAGE_SIZE=66", "HEADER_BEGIN=1", "DETAIL_BEGIN=5",
                       "FOOTER_BEGIN=60", "[OPTION]"}) +
           (option.empty() ? FormatText({"PAUSE_BETWEEN_PAGES=0"}) : option);
}

class LineOutput : public ::testing::Test {
protected:
    std::string Path(const std::string& text) {
        WriteFile(dir / "r.fmt", text);
        return (dir / "r.fmt").string();
    }
    // What the report wrote so far, once the buffered lines are out (the
    // file takes the name out.txt only when the report is done).
    std::string Out(FormatPrn& r) {
        I::outFile(r)->Flush();
        return ReadFile("/proc/self/fd/" + std::to_string(I::outFile(r)->Descriptor()));
    }
    TempDir dir;
    RecordingPrompter prompter;
};

struct CodesCase {
    const char* codes;
    std::string bytes;
};

TEST(ParseByteCodes, Table) {
    const CodesCase cases[] = {
        {"27,65", "\x1b\x41"},
        {"27,,65", "\x1b"},  // an empty field ends the sequence
        {"", ""},
        {"300", "\x2c"},  // low byte
        {"-1", "\xff"},
        {" 27, 64", "\x1b\x40"},
        {"27,x", "\x1b"},
        {"99999999999,65", std::string("\xff\x41", 2)},  // 11 digits, no overflow
        {"255,1,2,3", "\xff\x01\x02\x03"},
    };
    for (const CodesCase& c : cases) {
        char out[kMaxCodes + 2];
        ParseByteCodes(c.codes, out, sizeof out);
        EXPECT_EQ(std::string(out), c.bytes) << c.codes;
    }
}

TEST(ParseByteCodes, StaysInsideItsBuffer) {
    std::string many;
    for (int i = 0; i < 100; ++i) many += "65,";
    char out[6];
    ParseByteCodes(many.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "AAAAA");
}

TEST_F(LineOutput, GotoLineInFileModeWritesEmptyLines) {
    HookReport r(Path(Format("")).c_str(), (dir / "out.txt").c_str(), 0);
    EXPECT_EQ(r.GotoLine(1), 1);  // the current line: nothing written
    EXPECT_EQ(Out(r), "");
    EXPECT_EQ(r.GotoLine(4), 1);
    EXPECT_EQ(r.GetCurrentLine(), 4);
    EXPECT_EQ(r.GotoLine(3), 0);  // never up
    EXPECT_EQ(r.GetCurrentLine(), 4);
    EXPECT_EQ(Out(r), "\r\n\r\n\r\n");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(LineOutput, GotoLineInSpoolModeOnlyCounts) {
    HookReport r(
        Path(Format("", FormatText({"PAUSE_BETWEEN_PAGES=0", "DIRECT_TO_PRINTER=0"}))).c_str(),
        "LPT");
    ASSERT_NE(I::spool(r), nullptr);
    EXPECT_EQ(r.GotoLine(10), 1);
    EXPECT_EQ(r.GetCurrentLine(), 10);
    EXPECT_EQ(I::spool(r)->Used(), 0);
}

TEST_F(LineOutput, ChangePageInFileModeFillsThePage) {
    HookReport r(Path(Format(FormatText({"CHANGE_PAGE=12"}))).c_str(), (dir / "out.txt").c_str(),
                 0);
    I::currentLine(r) = 60;
    EXPECT_EQ(I::ChangePage(r), 1);
    EXPECT_EQ(Out(r).size(), 7u * 2);  // 66 + 1 - 60 empty lines, no codes
    EXPECT_EQ(I::pageNumber(r), 2);
    EXPECT_EQ(I::currentLine(r), 60);  // the caller resets it
}

TEST_F(LineOutput, ChangePageNeedsItsCodesInEveryMode) {
    HookReport file(Path(Format("")).c_str(), (dir / "out.txt").c_str(), 0);
    EXPECT_EQ(I::ChangePage(file), 0);
    HookReport spool(
        Path(Format("", FormatText({"PAUSE_BETWEEN_PAGES=0", "DIRECT_TO_PRINTER=0"}))).c_str(),
        "LPT");
    EXPECT_EQ(I::ChangePage(spool), 0);
    EXPECT_EQ(I::pageNumber(spool), 1);
    ASSERT_EQ(prompter.shown.size(), 2u);
    for (const auto& shown : prompter.shown) {
        EXPECT_EQ(shown.caption, Gbk("错误"));
        EXPECT_EQ(shown.text, Gbk("格式文件中的换页打印命令不对!"));
        EXPECT_TRUE(shown.systemModal);
    }
}

TEST_F(LineOutput, ChangePageAsksForPaperWhenPausing) {
    HookReport r(Path(Format(FormatText({"CHANGE_PAGE=12"}),
                             FormatText({"PAUSE_BETWEEN_PAGES=1", "DIRECT_TO_PRINTER=0"})))
                     .c_str(),
                 "LPT");
    EXPECT_EQ(I::ChangePage(r), 1);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, Gbk("提示"));
    EXPECT_EQ(prompter.shown[0].text, Gbk("请装好打印纸后,按[确定]按钮..."));
    EXPECT_FALSE(prompter.shown[0].systemModal);
    EXPECT_EQ(I::pageNumber(r), 2);
}

// Outside direct mode the code keys are still read, with their messages,
// but nothing is sent.
TEST_F(LineOutput, PrinterCommandsOutsideDirectMode) {
    HookReport r(
        Path(Format("", FormatText({"PAUSE_BETWEEN_PAGES=0", "DIRECT_TO_PRINTER=2"}))).c_str(),
        "LPT");
    EXPECT_EQ(I::StartPrinter(r), 1);
    EXPECT_EQ(I::EndPrinter(r), 1);
    EXPECT_EQ(I::SetLineHeight(r), 1);
    EXPECT_EQ(I::SetPageLen(r), 0);
    std::vector<std::string> texts;
    for (const auto& shown : prompter.shown) texts.push_back(Utf8(shown.text));
    EXPECT_EQ(texts, (std::vector<std::string>{"打印机初始化命令不对!", "打印机完毕命令不对!",
                                               "格式文件中的设置打印纸命令不对!"}));
}

// A code value too long for the printer's sequence counts as a wrong
// command, not as a cut one.
TEST_F(LineOutput, OverlongCodeValuesCountAsWrong) {
    std::string codes(kMaxCodeValue + 1, '1');
    std::string many;
    for (int i = 0; i <= kMaxCodes; ++i) many += i ? ",1" : "1";
    HookReport r(Path(Format(FormatText({"SET_PAGE_SIZE=" + codes, "CHANGE_PAGE=" + many}),
                             FormatText({"PAUSE_BETWEEN_PAGES=0", "DIRECT_TO_PRINTER=2"})))
                     .c_str(),
                 "LPT");
    EXPECT_EQ(I::SetPageLen(r), 0);
    EXPECT_EQ(I::ChangePage(r), 0);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, Gbk("格式文件中的设置打印纸命令不对!"));
    EXPECT_EQ(prompter.shown[1].text, Gbk("格式文件中的换页打印命令不对!"));
}

// Lines are buffered: a full disk fails the write that empties the buffer,
// and every write after it.
TEST_F(LineOutput, WriteFileLineFailsOnAFullDisk) {
    std::unique_ptr<OutputFile> full(OutputFile::Create("/dev/full"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(WriteFileLine("text", full.get(), 1), 1);
    EXPECT_FALSE(full->Flush());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(WriteFileLine("text", full.get(), 1), 0);
    EXPECT_EQ(WriteFileLine("", full.get(), 1), 0);
    EXPECT_EQ(WriteFileLine("", full.get(), 0), 1);  // nothing to write

    HookReport r(Path(Format("")).c_str(), "/dev/full", 0);
    ASSERT_EQ(I::failed(r), 0);
    int line = 2;
    while (line < 100000 && r.GotoLine(line)) ++line;  // until the buffer goes out
    EXPECT_LT(line, 100000);
    EXPECT_EQ(r.GetCurrentLine(), line - 1);
}

TEST_F(LineOutput, ShowSystemErrorCaptionsTheOperation) {
    errno = ENOSPC;
    ShowSystemError("WritePrinter");
    ShowSystemError("StartDocPrinter", "client-error-not-found");
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].caption, "WritePrinter");
    EXPECT_EQ(prompter.shown[0].text, std::strerror(ENOSPC));
    EXPECT_EQ(prompter.shown[1].caption, "StartDocPrinter");
    EXPECT_EQ(prompter.shown[1].text, "client-error-not-found");
}

}  // namespace
}  // namespace kesta::test
