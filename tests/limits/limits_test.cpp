// SPDX-License-Identifier: Apache-2.0
// Every fixed buffer at its limit: inputs one below, at, one above and ten
// times the limit, under the sanitizer build, with the outcome the design
// defines (whole, cut, refused, or the documented fatal error).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KESTA.h"
#include "cups_test_server.h"
#include "format_file/format_file.h"
#include "report/line_output.h"
#include "report/report_fixture.h"
#include "spool/page_spool.h"

namespace kesta::test {
namespace {

using I = Internals;

// The four sizes tried for each limit.
std::vector<int> Around(int limit) { return {limit - 1, limit, limit + 1, limit * 10}; }

class Limits : public ReportTest {};

TEST_F(Limits, FormatFileOf30720Bytes) {
    for (int size : Around(kMaxFormatFileSize)) {
        SCOPED_TRACE(size);
        prompter.shown.clear();
        std::string text = "[S]\r\nLINES=1\r\n";
        text += std::string(static_cast<std::size_t>(size) - text.size(), 'x');
        WriteFile(dir / "f.fmt", text);
        FormatFile file((dir / "f.fmt").c_str());
        bool fits = size <= kMaxFormatFileSize;
        EXPECT_EQ(file.ErrorFlag(), fits ? 0 : 1);
        EXPECT_EQ(file.Size(), fits ? size : 0);
        EXPECT_EQ(file.GetLines("S"), fits ? 1 : 0);
        ASSERT_EQ(prompter.shown.size(), fits ? 0u : 1u);
        if (!fits) {
            EXPECT_EQ(Utf8(prompter.shown[0].text), "打印格式说明文件太长!");
        }
    }
}

TEST_F(Limits, TemplateLineOf9999Bytes) {
    // A longer line keeps its first 9,999 bytes, loses the next one, and the
    // rest becomes a line of its own.
    // Ten times the line would not fit the file: the longest line it holds.
    for (int size : {9998, 9999, 10000, kMaxFormatFileSize - 100}) {
        SCOPED_TRACE(size);
        std::string line(static_cast<std::size_t>(size), 'a');
        for (std::size_t i = 0; i < line.size(); i += 100)
            line[i] = static_cast<char>('0' + i / 100 % 10);
        WriteFile(dir / "f.fmt", "[S]\r\nLINES=2\r\n" + line + "\r\nnext\r\n");
        FormatFile file((dir / "f.fmt").c_str());
        std::vector<char> buffer(kLineBufferSize);
        ASSERT_EQ(file.GetNthLine("S", buffer.data(), 1, kLineBufferSize), 0);
        EXPECT_EQ(std::string(buffer.data()), line.substr(0, 9999));
        ASSERT_EQ(file.GetNthLine("S", buffer.data(), 2, kLineBufferSize), 0);
        EXPECT_EQ(std::string(buffer.data()), size <= 9999 ? "next" : line.substr(10000, 9999));
    }
}

TEST_F(Limits, LinesValueOf19Characters) {
    // The value is read into 20 bytes: a longer one is cut to 19 characters.
    for (int size : Around(19)) {
        SCOPED_TRACE(size);
        std::string value = std::string(static_cast<std::size_t>(size) - 1, '0') + "2";
        WriteFile(dir / "f.fmt", "[S]\r\nLINES=" + value + "\r\na\r\nb\r\n");
        FormatFile file((dir / "f.fmt").c_str());
        EXPECT_EQ(file.GetLines("S"), size <= 19 ? 2 : 0);
        EXPECT_EQ(file.ErrorFlag(), 0);
    }
}

TEST_F(Limits, PrinterNameOf99Bytes) {
    // Named in the format file or by the program, a printer name is kept
    // whole up to 99 bytes and refused beyond: a cut one prints elsewhere.
    for (bool inFile : {true, false}) {
        for (int size : Around(99)) {
            SCOPED_TRACE(std::to_string(size) + (inFile ? " in the file" : " by the program"));
            std::string name(static_cast<std::size_t>(size), 'q');
            format = FormatBuilder();
            format.SpoolMode();
            if (inFile) format.Set("OPTION", "PRINTER_NAME", name);
            prompter.shown.clear();
            HookReport& r = PrinterReport(inFile ? "LPT" : name.c_str());
            if (size > 99) {
                EXPECT_EQ(I::failed(r), 1);
                ASSERT_EQ(prompter.shown.size(), 1u);
                EXPECT_NE(prompter.shown[0].text.find("longer than 99 bytes"), std::string::npos);
                continue;
            }
            EXPECT_EQ(I::printerName(r), name);
            EXPECT_TRUE(prompter.shown.empty());
            // The spool's header record carries the whole name.
            r.detail = [](HookReport&) { return 1; };
            // No such printer: its not-ready question is cancelled.
            EXPECT_EQ(r.Run(), 0);
            char got[100];
            GetPrinterName(*I::spool(r), got);
            EXPECT_EQ(std::string(got), name);
        }
    }
}

TEST_F(Limits, SectionNameOf40Characters) {
    // KST_Begin keeps 40 characters: a longer name selects a section that is
    // not there, and the commit fails without output.
    for (int size : Around(40)) {
        SCOPED_TRACE(size);
        std::string name(static_cast<std::size_t>(size), 's');
        format = FormatBuilder();
        format.Client(name, {"line of " + std::to_string(size)});
        HookReport& r = FileReport();
        r.KST_Begin(name.c_str());
        EXPECT_EQ(r.KST_Commit(), size <= 40 ? 1 : 0);
        report.reset();
        EXPECT_EQ(Out(), size <= 40 ? "line of " + std::to_string(size) + "\r\n" : "");
    }
}

TEST_F(Limits, PlaceholderNameOf39Characters) {
    for (int size : {38, 39}) {
        SCOPED_TRACE(size);
        std::string name(static_cast<std::size_t>(size), 'n');
        format = FormatBuilder();
        format.Client("S", {"[@(" + name + ")]"}, {{name, "%d"}});
        HookReport& r = FileReport();
        r.KST_Begin("S");
        r.KST_Int(name.c_str()) = size;
        EXPECT_EQ(r.KST_Commit(), 1);
        report.reset();
        EXPECT_EQ(Out(), "[" + std::to_string(size) + "]\r\n");
    }
}

TEST_F(Limits, BoundValuesUpTo1000) {
    // The 1000th binding is the last one kept: a placeholder reaches it with
    // 999, 1000, 1001 or 10000 bindings made.
    for (int count : Around(1000)) {
        SCOPED_TRACE(count);
        format = FormatBuilder();
        format.Client("S", {"@(last)"}, {{"last", "%d"}});
        HookReport& r = FileReport();
        r.KST_Begin("S");
        for (int i = 1; i < 1000 && i < count; ++i) r.KST_Int("v") = i;
        r.KST_Int("last") = count;
        for (int i = 1000; i < count; ++i) r.KST_Int("w") = i;  // taken and dropped
        EXPECT_EQ(SectionAccess::current(r).valueCount, 1000 > count ? count : 1000);
        EXPECT_EQ(r.KST_Commit(), 1);
        report.reset();
        EXPECT_EQ(Out(), std::to_string(count) + "\r\n");
    }
}

using LimitsDeathTest = Limits;

TEST_F(LimitsDeathTest, NamesAndBindingsBeyondTheirLimitsAreUnknownFormulas) {
    for (int size : {40, 390}) {
        SCOPED_TRACE(size);
        std::string name(static_cast<std::size_t>(size), 'n');
        format = FormatBuilder();
        format.Client("S", {"@(" + name + ")"}, {{name, "%d"}});
        EXPECT_EXIT(
            {
                StderrPrompter quiet;
                ScopedPrompter scope(quiet);
                HookReport& r = FileReport();
                r.KST_Begin("S");
                r.KST_Int(name.c_str()) = 1;
                r.KST_Commit();
            },
            testing::ExitedWithCode(255), "格式文件中有不可识别的公式");
    }
    for (int count : {1001, 10000}) {
        SCOPED_TRACE(count);
        format = FormatBuilder();
        format.Client("S", {"@(late)"}, {{"late", "%d"}});
        EXPECT_EXIT(
            {
                StderrPrompter quiet;
                ScopedPrompter scope(quiet);
                HookReport& r = FileReport();
                r.KST_Begin("S");
                for (int i = 1; i < count; ++i) r.KST_Int("v") = i;
                r.KST_Int("late") = 1;
                r.KST_Commit();
            },
            testing::ExitedWithCode(255), "格式文件中有不可识别的公式");
    }
}

TEST_F(Limits, CodeValuesUpToTheirLimit) {
    // Code values are read whole up to kMaxCodeValue characters and
    // kMaxCodes codes; beyond either the key counts as wrong (its message),
    // since part of a sequence would leave the printer in an unknown state.
    struct Case {
        std::string value;
        bool accepted;
    };
    auto codes = [](int n) {
        std::string v;
        for (int i = 0; i < n; ++i) v += (i ? "," : "") + std::string("7");
        return v;
    };
    auto digits = [](int n) { return std::string(static_cast<std::size_t>(n) - 2, '0') + "27"; };
    const Case cases[] = {
        {digits(30), true},
        {digits(31), true},
        {digits(32), true},
        {digits(kMaxCodeValue), true},
        {digits(kMaxCodeValue + 1), false},
        {digits(310), false},
        {codes(kMaxCodes - 1), true},
        {codes(kMaxCodes), true},
        {codes(kMaxCodes + 1), false},
        {codes(kMaxCodes * 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        prompter.shown.clear();
        format.Set("PRINTER_COMMANDS", "SET_PAGE_SIZE", c.value);
        HookReport& r = SpoolReport();
        EXPECT_EQ(I::SetPageLen(r), c.accepted ? 1 : 0);
        ASSERT_EQ(prompter.shown.size(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            EXPECT_EQ(Utf8(prompter.shown[0].text), "格式文件中的设置打印纸命令不对!");
        }
    }
}

TEST_F(Limits, ParseByteCodesStaysInItsBuffer) {
    // Exactly the bytes the callers give it, on the heap, so one more is caught.
    for (int n : Around(kMaxCodes)) {
        SCOPED_TRACE(n);
        std::string value;
        for (int i = 0; i < n; ++i) value += (i ? "," : "") + std::to_string(i % 250 + 1);
        auto out = std::make_unique<char[]>(kMaxCodes + 2);
        ParseByteCodes(value.c_str(), out.get(), kMaxCodes + 2);
        EXPECT_EQ(std::strlen(out.get()), static_cast<std::size_t>(std::min(n, kMaxCodes + 1)));
    }
}

TEST_F(Limits, SpoolTextOf300Bytes) {
    for (int size : Around(300)) {
        SCOPED_TRACE(size);
        std::string line(static_cast<std::size_t>(size), 't');
        format = FormatBuilder();
        format.Client("S", {line});
        HookReport& r = SpoolReport();
        r.KST_Begin("S");
        ASSERT_EQ(r.KST_Commit(), 1);
        std::vector<std::string> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], "T,1," + line.substr(0, 300));
    }
}

TEST_F(Limits, SpoolRecordOf255Bytes) {
    for (int size : Around(255)) {
        SCOPED_TRACE(size);
        PageSpool spool(1 << 16);
        std::string record(static_cast<std::size_t>(size), 'r');
        ASSERT_EQ(spool.Append(record.c_str()), 0);
        ASSERT_EQ(spool.Append("behind"), 0);
        spool.Seek(0);
        auto out = std::make_unique<char[]>(kSpoolRecordMax + 1);
        ASSERT_EQ(spool.ReadNext(out.get(), kSpoolRecordMax), 0);
        EXPECT_EQ(std::string(out.get()), record.substr(0, 255));
        ASSERT_EQ(spool.ReadNext(out.get(), kSpoolRecordMax), 0);
        EXPECT_EQ(std::string(out.get()), "behind");
    }
}

TEST_F(Limits, SpoolPastItsOld2MiB) {
    // Records that bring the spool to one byte short of the 2 MiB it once
    // had, to them, beyond by one byte and to ten times: all are stored
    // (the large ones in the file), and read back whole behind each other.
    constexpr long long kOld = 2097152;
    for (long long wanted : {kOld - 1, kOld, kOld + 1, kOld * 10}) {
        SCOPED_TRACE(wanted);
        PageSpool spool;
        ASSERT_EQ(spool.Append("@StartPage"), 0);
        const std::int64_t used = spool.Used();
        std::string big(static_cast<std::size_t>(wanted - used - 1), 'b');  // + its zero byte
        big.back() = 'e';
        EXPECT_EQ(spool.Append(big.c_str()), 0);
        EXPECT_EQ(spool.Used(), wanted);
        EXPECT_EQ(spool.InFile(), static_cast<std::size_t>(wanted) > kSpoolMemoryThreshold);
        EXPECT_EQ(spool.Append("x"), 0);
        ASSERT_EQ(spool.Seek(used), 0);
        char out[kSpoolRecordMax + 1];
        ASSERT_EQ(spool.ReadNext(out, kSpoolRecordMax), 0);
        EXPECT_EQ(std::string(out), big.substr(0, kSpoolRecordMax));
        ASSERT_EQ(spool.ReadNext(out, kSpoolRecordMax), 0);
        EXPECT_STREQ(out, "x");
        EXPECT_EQ(spool.Position(), wanted + 2);
    }
}

TEST_F(Limits, RulesAndFontTextsOfOneLine) {
    // At most 199 rules and 99 font texts of a line reach the spool.
    struct Case {
        std::string placeholder;
        char kind;
        int limit;
    };
    for (const Case& c : {Case{"@(|,1)", '|', 199}, Case{"@(^,a,F,1,1,0)", '^', 99}}) {
        for (int n : Around(c.limit)) {
            SCOPED_TRACE(c.placeholder + " x" + std::to_string(n));
            std::string line;
            for (int i = 0; i < n; ++i) line += c.placeholder;
            if (line.size() > 9999) continue;  // beyond the template line's own limit
            format = FormatBuilder();
            format.Client("S", {line});
            HookReport& r = SpoolReport();
            r.KST_Begin("S");
            ASSERT_EQ(r.KST_Commit(), 1);
            int items = 0;
            for (const std::string& record : Records()) items += record[0] == c.kind;
            EXPECT_EQ(items, std::min(n, c.limit));
        }
    }
}

TEST_F(Limits, FontTextsTenTimesTheirLimit) {
    // 990 font texts need short placeholders to fit one template line; the
    // missing fields count as 0.
    std::string line;
    for (int i = 0; i < 990; ++i) line += "@(^,a)";
    format.Client("S", {line});
    HookReport& r = SpoolReport();
    r.KST_Begin("S");
    ASSERT_EQ(r.KST_Commit(), 1);
    int items = 0;
    for (const std::string& record : Records()) items += record[0] == '^';
    EXPECT_EQ(items, 99);
    EXPECT_EQ(Records().back(), "^,1,,0,0,0,0,a");
}

TEST_F(Limits, MoneyWordsIn65Bytes) {
    struct Case {
        double amount;
        std::size_t length;  // bytes before the terminator
    };
    const Case cases[] = {
        {999999999999.99, 58},    // twelve integer digits
        {9999999999999.99, 62},   // the longest positive result
        {-9999999999999.99, 64},  // with 退: the buffer's limit
        {-9999999999999.996, 0},  // rounds to 10^13: outside the range, empty
        {1e13, 0},
        {-1e14, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        auto out = std::make_unique<char[]>(65);
        convertPrint(c.amount, out.get());
        EXPECT_EQ(std::strlen(out.get()), c.length);
    }
}

TEST_F(Limits, DatesAtLeapDaysYearEndsAnd2038) {
    struct Case {
        std::time_t at;
        const char* expected;
    };
    const Case cases[] = {
        {951825600, "02/29/2000 12:00:00"},
        {1709251199, "02/29/2024 23:59:59"},
        {1735689599, "12/31/2024 23:59:59"},
        {1735689600, "01/01/2025 00:00:00"},
        {2147483647, "01/19/2038 03:14:07"},  // the last second of 32-bit time
        {2147483648, "01/19/2038 03:14:08"},
        {4107542400 - 1, "02/28/2100 23:59:59"},  // 2100 has no leap day
        {4107542400, "03/01/2100 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FixedClock clock(c.at);
        format = FormatBuilder();
        format.Client("S", {"@(PrintDate) @(printtime)"});
        HookReport& r = FileReport();
        r.KST_Begin("S");
        ASSERT_EQ(r.KST_Commit(), 1);
        report.reset();
        EXPECT_EQ(Out(), std::string(c.expected) + "\r\n");
    }
    // Local time, not UTC: in China's zone the year has already turned.
    FixedClock clock(1735660800);  // 2024-12-31 16:00:00 UTC
    setenv("TZ", "CST-8", 1);
    tzset();
    format = FormatBuilder();
    format.Client("S", {"@(PrintDate) @(PrintTime)"});
    HookReport& r = FileReport();
    r.KST_Begin("S");
    ASSERT_EQ(r.KST_Commit(), 1);
    report.reset();
    EXPECT_EQ(Out(), "01/01/2025 00:00:00\r\n");
}

TEST_F(Limits, LineNumbersAtTheEndOfInt) {
    // A page that ends at line INT_MAX: the page change fills it without an
    // overflow, and the next page starts again at its first line.
    format.Set("PRINTER_COMMANDS", "FIRST_LINE_NUMBER", "2147483645")
        .Paper(3, 2147483645, 2147483645, 2147483647);
    format.Client("B", {"a", "b", "c", "d"});
    HookReport& paged = FileReport();
    paged.detail = [](HookReport& h) {
        h.KST_Begin("B");
        return h.KST_Commit();
    };
    EXPECT_EQ(paged.Run(), 1);
    report.reset();
    EXPECT_EQ(Out(), "a\r\nb\r\n\r\nc\r\nd\r\n\r\n");

    // Continuous output on a page of INT_MAX lines: line INT_MAX is the last
    // one that can be counted, and the commit fails behind it.
    format.Set("PRINTER_COMMANDS", "FIRST_LINE_NUMBER", "2147483646")
        .Paper(2147483647, 2147483646, 2147483646, 2147483647)
        .Continuous();
    HookReport& continuous = FileReport();
    continuous.KST_Begin("B");
    EXPECT_EQ(continuous.KST_Commit(), 0);
    EXPECT_EQ(continuous.GetCurrentLine(), 2147483647);
    report.reset();
    EXPECT_EQ(Out(), "a\r\nb\r\n");
}

// Direct mode sends lines of at most 200 characters; a longer one fails the
// commit without a message.
TEST_F(Limits, DirectLineOf200Characters) {
    ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture is not running";
    for (int size : Around(200)) {
        SCOPED_TRACE(size);
        std::string line(static_cast<std::size_t>(size), 'd');
        format = FormatBuilder();
        format.Set("PRINTER_COMMANDS", "PRINTER_START", "27,64")
            .Set("PRINTER_COMMANDS", "PRINTER_END", "27,64")
            .Set("PRINTER_COMMANDS", "SET_PAGE_SIZE", "27,67")
            .Continuous();
        format.Client("S", {line});
        std::size_t before = JobFiles(kRawQueue).size();
        HookReport& r = PrinterReport(kRawQueue);
        int committed = -1;
        r.detail = [&committed](HookReport& h) {
            h.KST_Begin("S");
            committed = h.KST_Commit();
            return committed;
        };
        int result = r.Run();
        EXPECT_EQ(committed, size <= 200 ? 1 : 0);
        EXPECT_EQ(result, committed);
        EXPECT_TRUE(prompter.shown.empty());
        if (size > 200) {
            // The stopped run's job is cancelled.
            EXPECT_EQ(JobFiles(kRawQueue).size(), before);
            continue;
        }
        std::string job = WaitForNewJob(kRawQueue, before);
        ASSERT_FALSE(job.empty());
        EXPECT_NE(ReadFile(job).find(line + "\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace kesta::test
