// SPDX-License-Identifier: Apache-2.0
// Line output in direct mode: the bytes that a real CUPS queue (the cups
// fixture's capture queue) receives from a run, compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "direct_report.h"
#include "report_text.h"

namespace kesta::test {
namespace {

using I = Internals;

// A direct-mode report on the raw capture queue, and the job it sent.
class DirectOutput : public DirectReportTest {
protected:
    // The one job the last run sent, titled "KESTA".
    std::string Job() { return NextJob(true); }
    // The messages shown, "caption: text" in UTF-8; errors are system-modal,
    // notices not.
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& m : prompter.shown) {
            texts.push_back(Utf8(m.caption) + ": " + Utf8(m.text));
            EXPECT_EQ(m.systemModal, m.caption == Gbk("错误")) << texts.back();
        }
        prompter.shown.clear();
        return texts;
    }
};

// A run with no lines of its own: header, body and footer on line 1, so the
// job holds the printer codes alone.
struct CodesCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> set;  // section.key, value
    std::vector<std::string> remove;                       // PRINTER_COMMANDS keys
    int result;
    std::string bytes;
    std::vector<std::string> shown;
};

TEST_F(DirectOutput, PrinterCodesOfARun) {
    const std::string paged = kStart + kLineHeight + PageSize(66) + kChange + kEnd;
    const CodesCase cases[] = {
        {"start, line height, page length, page change, end", {}, {}, 1, paged, {}},
        {"an empty field ends the sequence",
         {{"PRINTER_COMMANDS.PRINTER_START", "27,,65"}},
         {},
         1,
         "\x1b" + kLineHeight + PageSize(66) + kChange + kEnd,
         {}},
        {"line height from its key and the paper's tenths",
         {{"PRINTER_COMMANDS.SET_LINE_HEIGHT(DEFAULT/10)", "27,51"},
          {"PAPER.LINE_HEIGHT(DEFAULT/10)", "20"}},
         {},
         1,
         kStart +
             "\x1b"
             "3\x14" +
             PageSize(66) + kChange + kEnd,
         {}},
        // The appended 0 ends the sequence, as a page size of 0 does.
        {"line height 0",
         {{"PAPER.LINE_HEIGHT(DEFAULT/10)", "0"}},
         {},
         1,
         kStart +
             "\x1b"
             "A" +
             PageSize(66) + kChange + kEnd,
         {}},
        {"page size 0",
         {{"PAPER.PAGE_SIZE", "0"}, {"OPTION.IN_PAGES", "0"}},
         {},
         1,
         kStart + kLineHeight +
             "\x1b"
             "C" +
             kEnd,
         {}},
        {"codes keep their low byte",
         {{"PRINTER_COMMANDS.PRINTER_END", "300,268"}},
         {},
         1,
         kStart + kLineHeight + PageSize(66) + kChange + ",\x0c",
         {}},
        {"page size keeps its low byte",
         {{"PAPER.PAGE_SIZE", "300"}},
         {},
         1,
         kStart + kLineHeight + PageSize(44) + kChange + kEnd,
         {}},
        {"continuous output ends without a page change",
         {{"OPTION.IN_PAGES", "0"}},
         {},
         1,
         kStart + kLineHeight + PageSize(66) + kEnd,
         {}},
        {"32 codes are sent whole",
         {{"PRINTER_COMMANDS.PRINTER_START", Codes(32, "65")}},
         {},
         1,
         std::string(32, 'A') + kLineHeight + PageSize(66) + kChange + kEnd,
         {}},
        // Part of an escape sequence would leave the printer in an unknown state.
        {"33 codes count as a wrong command",
         {{"PRINTER_COMMANDS.PRINTER_START", Codes(33, "65")}},
         {},
         1,
         kLineHeight + PageSize(66) + kChange + kEnd,
         {"错误: 打印机初始化命令不对!"}},
        {"a value of 100 characters counts as a wrong command",
         {{"PRINTER_COMMANDS.PRINTER_END", "27," + std::string(95, '0') + "69"}},
         {},
         1,
         kStart + kLineHeight + PageSize(66) + kChange,
         {"错误: 打印机完毕命令不对!"}},
        {"missing start codes: the run goes on",
         {},
         {"PRINTER_START"},
         1,
         kLineHeight + PageSize(66) + kChange + kEnd,
         {"错误: 打印机初始化命令不对!"}},
        {"missing end codes: the run goes on",
         {},
         {"PRINTER_END"},
         1,
         kStart + kLineHeight + PageSize(66) + kChange,
         {"错误: 打印机完毕命令不对!"}},
        {"missing line height codes: 27,65 without a message",
         {},
         {"SET_LINE_HEIGHT(DEFAULT/10)"},
         1,
         paged,
         {}},
        // A stopped run's job is cancelled: none of what was sent prints.
        {"missing page size codes stop the run",
         {},
         {"SET_PAGE_SIZE"},
         0,
         "",
         {"错误: 格式文件中的设置打印纸命令不对!"}},
        {"missing page change codes stop the run",
         {},
         {"CHANGE_PAGE"},
         0,
         "",
         {"错误: 格式文件中的换页打印命令不对!"}},
    };
    for (const CodesCase& c : cases) {
        SCOPED_TRACE(c.name);
        format = FormatBuilder();
        format.Paper(66, 1, 1, 1)
            .Set("PRINTER_COMMANDS", "PRINTER_START", "27,64")
            .Set("PRINTER_COMMANDS", "PRINTER_END", "27,69")
            .Set("PRINTER_COMMANDS", "SET_PAGE_SIZE", "27,67");
        for (const auto& [key, value] : c.set) {
            std::size_t dot = key.find('.');
            format.Set(key.substr(0, dot), key.substr(dot + 1), value);
        }
        for (const std::string& key : c.remove) format.Remove("PRINTER_COMMANDS", key);
        HookReport& r = PrinterReport(kRawQueue);
        EXPECT_EQ(r.Run(), c.result);
        EXPECT_FALSE(I::printerOpen(r)) << "the queue stays open after the run";
        if (c.result == 1) {
            EXPECT_EQ(Job(), c.bytes);
        } else {
            EXPECT_EQ(JobFiles(kRawQueue).size(), before) << "a stopped run's job printed";
        }
        EXPECT_EQ(Shown(), c.shown);
    }
}

// A printer line holds 200 characters; a longer one fails without a message,
// and the job is cancelled with what was sent before it.
TEST_F(DirectOutput, PrinterLinesUpTo200Characters) {
    const std::string head = kStart + kLineHeight + PageSize(66);
    for (int length : {0, 1, 200, 201, 400}) {
        SCOPED_TRACE(length);
        const std::string line(static_cast<std::size_t>(length), 'x');
        format.Paper(66, 1, 1, 1).Set("OPTION", "IN_PAGES", "0");
        format.Client("L" + std::to_string(length), {line});
        HookReport& r = PrinterReport(kRawQueue);
        r.detail = [length](HookReport& h) {
            h.KST_Begin(("L" + std::to_string(length)).c_str());
            return h.KST_Commit();
        };
        bool fits = length <= 200;
        EXPECT_EQ(r.Run(), fits ? 1 : 0);
        EXPECT_EQ(r.GetCurrentLine(), fits ? 2 : 1);
        if (fits) {
            EXPECT_EQ(Job(), head + line + "\r\n" + kEnd);
        } else {
            EXPECT_EQ(JobFiles(kRawQueue).size(), before) << "the stopped run's job printed";
        }
        EXPECT_EQ(Shown(), std::vector<std::string>{});
    }
}

TEST_F(DirectOutput, GotoLineSendsEmptyLinesAndNeverMovesUp) {
    format.Paper(66, 1, 1, 1).Set("OPTION", "IN_PAGES", "0");
    format.Client("S", {"text"});
    HookReport& r = PrinterReport(kRawQueue);
    r.detail = [](HookReport& h) {
        EXPECT_EQ(h.GotoLine(1), 1);  // the current line: nothing sent
        EXPECT_EQ(h.GotoLine(4), 1);
        EXPECT_EQ(h.GotoLine(2), 0);
        EXPECT_EQ(h.GetCurrentLine(), 4);
        h.KST_Begin("S");
        EXPECT_EQ(h.KST_Commit(), 1);
        return h.GotoLine(6);
    };
    ASSERT_EQ(r.Run(), 1);
    EXPECT_EQ(Job(), kStart + kLineHeight + PageSize(66) + "\r\n\r\n\r\ntext\r\n\r\n" + kEnd);
    EXPECT_EQ(Shown(), std::vector<std::string>{});
}

// The print server goes away in the middle of a job: the write that finds
// it gone fails with the system's text under the caption "WritePrinter", and
// the run stops with that message and the one of the cancel that failed.
TEST_F(DirectOutput, FailedWriteShowsTheSystemsText) {
    CuttableRelay relay;
    ASSERT_FALSE(relay.Address().empty());
    ScopedCupsServer viaRelay(relay.Address());
    format.Paper(66, 1, 1, 1).Continuous();
    HookReport& r = PrinterReport(kRawQueue);
    int lines = 0;
    r.detail = [&](HookReport& h) {
        relay.Cut();
        int ok = 1;
        while (ok && lines < 1000000)
            if ((ok = h.GotoLine(h.GetCurrentLine() + 1))) ++lines;
        return ok;
    };
    bool footer = false;
    r.footer = [&footer](HookReport&, int, int) { return footer = true; };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_LT(lines, 1000000) << "no write failed";
    EXPECT_EQ(r.GetCurrentLine(), 1 + lines);
    EXPECT_FALSE(footer);
    EXPECT_FALSE(I::printerOpen(r));
    // The job cannot be cancelled through the cut relay either, and says so.
    ASSERT_EQ(prompter.shown.size(), 2u) << prompter.shown.back().caption;
    EXPECT_EQ(prompter.shown[0].caption, "WritePrinter");
    EXPECT_EQ(prompter.shown[0].text.rfind("cannot send data to kesta-raw: ", 0), 0u)
        << prompter.shown[0].text;
    EXPECT_FALSE(prompter.shown[0].systemModal);
    EXPECT_EQ(prompter.shown[1].caption, "SetJob");
    EXPECT_EQ(prompter.shown[1].text.rfind("cannot cancel job ", 0), 0u) << prompter.shown[1].text;
}

}  // namespace
}  // namespace kesta::test
