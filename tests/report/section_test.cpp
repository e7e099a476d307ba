// SPDX-License-Identifier: Apache-2.0
// Section rendering: placeholders and value formats, the three outputs, page
// breaks and counted pages, and the limits that must never overrun a buffer.
#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "report/decimal_value.h"
#include "report/strings.h"
#include "report_fixture.h"
#include "report_text.h"

namespace kesta::test {
namespace {

using I = Internals;
using Bind = std::function<void(HookReport&)>;
using RecordList = std::vector<std::string>;

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

class SectionTest : public ReportTest {
protected:
    // Commits section S in file mode and returns the file.
    std::string CommitToFile(const Bind& bind) {
        HookReport& r = FileReport();
        r.KST_Begin("S");
        if (bind) bind(r);
        EXPECT_EQ(r.KST_Commit(), 1);
        report.reset();  // closes the file
        return Out();
    }
};

// ---------------------------------------------------------------------------
// Placeholders of every kind, as file mode writes them.

struct ExpandCase {
    const char* what;
    std::vector<std::string> lines;
    FormatBuilder::Formats formats;
    Bind bind;
    std::string file;
};

TEST_F(SectionTest, PlaceholdersInFileMode) {
    std::tm at{};
    at.tm_year = 2024 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 4;
    at.tm_hour = 5;
    at.tm_min = 6;
    at.tm_sec = 7;
    FixedClock clock(timegm(&at));

    const ExpandCase cases[] = {
        {"a value and a rule",
         {"Total: @(SUM) @(-,1,5)"},
         {{"SUM", "%8.2f"}},
         [](HookReport& r) { r.KST_Double("SUM") = 1234.5; },
         Lines({"Total: " + std::string(" 1234.50") + " " + Blanks(5)})},
        {"built-in names ignore case; a bound pagenumber is never reached",
         {"<@(PAGENUMBER)|@(pagenumber)|@(PageNumber)>"},
         {{"pagenumber", "%d"}},
         [](HookReport& r) { r.KST_Int("pagenumber") = 7; },
         Lines({"< 1| 1| 1>"})},
        {"date and time from the clock",
         {"@(PrintDate) @(PRINTTIME) @(printdate)"},
         {},
         nullptr,
         Lines({"03/04/2024 05:06:07 03/04/2024"})},
        {"the first of two bindings of one name",
         {"@(N)"},
         {{"N", "%d"}},
         [](HookReport& r) {
             r.KST_Int("N") = 1;
             r.KST_Int("N") = 2;
         },
         Lines({"1"})},
        {"rules: '-' leaves its length in blanks, '=' and '|' nothing",
         {"a@(-,2,3)b@(=,1,1,4)c@(|,2)d@(-)e@(-,1,-4)f@(-,1,)g"},
         {},
         nullptr,
         Lines({"a   bcdefg"})},
        {"font texts leave nothing, their braced values are still formatted",
         {"x@(^,Hello,Arial,10,5,0)y@(^,{N},Arial,10,5,0)z"},
         {{"N", "%d"}},
         [](HookReport& r) { r.KST_Int("N") = 1; },
         Lines({"xyz"})},
        {"only '@(' counts; text from the first '@' to '(' goes with it",
         {"a@xyz(N)b", "a@x @(N)b"},
         {{"N", "%d"}},
         [](HookReport& r) { r.KST_Int("N") = 7; },
         Lines({"a@xyz(N)b", "a7b"})},
        {"a value that holds '@(' is not expanded again",
         {"@(A) @(B)"},
         {{"A", "%-5s"}, {"B", "%d"}},
         [](HookReport& r) {
             r.KST_String("A") = "a@(B)";
             r.KST_Int("B") = 9;
         },
         Lines({"a@(B) 9"})},
        {"an unclosed placeholder stays as text",
         {"@(N) and @(N"},
         {{"N", "%d"}},
         [](HookReport& r) { r.KST_Int("N") = 7; },
         Lines({"7 and @(N"})},
        {"lines without placeholders, the empty one included",
         {"", "plain"},
         {},
         nullptr,
         Lines({"", "plain"})},
        {"GBK text passes as bytes",
         {"金额: @(N)元"},
         {{"N", "%d"}},
         [](HookReport& r) { r.KST_Int("N") = 12; },
         Lines({Gbk("金额: 12元")})},
        {"LINES=0 outputs nothing", {}, {}, nullptr, ""},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.what);
        format = FormatBuilder();
        format.Client("S", c.lines, c.formats);
        EXPECT_EQ(CommitToFile(c.bind), c.file);
    }
    EXPECT_TRUE(prompter.shown.empty());
}

// ---------------------------------------------------------------------------
// Value formats: each bound type with the formats that fit it.

struct FormatCase {
    char type;
    const char* format;
    long long number;  // 'i' and 'l'
    double real;       // 'd'
    const char* text;  // 's'
    std::string expected;
};

TEST_F(SectionTest, ValueFormats) {
    const std::string letters = "ABCDEFGHIJKLMN";  // 14
    const FormatCase cases[] = {
        {'i', "%5d", 42, 0, nullptr, "   42"},
        {'i', "%-5d|", 42, 0, nullptr, "42   |"},
        {'i', "%05d", -42, 0, nullptr, "-0042"},
        {'i', "%+d", 42, 0, nullptr, "+42"},
        {'i', "%ld", 42, 0, nullptr, "42"},
        // h and hh keep printf's meaning: the value is cut to a short, a char.
        {'i', "%hd", 70000, 0, nullptr, "4464"},
        {'i', "%hhx", 300, 0, nullptr, "2c"},
        {'i', "%8hu", -1, 0, nullptr, "   65535"},
        {'i', "%x %%", 255, 0, nullptr, "ff %"},
        {'i', "%#o", 8, 0, nullptr, "010"},
        {'i', "%.3d", 7, 0, nullptr, "007"},
        {'i', "%c", 65, 0, nullptr, "A"},
        {'i', "No. %u", 3, 0, nullptr, "No. 3"},
        {'i', "100%%", 1, 0, nullptr, "100%"},  // no conversion: literal text
        {'i', "", 1, 0, nullptr, ""},
        // Format files written for 32-bit longs say %d.
        {'l', "%d", 5000000000LL, 0, nullptr, "5000000000"},
        {'l', "%12d", 5000000000LL, 0, nullptr, "  5000000000"},
        {'l', "%ld", -5000000000LL, 0, nullptr, "-5000000000"},
        {'l', "%lld", LLONG_MIN, 0, nullptr, "-9223372036854775808"},
        {'l', "%X", 0x123456789LL, 0, nullptr, "123456789"},
        {'l', "%hhd", 300, 0, nullptr, "44"},
        {'l', "%hx", 0x123456789LL, 0, nullptr, "6789"},
        {'l', "%c", 66, 0, nullptr, "B"},
        {'d', "%8.2f", 0, 3.14159, nullptr, "    3.14"},
        {'d', "%.3e", 0, 12345.678, nullptr, "1.235e+04"},
        {'d', "%g", 0, 0.5, nullptr, "0.5"},
        {'d', "%lf", 0, 2.5, nullptr, "2.500000"},
        {'d', "%Lf", 0, 2.5, nullptr, "2.500000"},  // never read as a long double
        {'d', "%-10.1f|", 0, -2.25, nullptr, "-2.2      |"},
        {'d', "%.0f", 0, 1e22, nullptr, "1" + std::string(22, '0')},
        {'d', "%400.0f", 0, 1.0, nullptr, Blanks(399) + "1"},
        // Texts are cut at the number after the first '%'.
        {'s', "%-10s", 0, 0, letters.c_str(), "ABCDEFGHIJ"},
        {'s', "%10s", 0, 0, letters.c_str(), "ABCDEFGHIJ"},
        {'s', "%s", 0, 0, letters.c_str(), ""},
        {'s', "%.5s", 0, 0, letters.c_str(), ""},
        {'s', "%10s", 0, 0, "abc", "       abc"},
        {'s', "%-20s", 0, 0, "abc", "abc" + Blanks(17)},
        {'s', "%+6s", 0, 0, "abc", "   abc"},
        {'s', "%-5.2s", 0, 0, "abc", "ab   "},
        {'s', "%-4ls", 0, 0, "abc", "abc "},
        {'s', "Name:%-8s", 0, 0, "Li", "Name:Li "},  // the cut counts from the start
        {'s', "%%%-8s", 0, 0, "Li", ""},             // first '%' followed by '%'
        {'s', "%-6s", 0, 0, nullptr, Blanks(6)},     // a null text is empty
        {'s', "literal", 0, 0, "abc", "literal"},
        {'s', "%-6s", 0, 0, "\xd6\xd0\xce\xc4\xd7\xd6\xb7\xfb", "\xd6\xd0\xce\xc4\xd7\xd6"},
        // A cut inside a two-byte character drops it whole and pads with a
        // blank: its lead byte would garble what follows on the line.
        {'s', "%-5s", 0, 0, "\xd6\xd0\xce\xc4\xd7\xd6", "\xd6\xd0\xce\xc4 "},
        {'s', "%-3s", 0, 0, "a\xd6\xd0\xce\xc4", "a\xd6\xd0"},
        {'s', "%-2s", 0, 0, "a\xd6\xd0", "a "},
        {'s', "No%-3s", 0, 0, "\xd6\xd0x", "No "},  // counted from the format's start
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.format);
        format = FormatBuilder();
        // The format stands before LINES, where a template line cannot hide it.
        format.Raw("[S]\r\nX=" + std::string(c.format) + "\r\nLINES=1\r\n<@(X)>\r\n");
        std::string file = CommitToFile([&c](HookReport& r) {
            switch (c.type) {
            case 'i': r.KST_Int("X") = static_cast<int>(c.number); break;
            case 'l': r.KST_Long("X") = static_cast<long>(c.number); break;
            case 'd': r.KST_Double("X") = c.real; break;
            case 's': r.KST_String("X") = c.text; break;
            }
        });
        EXPECT_EQ(file, Lines({"<" + c.expected + ">"}));
    }
}

// A client whose locale writes "," as the decimal point (a Qt application
// takes it from the environment): the numbers keep ".", on the printf-free
// path (%12.2f) and on printf's (%+12.2f) alike, and a decimal text bound
// (the C interface's) is read with its "." on both.
TEST_F(SectionTest, NumbersKeepTheirPointInACommaLocale) {
    std::string file;
    {
        CommaLocale comma;
        ASSERT_EQ(comma.Problem(), "");
        format.Client(
            "S", {"@(A)|@(B)|@(C)|@(D)|@(E)"},
            {{"A", "%12.2f"}, {"B", "%+12.2f"}, {"C", "%.3e"}, {"D", "%12.2f"}, {"E", "%+.1f"}});
        file = CommitToFile([](HookReport& r) {
            r.KST_Double("A") = 1234.5;
            r.KST_Double("B") = 1234.5;
            r.KST_Double("C") = 0.25;
            BindDecimal(r, "D") = "1234.505";
            BindDecimal(r, "E") = "+2.25";  // its nearest double, 2.25, to the even digit
        });
    }
    EXPECT_EQ(file, Lines({"     1234.50|    +1234.50|2.500e-01|     1234.50|+2.2"}));
}

// ---------------------------------------------------------------------------
// Spool records.

TEST_F(SectionTest, SpoolRecordsOfOneLine) {
    format.Client("S", {"A@(-,2,3)B@(=,1,2,4)C@(|)D@(^,{N},宋体,10,5,3)E@(^,Hi,Arial,12,6,-3)F"},
                  {{"N", "%05d"}});
    HookReport& r = SpoolReport();
    ASSERT_EQ(r.GotoLine(5), 1);
    r.KST_Begin("S");
    r.KST_Int("N") = 42;
    ASSERT_EQ(r.KST_Commit(), 1);
    EXPECT_EQ(Records(), (RecordList{
                             "T,5,A   BCDEF",
                             "-,5,2,1,3",    // kind, line, pen, column, length
                             "=,5,1,2,5,4",  // kind, line, top, bottom, column, length
                             "|,5,1,6,1",
                             // face, height, width, column, offset (x 167 / 10), text
                             "^,5," + Gbk("宋体") + ",167,83,7,50,00042",
                             "^,5,Arial,200,100,8,-50,Hi",
                         }));
    EXPECT_EQ(r.GetCurrentLine(), 6);
}

TEST_F(SectionTest, AtMost199RulesAnd99FontTextsOfALine) {
    std::string line;
    for (int i = 0; i < 250; ++i) line += "x@(|)";
    for (int i = 0; i < 120; ++i) line += "y@(^,t,F,1,1,0)";
    format.Client("S", {line});
    HookReport& r = SpoolReport();
    r.KST_Begin("S");
    ASSERT_EQ(r.KST_Commit(), 1);

    RecordList expected = {"T,1," + std::string(250, 'x') + std::string(50, 'y')};  // cut at 300
    for (int i = 1; i <= 199; ++i) expected.push_back("|,1,1," + std::to_string(i) + ",1");
    for (int i = 251; i <= 349; ++i)
        expected.push_back("^,1,F,16,16," + std::to_string(i) + ",0,t");
    EXPECT_EQ(Records(), expected);
}

TEST_F(SectionTest, FontTextFieldsAndBracedValues) {
    const std::string sixty(60, 'a');
    format.Client("S", {"@(^,Hi)@(^)@(^,{LONG},F,10,10,10)@(^,{SHORT},F,-10,0,0)@(^,{x,F,1,1,1)"},
                  {{"LONG", "%-60s"}, {"SHORT", "%-3s"}});
    HookReport& r = SpoolReport();
    r.KST_Begin("S");
    r.KST_String("LONG") = sixty.c_str();
    r.KST_String("SHORT") = "ab";
    ASSERT_EQ(r.KST_Commit(), 1);
    EXPECT_EQ(Records(),
              (RecordList{
                  "T,1,",
                  "^,1,,0,0,0,0,Hi",  // missing fields: no face, numbers 0
                  "^,1,,0,0,0,0,", "^,1,F,167,167,0,167," + std::string(49, 'a'),  // cut to 49
                  "^,1,F,-167,0,0,0,ab ",
                  "^,1,F,16,16,0,16,{x",  // no closing brace: literal text
              }));
}

// ---------------------------------------------------------------------------
// The three outputs of one 400-character line.

TEST_F(SectionTest, LongLineInTheThreeModes) {
    const std::string line(400, 'L');
    {
        format.Client("S", {line});
        EXPECT_EQ(CommitToFile(nullptr), Lines({line}));
    }
    {
        HookReport& r = SpoolReport();
        r.KST_Begin("S");
        EXPECT_EQ(r.KST_Commit(), 1);
        EXPECT_EQ(Records(), RecordList{"T,1," + line.substr(0, 300)});
    }
    {
        format.Set("OPTION", "DIRECT_TO_PRINTER", "1");
        HookReport& r = PrinterReport();
        r.KST_Begin("S");
        EXPECT_EQ(r.KST_Commit(), 0);  // a printer line holds 200 characters
        EXPECT_EQ(r.GetCurrentLine(), 1);
    }
    EXPECT_TRUE(prompter.shown.empty());
}

// ---------------------------------------------------------------------------
// Page breaks and counted pages.

struct PageCase {
    const char* what;
    bool spool;
    std::string file;    // file mode
    RecordList records;  // spool mode
};

// A footer and a header that commit their own sections, and a body section
// with a bound value that must survive them.
class PageTest : public SectionTest {
protected:
    void SetUp() override {
        format.Paper(12, 1, 5, 8);
        format.Client("Body", {"D1 @(N)", "D2 @(N)", "D3 @(N)", "D4 @(N)", "D5 @(N)"},
                      {{"N", "%d"}});
        format.Client("Foot", {"F @(PAGENUMBER)"});
        format.Client("Head", {"H @(PAGENUMBER)"});
    }
    void Hook(HookReport& r) {
        r.footer = [this](HookReport& h, int page, int last) {
            calls.push_back("footer " + std::to_string(page) + " " + std::to_string(last));
            h.KST_Begin("Foot");
            EXPECT_EQ(h.KST_Commit(), 1);
            return 1;
        };
        r.header = [this](HookReport& h, int page) {
            calls.push_back("header " + std::to_string(page));
            h.KST_Begin("Head");
            EXPECT_EQ(h.KST_Commit(), 1);
            return 1;
        };
    }
    int CommitBody(HookReport& r, int count = 7) {
        r.KST_Begin("Body");
        r.KST_Int("N") = count;
        return r.KST_Commit();
    }
    std::vector<std::string> calls;
};

TEST_F(PageTest, FiveLinesBreakAtTheFooterLine) {
    const PageCase cases[] = {
        {"file",
         false,
         Blank(4) + Lines({"D1 7", "D2 7", "D3 7", "F  1"}) + Blank(4) + Lines({"H  2"}) +
             Blank(3) + Lines({"D4 7", "D5 7"}),
         {}},
        {"spool",
         true,
         "",
         {"T,5,D1 7", "T,6,D2 7", "T,7,D3 7", "T,8,F  1", "@EndPage", "@StartPage", "T,1,H  2",
          "T,5,D4 7", "T,6,D5 7"}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        HookReport& r = c.spool ? SpoolReport() : FileReport();
        Hook(r);
        ASSERT_EQ(r.GotoLine(5), 1);
        EXPECT_EQ(CommitBody(r), 1);
        // The footer committed at the footer line without a second break.
        EXPECT_EQ(calls, (std::vector<std::string>{"footer 1 0", "header 2"}));
        EXPECT_EQ(r.GetCurrentLine(), 7);
        EXPECT_EQ(I::pageNumber(r), 2);
        EXPECT_EQ(SectionAccess::breakDepth(r), 0);
        EXPECT_STREQ(SectionAccess::current(r).sectionName, "Body");
        EXPECT_EQ(SectionAccess::current(r).valueCount, 0);
        if (c.spool) {
            EXPECT_EQ(Records(), c.records);
        } else {
            report.reset();
            EXPECT_EQ(Out(), c.file);
        }
    }
    EXPECT_TRUE(prompter.shown.empty());
}

// A header hook that reaches the footer line during a break: no second
// break starts (it would overwrite the saved body and recurse without end);
// the header runs on and the body resumes as it was.
TEST_F(PageTest, NoBreakWhileABreakIsInProgress) {
    format.Paper(12, 1, 4, 3);
    format.Client("Head3", {"H1", "H2", "H3 @(PAGENUMBER)"});
    HookReport& r = FileReport();
    Hook(r);
    r.header = [this](HookReport& h, int page) {
        calls.push_back("header " + std::to_string(page));
        EXPECT_EQ(SectionAccess::breakDepth(h), 1);
        h.KST_Begin("Head3");
        EXPECT_EQ(h.KST_Commit(), 1);
        return 1;
    };
    ASSERT_EQ(r.GotoLine(3), 1);
    r.KST_Begin("Body");
    r.KST_Int("N") = 5;
    EXPECT_EQ(r.KST_Commit(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"footer 1 0", "header 2"}));
    EXPECT_EQ(I::pageNumber(r), 2);
    report.reset();
    // Body lines 1-3 would fall on line 3 of page 1; line 1 breaks the page.
    EXPECT_EQ(Out(), Blank(2) + Lines({"F  1"}) + Blank(9) +
                         Lines({"H1", "H2", "H3  2", "D1 5", "D2 5", "D3 5", "D4 5", "D5 5"}));
}

TEST_F(PageTest, CountedPageInContinuousOutput) {
    const PageCase cases[] = {
        {"file", false, Blank(59) + Lines({"D1 7", "D2 7"}), {}},
        {"spool", true, "", {"T,60,D1 7", "@EndPage", "@StartPage", "T,1,D2 7"}},
    };
    format.Continuous().Paper(60, 1, 5, 8);
    format.Client("Two", {"D1 @(N)", "D2 @(N)"}, {{"N", "%d"}});
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        HookReport& r = c.spool ? SpoolReport() : FileReport();
        Hook(r);
        ASSERT_EQ(r.GotoLine(60), 1);
        r.KST_Begin("Two");
        r.KST_Int("N") = 7;
        EXPECT_EQ(r.KST_Commit(), 1);
        EXPECT_TRUE(calls.empty());  // no hooks, no page change
        EXPECT_EQ(r.GetCurrentLine(), 2);
        EXPECT_EQ(I::pageNumber(r), 2);
        if (c.spool) {
            EXPECT_EQ(Records(), c.records);
        } else {
            report.reset();
            EXPECT_EQ(Out(), c.file);
        }
    }
    // The footer line means nothing in continuous output.
    HookReport& r = FileReport();
    Hook(r);
    ASSERT_EQ(r.GotoLine(8), 1);
    EXPECT_EQ(CommitBody(r), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(PageTest, FailedPageChangeStopsTheCommit) {
    format.Remove("PRINTER_COMMANDS", "CHANGE_PAGE");
    HookReport& r = FileReport();
    Hook(r);
    ASSERT_EQ(r.GotoLine(5), 1);
    EXPECT_EQ(CommitBody(r), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"footer 1 0"}));
    EXPECT_EQ(r.GetCurrentLine(), 9);  // as far as the footer got
    EXPECT_EQ(I::pageNumber(r), 1);
    EXPECT_EQ(SectionAccess::breakDepth(r), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, Gbk("格式文件中的换页打印命令不对!"));
    report.reset();
    EXPECT_EQ(Out(), Blank(4) + Lines({"D1 7", "D2 7", "D3 7", "F  1"}));
}

TEST_F(PageTest, HeaderPastTheBodyLineStopsTheCommit) {
    format.Client("Head6", {"1", "2", "3", "4", "5", "6"});
    HookReport& r = FileReport();
    Hook(r);
    r.header = [](HookReport& h, int) {
        h.KST_Begin("Head6");
        return h.KST_Commit();
    };
    ASSERT_EQ(r.GotoLine(5), 1);
    EXPECT_EQ(CommitBody(r), 0);
    EXPECT_EQ(r.GetCurrentLine(), 7);
    EXPECT_EQ(SectionAccess::breakDepth(r), 0);
}

// ---------------------------------------------------------------------------
// When a commit does nothing, and what stays bound.

TEST_F(SectionTest, CommitFailures) {
    format.Client("S", {"@(N)"}, {{"N", "%d"}});
    format.Raw("[Short]\r\nLINES=3\r\nonly one\r\n");
    HookReport& r = FileReport();

    r.KST_Begin("Missing");  // no such section: nothing, the bindings stay
    r.KST_Int("N") = 1;
    EXPECT_EQ(r.KST_Commit(), 0);
    EXPECT_EQ(SectionAccess::current(r).valueCount, 1);

    r.KST_Begin("Short");  // the data ends before line 2
    EXPECT_EQ(r.KST_Commit(), 0);
    EXPECT_EQ(r.GetCurrentLine(), 2);

    I::failed(r) = 1;
    r.KST_Begin("S");
    r.KST_Int("N") = 1;
    EXPECT_EQ(r.KST_Commit(), 0);
    I::failed(r) = 0;
    EXPECT_EQ(r.KST_Commit(), 1);
    EXPECT_EQ(SectionAccess::current(r).valueCount, 0);
    report.reset();
    EXPECT_EQ(Out(), Lines({"only one", "1"}));
    EXPECT_TRUE(prompter.shown.empty());
}

// ---------------------------------------------------------------------------
// Limits without a defined result: cut, dropped or refused, never overrun.

TEST_F(SectionTest, NamesAreCut) {
    const std::string name39(39, 'n');
    const std::string section40 = std::string(40, 's');
    format.Client(section40, {"@(" + name39 + ")"}, {{name39, "%d"}});
    HookReport& r = FileReport();
    r.KST_Begin("S");  // no such section: nothing is written
    EXPECT_EQ(r.KST_Commit(), 0);
    r.KST_Begin((section40 + "tail").c_str());   // 44 characters, the first 40 kept
    r.KST_Int((name39 + "ABCDEF").c_str()) = 5;  // the first 39 kept
    EXPECT_EQ(r.KST_Commit(), 1);
    report.reset();
    EXPECT_EQ(Out(), Lines({"5"}));
}

TEST_F(SectionTest, AThousandBoundValues) {
    format.Client("S", {"@(v0) @(v999)"}, {{"v0", "%d"}, {"v999", "%d"}});
    std::string file = CommitToFile([](HookReport& r) {
        for (int i = 0; i < 1000; ++i) r.KST_Int(("v" + std::to_string(i)).c_str()) = i;
        // The table is full: the value is taken and dropped.
        int& extra = r.KST_Int("v0");
        extra = 77;
        EXPECT_EQ(SectionAccess::current(r).valueCount, 1000);
    });
    EXPECT_EQ(file, Lines({"0 999"}));
}

// Past a few values they are found through a hash: the first bound under a
// name still wins, whatever the order of binding.
TEST_F(SectionTest, ManyValuesAreFoundByNameTheFirstBoundWinning) {
    std::string line, expected;
    FormatBuilder::Formats formats;
    for (int i = 0; i < 40; ++i) {
        std::string name = "v" + std::to_string(i);
        line += "@(" + name + ")" + (i < 39 ? " " : "");
        expected += std::to_string(i) + (i < 39 ? " " : "");
        formats.emplace_back(name, "%d");
    }
    format.Client("S", {line}, formats);
    std::string file = CommitToFile([](HookReport& r) {
        for (int i = 39; i >= 0; --i) r.KST_Int(("v" + std::to_string(i)).c_str()) = i;
        r.KST_Int("v5") = 999;
        r.KST_Int("v39") = 999;
    });
    EXPECT_EQ(file, Lines({expected}));
}

TEST_F(SectionTest, ExpandedLinesStayBelowTenThousandBytes) {
    const std::string head(9990, 'x');
    format.Client("Wide", {"@(W)@(N)tail"}, {{"W", "%9999d"}, {"N", "%d"}});
    format.Client("Late", {head + "@(N)tail"}, {{"N", "%20d"}});
    HookReport& r = FileReport();
    r.KST_Begin("Wide");
    r.KST_Int("W") = 1;
    r.KST_Int("N") = 2;
    EXPECT_EQ(r.KST_Commit(), 1);  // W fills the line; N and the tail are lost
    r.KST_Begin("Late");
    r.KST_Int("N") = 3;
    EXPECT_EQ(r.KST_Commit(), 1);  // 9 of the value's 20 bytes still fit
    report.reset();
    EXPECT_EQ(Out(), Lines({Blanks(9998) + "1", head + Blanks(9)}));
}

// ---------------------------------------------------------------------------
// Fatal errors: the message, then exit status 255.

class SectionDeathTest : public SectionTest {
protected:
    // Commits section S with the bindings; the message goes to stderr.
    void Commit(const Bind& bind) {
        StderrPrompter stderrPrompter;
        ScopedPrompter scope(stderrPrompter);
        HookReport& r = FileReport();
        r.KST_Begin("S");
        if (bind) bind(r);
        r.KST_Commit();
    }
};

const char* const kUnknownFormula = "格式文件中有不可识别的公式";

TEST_F(SectionDeathTest, UnrecognisedPlaceholders) {
    struct Case {
        const char* what;
        std::string line;
        FormatBuilder::Formats formats;
        Bind bind;
    };
    const std::string name40(40, 'n');
    const Case cases[] = {
        {"no bound value", "@(N)", {{"N", "%d"}}, nullptr},
        {"no format key", "@(N)", {}, [](HookReport& r) { r.KST_Int("N") = 1; }},
        {"bound under another case",
         "@(N)",
         {{"N", "%d"}},
         [](HookReport& r) { r.KST_Int("n") = 1; }},
        {"a name longer than any binding",
         "@(" + name40 + ")",
         {{name40, "%d"}},
         [&name40](HookReport& r) { r.KST_Int(name40.c_str()) = 1; }},
        {"an unbound braced font text", "@(^,{N},F,1,1,1)", {{"N", "%d"}}, nullptr},
        {"the 1001st binding",
         "@(late)",
         {{"late", "%d"}},
         [](HookReport& r) {
             for (int i = 0; i < 1000; ++i) r.KST_Int("v") = i;
             r.KST_Int("late") = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        format = FormatBuilder();
        format.Client("S", {c.line}, c.formats);
        EXPECT_EXIT(Commit(c.bind), testing::ExitedWithCode(255), kUnknownFormula);
    }
}

TEST_F(SectionDeathTest, UnknownDataType) {
    format.Client("S", {"@(N)"}, {{"N", "%d"}});
    EXPECT_EXIT(Commit([](HookReport& r) {
                    r.KST_Int("N") = 1;
                    SectionAccess::current(r).values[0].type = 'x';
                }),
                testing::ExitedWithCode(255), "不可识别的数据类型!");
}

// Formats that do not fit their bound type are formulas that cannot be
// recognised: they never reach printf.
TEST_F(SectionDeathTest, RejectedFormats) {
    struct Case {
        char type;
        const char* format;
    };
    const Case cases[] = {
        {'i', "%d %d"}, {'i', "%*d"},      {'i', "%.*d"},    {'i', "%n"},       {'i', "%s"},
        {'i', "%f"},    {'i', "%p"},       {'i', "%12345d"}, {'i', "%.12345d"}, {'i', "%"},
        {'i', "abc%"},  {'i', "%'d"},      {'i', "%I64d"},   {'i', "%1$d"},     {'i', "%-"},
        {'l', "%f"},    {'l', "%s"},       {'l', "%d%%%d"},  {'d', "%d"},       {'d', "%s"},
        {'d', "%f %f"}, {'d', "%.99999f"}, {'s', "%d"},      {'s', "%c"},       {'s', "%s%s"},
        {'s', "%n"},    {'s', "%-10s %n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.format);
        format = FormatBuilder();
        format.Raw("[S]\r\nX=" + std::string(c.format) + "\r\nLINES=1\r\n@(X)\r\n");
        EXPECT_EXIT(Commit([&c](HookReport& r) {
                        switch (c.type) {
                        case 'i': r.KST_Int("X") = 1; break;
                        case 'l': r.KST_Long("X") = 1; break;
                        case 'd': r.KST_Double("X") = 1; break;
                        case 's': r.KST_String("X") = "x"; break;
                        }
                    }),
                    testing::ExitedWithCode(255), kUnknownFormula);
    }
}

}  // namespace
}  // namespace kesta::test
