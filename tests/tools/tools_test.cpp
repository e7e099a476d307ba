// SPDX-License-Identifier: Apache-2.0
// The kesta command, run as its own process on real files: the text output
// compared whole, appending, streamed bodies, amounts in capitals, the
// format-file checker, the PDF and PNG outputs, errors and exit statuses.
#include <KESTA.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "report_text.h"
#include "terminal.h"
#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// CR LF line ends and GBK, as format files are written.
std::string Fmt(const std::string& utf8) { return Gbk(Crlf(utf8)); }

const char* const kSettings =
    "[PRINTER_COMMANDS]\n"
    "FIRST_LINE_NUMBER=1\n"
    "CHANGE_PAGE=12\n"
    "PRINTER_START=27,64\n"
    "PRINTER_END=27,64\n"
    "SET_PAGE_SIZE=27,67\n"
    "[PAPER]\n"
    "PAGE_SIZE=8\n"
    "HEADER_BEGIN=1\n"
    "DETAIL_BEGIN=2\n"
    "FOOTER_BEGIN=7\n"
    "[OPTION]\n"
    "PAUSE_BETWEEN_PAGES=0\n"
    "DIRECT_TO_PRINTER=1\n";

// Five rows a page, a page total in each footer, and a last footer with the
// grand total in figures and in words.
const char* const kSections =
    "[H]\n"
    "LINES=1\n"
    "H @(PageNumber)\n"
    "[D]\n"
    "Name=%-6s\n"
    "Qty=%4d\n"
    "Price=%8.2f\n"
    "LINES=1\n"
    "@(Name)|@(Qty)|@(Price)\n"
    "[F]\n"
    "Sub=%8.2f\n"
    "LINES=1\n"
    "F @(Sub)\n"
    "[L]\n"
    "Total=%8.2f\n"
    "Words=%-30s\n"
    "LINES=2\n"
    "T @(Total)\n"
    "W @(Words)\n";

// The members of a report object without the outer braces, so that each test can put "{" before it
// and then either close it or add a "body" of its own. The values are computed by the run: Sub is
// the sum of Price over one page, Total the sum over the whole report, and Words that same sum in
// capitals.
const char* const kFrame =
    R"("header": {"section": "H"},
       "footer": {"section": "F", "values": {"Sub": {"page_sum": "Price"}}},
       "last_footer": {"section": "L", "values": {"Total": {"sum": "Price"},
                                                  "Words": {"capitals": {"sum": "Price"}}}})";

// Width counts bytes, as the printf formats of the sections do, so a Chinese character in GBK
// takes two. The text is filled with blanks on the right and cut at width if it is longer.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text.substr(0, width);
}

// The report of the six rows below, line by line: page 1 holds five rows
// and its total; the sixth row falls on the footer line and opens page 2.
std::string ExpectedSmallReport() {
    return Lines({"H  1", "A     |   1|    1.50", "B     |   2|    2.25", "C     |   3|   10.00",
                  "D     |   4|    0.05", Gbk("表") + "E   |   5|  100.00", "F   113.80", "",
                  "H  2", "F     |   6|    7.00", "", "", "", "", "T   120.80",
                  "W " + Padded(Words(120.80), 30)});
}

// Googletest builds a new fixture object for each test, so each one starts with a folder of its
// own that holds only small.fmt, and the fixed file names used below cannot meet those of another
// test.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(dir / "small.fmt", Fmt(std::string(kSettings) + kSections)); }
    fs::path Write(const std::string& name, const std::string& text) {
        // The bytes go out as given. A caller that needs GBK or CR LF converts the text first,
        // which lets the tests write broken or oddly encoded files through the same helper.
        WriteFile(dir / name, text);
        return dir / name;
    }
    // This only builds the name and creates nothing, so it also serves for output files and for
    // files that are meant to be missing.
    std::string Path(const std::string& name) { return (dir / name).string(); }
    TempDir dir;
};

// One body, given inline, as CSV (with a column no placeholder shows, quoted
// fields, a field over two lines), as GBK CSV and as JSON Lines: the output
// is the same to the byte.
TEST_F(ToolTest, JsonCsvAndJsonLinesBodiesGiveTheSameTextFile) {
    // Row C quotes a number and has doubled quotes in its Note, and the Note of row F holds a line
    // break inside its quotes. A reader that split at each line end would see a seventh row here
    // and change the output.
    Write("rows.csv",
          "Name,Qty,Price,Note\r\nA,1,1.50,x\r\nB,2,2.25,\r\nC,\"3\",10,\"a "
          "\"\"b\"\"\"\r\nD,4,0.05,\r\n"
          "\"表E\",5,100,\r\nF,6,7,\"two\nlines\"\r\n");
    // The same rows converted byte for byte from the UTF-8 file, so the two CSV cases can differ
    // in nothing but the encoding.
    Write("rows-gbk.csv", Gbk(ReadFile(dir / "rows.csv")));
    // The lines mix the two accepted shapes, a bare object of values and an object with "section"
    // and "values", with an empty line between them. Numbers also come as the strings "4" and "7"
    // and as 6.0, which must still suit %4d because it has no fraction.
    Write("rows.jsonl",
          "{\"Name\": \"A\", \"Qty\": 1, \"Price\": 1.5}\n{\"Name\": \"B\", \"Qty\": 2, \"Price\": "
          "2.25}\n"
          "\n{\"section\": \"D\", \"values\": {\"Name\": \"C\", \"Qty\": 3, \"Price\": 10}}\n"
          "{\"Name\": \"D\", \"Qty\": \"4\", \"Price\": 0.05}\n{\"Name\": \"表E\", \"Qty\": 5, "
          "\"Price\": 100}\n"
          "{\"Name\": \"F\", \"Qty\": 6.0, \"Price\": \"7\"}\n");
    // Here each row names its own section, so this case needs no section beside the body, unlike
    // the CSV and JSON Lines cases, where "section" or --section gives it.
    std::string inlineRows =
        R"([{"section": "D", "values": {"Name": "A", "Qty": 1, "Price": 1.5}},
            {"section": "D", "values": {"Name": "B", "Qty": 2, "Price": 2.25}},
            {"section": "D", "values": {"Name": "C", "Qty": 3, "Price": 10}},
            {"section": "D", "values": {"Name": "D", "Qty": 4, "Price": 0.05}},
            {"section": "D", "values": {"Name": "表E", "Qty": 5, "Price": 100}},
            {"section": "D", "values": {"Name": "F", "Qty": 6, "Price": 7}}])";
    Write("inline.json", std::string("{") + kFrame + ", \"body\": " + inlineRows + "}");
    Write("csv.json",
          std::string("{") + kFrame + R"(, "body": {"csv": "rows.csv", "section": "D"}})");
    Write("jsonl.json",
          std::string("{") + kFrame + R"(, "body": {"jsonl": "rows.jsonl", "section": "D"}})");
    Write("frame.json", std::string("{") + kFrame + "}");

    // The first argument is a file name in the test folder, which the loop turns into a full path.
    // The rest go to the command unchanged, which is why the cases call Path themselves for the
    // --body files.
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"inline JSON", {"inline.json"}},
        {"CSV named in the JSON", {"csv.json"}},
        {"JSON Lines named in the JSON", {"jsonl.json"}},
        {"CSV given with --body", {"frame.json", "--body", Path("rows.csv"), "--section", "D"}},
        {"GBK CSV",
         {"frame.json", "--body", Path("rows-gbk.csv"), "--section", "D", "--encoding", "gbk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"run", Path("small.fmt")};
        args.push_back(Path(c.args[0]));
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"-o", Path("out.txt")});
        ToolResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both sides are turned into UTF-8 before they are compared, so that a failure prints
        // readable Chinese rather than GBK bytes.
        EXPECT_EQ(Utf8(ReadFile(dir / "out.txt")), Utf8(ExpectedSmallReport()));
        EXPECT_EQ(r.err, "");  // no progress when standard error is no terminal
    }
}

TEST_F(ToolTest, WithoutAnOutputOptionTheTextGoesToStandardOutput) {
    Write(
        "r.json",
        std::string("{") + kFrame +
            R"(, "body": [{"section": "D", "values": {"Name": "A", "Qty": 1, "Price": 120.8}}]})");
    ToolResult r = RunTool({"run", Path("small.fmt"), Path("r.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first 28 bytes are two whole lines: "H  1" with CR LF is 6 bytes, and the row is 6 + 1 +
    // 4 + 1 + 8 = 20 bytes plus its CR LF. Any message mixed into standard output ahead of the
    // report would shift them.
    EXPECT_EQ(r.out.substr(0, 28), "H  1\r\nA     |   1|  120.80\r\n");
    EXPECT_NE(r.out.find("T   120.80\r\nW " + Padded(Words(120.80), 30) + "\r\n"),
              std::string::npos);
}

TEST_F(ToolTest, AppendAddsToTheFileAndAMissingFileIsRefusedWithoutAPrompt) {
    Write("r.json",
          std::string("{") + kFrame +
              R"(, "body": [{"section": "D", "values": {"Name": "A", "Qty": 1, "Price": 1}}]})");
    ASSERT_EQ(RunTool({"run", Path("small.fmt"), Path("r.json"), "-o", Path("a.txt")}).status, 0);
    // The first run makes the file, and its content serves as the measure for the second. The
    // check that it is not empty matters, because two empty outputs would pass the doubled
    // comparison below.
    std::string once = ReadFile(dir / "a.txt");
    ASSERT_FALSE(once.empty());
    ToolResult r = RunTool({"run", Path("small.fmt"), Path("r.json"), "--append", Path("a.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both runs have the same input, so appending must leave exactly two copies: the old bytes
    // untouched, the new ones after them, and nothing between.
    EXPECT_EQ(ReadFile(dir / "a.txt"), once + once);

    // Standard input is no terminal: the library's question gets its safe answer.
    r = RunTool({"run", Path("small.fmt"), Path("r.json"), "-a", Path("missing.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("不能打开输出文件，是否创建？"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("不能创建输出文件！"), std::string::npos) << r.err;
    // The refusal must also leave no empty file behind, since a later append would then find a
    // file and go ahead without the question.
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));
}

TEST_F(ToolTest, ALongCsvBodyStreamsToTheEnd) {
    // The number must stay a multiple of five: the page count below is rows / 5, and the last page
    // is expected to be full, with its rows running straight into the last footer.
    const int rows = 100000;
    {
        // The inner block closes the stream before the command starts, so all the buffered rows
        // are on disk when it reads the file.
        std::ofstream csv(dir / "long.csv", std::ios::binary);
        csv << "Name,Qty,Price\n";
        // Each name holds a comma inside its quotes, the quantity runs from 0 to 999, and the
        // price is the row number itself, which makes the totals easy to work out. Row 99996
        // becomes "R,6", 996, 99996.00.
        for (int i = 1; i <= rows; ++i)
            csv << "\"R," << i % 10 << "\"," << i % 1000 << "," << i << "\n";
    }
    Write("long.json",
          std::string("{") + kFrame + R"(, "body": {"csv": "long.csv", "section": "D"}})");
    ToolResult r =
        RunTool({"run", Path("small.fmt"), Path("long.json"), "-o", Path("long.txt"), "-q"}, "", {},
                std::chrono::seconds(600));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = ReadFile(dir / "long.txt");
    // Five rows a page: the last row fills the last page up to its footer.
    const int pages = rows / 5;
    // Each page is padded to its full 8 lines, the last one included, so 20000 pages give 160000
    // line ends.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), pages * 8);
    // Page 19999 holds rows 99991 to 99995, whose prices add up to 5 * 99993 = 499965. The total
    // is wider than the 8 places of its format and is printed whole. Page 20000 must then start
    // with row 99996.
    EXPECT_NE(out.find("F 499965.00\r\n\r\nH 20000\r\nR,6   | 996|99996.00\r\n"),
              std::string::npos);
    // The grand total is 100000 * 100001 / 2 = 5000050000. The search starts 80 bytes before the
    // end, so the match has to be the close of the report and not something earlier in the file.
    EXPECT_NE(out.find("R,0   |   0|100000.00\r\nT 5000050000.00\r\nW ", out.size() - 80),
              std::string::npos);
}

// The page spool drops what does not fit without a word; a PDF without its
// last pages must not come out as a success.
// Rows are committed as they arrive: the first pages are in the file while
// the writer of the body has not finished.
TEST_F(ToolTest, ABodyOnStandardInputIsOutputBeforeItEnds) {
    Write("frame.json", std::string("{") + kFrame + "}");
    // The test makes the pipe and the child process itself because it has to hold the body open
    // while it looks at the output, and a run that is simply waited for would not allow that.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string fifo = "/dev/fd/" + std::to_string(pipeFds[0]);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must give up its copy of the write end. While any copy is open, a reader of
        // the pipe sees no end of input, and the command would wait for rows from itself.
        close(pipeFds[1]);
        dup2(pipeFds[0], 0);
        // Standard error is discarded so that messages of the command do not mix into the output
        // of the test program.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Standard output is written in place (a file made with -o appears
        // whole when the run ends).
        int out = open(Path("s.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        std::string tool = KESTA_TOOL_PATH;
        std::string fmt = Path("small.fmt"), data = Path("frame.json");
        execl(tool.c_str(), tool.c_str(), "run", fmt.c_str(), data.c_str(), "--body", "-",
              "--body-format", "csv", "--section", "D", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves at once without running the exit handlers
        // copied from the test program, and 127 then shows up as a wrong status in the parent.
        _exit(127);
    }
    // The parent only writes. With its read end closed, the child holds the only one, and a child
    // that died early would be noticed at the write.
    close(pipeFds[0]);
    std::string rows = "Name,Qty,Price\n";
    // Twelve rows at five a page make pages of 5, 5 and 2, so the header of page 3 can only be
    // written once row 11 has been read. Each price is 1, hence the total of 12.00 checked at the
    // end.
    for (int i = 1; i <= 12; ++i)
        rows += "N" + std::to_string(i) + "," + std::to_string(i) + ",1\n";
    // These few rows fit into the buffer of the pipe, so the write does not wait for the child to
    // read.
    ASSERT_EQ(write(pipeFds[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    bool seen = false;
    // Looks at the output up to 3000 times, 10 ms apart, which is about 30 seconds of patience for
    // a slow machine. The write end stays open all through the loop, so whatever is seen here was
    // written before the body ended.
    for (int i = 0; i < 3000 && !seen; ++i) {
        std::string out = fs::exists(dir / "s.txt") ? ReadFile(dir / "s.txt") : "";
        seen = out.find("H  3\r\n") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This gives the child its end of input and has to come before waitpid. In the other order the
    // child would wait for more rows and the parent for the child.
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Checked only after the child has been collected, so that a failure here leaves no process
    // behind.
    EXPECT_TRUE(seen) << "page 3 had not begun while the body was still open";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadFile(dir / "s.txt").find("T    12.00\r\n"), std::string::npos);
}

TEST_F(ToolTest, TheInvoiceExampleGivesItsTextFile) {
    ToolResult r = RunTool({"run", Example("invoice/invoice.fmt").string(),
                            Example("invoice/invoice.json").string(), "-o", Path("invoice.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Utf8(ReadFile(dir / "invoice.txt")),
              Utf8(ReadFile(SourceDir() / "tests/tools/expected/invoice.txt")));
    // The invoice total of 1305 is also looked for as a literal in the raw GBK output, which ties
    // the test to a known amount as well as to the stored file.
    EXPECT_NE(ReadFile(dir / "invoice.txt").find(Gbk("金额大写: 壹仟叁佰零伍圆整")),
              std::string::npos);
}

TEST_F(ToolTest, TheLedgerExampleRunsToManyPagesWithItsTotals) {
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                            Example("ledger/ledger.json").string(), "-o", Path("ledger.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = ReadFile(dir / "ledger.txt");
    // 300 rows at 32 a page need 10 pages, the last with 12 rows, and each page is written out to
    // its 40 lines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10 * 40);  // 300 rows, 32 a page
    EXPECT_NE(out.find(Gbk("第10页")), std::string::npos);
    // The CSV's quoted field with a comma in it.
    EXPECT_NE(out.find(Gbk("调整, 含逗号")), std::string::npos);
}

// On a terminal the pages done show on standard error; -q keeps it quiet.
std::string RunOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    TerminalRun r = RunOnPty(argv);
    EXPECT_EQ(r.status, 0) << r.shown;
    return r.shown;
}

TEST_F(ToolTest, ProgressShowsOnATerminalOnly) {
    // The report goes to a file, so whatever shows on the terminal is progress. That is why the
    // second run, with -q, can be held to an empty string.
    std::vector<std::string> args = {"run", Example("ledger/ledger.fmt").string(),
                                     Example("ledger/ledger.json").string(), "-o", Path("l.txt")};
    std::string shown = RunOnTerminal(args);
    EXPECT_NE(shown.find("kesta: page 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("kesta: 10 pages"), std::string::npos) << shown;
    args.push_back("-q");
    EXPECT_EQ(RunOnTerminal(args), "");
}

// The text of a report written to a terminal is shown in its encoding, not as GBK.
TEST_F(ToolTest, AReportOnATerminalIsShownInItsEncoding) {
    Write("r.json",
          std::string("{") + kFrame +
              R"(, "body": [{"section": "D", "values": {"Name": "表E", "Qty": 1, "Price": 1}}]})");
    // Without an output option the report itself goes to the terminal, and -q keeps the progress
    // out of the text that is searched.
    std::string shown = RunOnTerminal({"run", Path("small.fmt"), Path("r.json"), "-q"});
    // The column is laid out in GBK bytes before the text is converted: 表E takes 3 of the 6 bytes,
    // so three blanks follow it in the UTF-8 text as well.
    EXPECT_NE(shown.find("表E   |   1|    1.00"), std::string::npos) << shown;
    EXPECT_NE(shown.find("W " + Utf8(Words(1))), std::string::npos) << shown;
}

TEST(ToolMoney, AmountsInCapitalsAreTheLibrarysWordsInTheLocalesEncoding) {
    // The last argument starts with a dash but is a number, so it has to be read as a negative
    // amount and not refused as an unknown option.
    ToolResult r = RunTool({"money", "1305", "0.5", "100000000.01", "-12.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Utf8(Words(1305)) + "\n" + Utf8(Words(0.5)) + "\n" +
                         Utf8(Words(100000000.01)) + "\n" + Utf8(Words(-12.3)) + "\n");
    // The comparison above takes its expected text from the library, so this literal checks one
    // amount independently of it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "壹仟叁佰零伍圆整");
    r = RunTool({"money", "12a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not an amount: 12a"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

TEST(ToolMoney, ChequeStyleAndDatesAsBillsWriteThem) {
    // The amounts cover a zero inside the number, a whole amount, one with an exponent (1e3 is
    // 壹仟圆整) and a negative one. The "--" ends the options, so -0.05 after it is an amount, written
    // with 退 in front.
    ToolResult r =
        RunTool({"money", "--style", "cheque", "107000.53", "100", "1e3", "--", "-0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "壹拾万柒仟圆零伍角叁分\n壹佰圆整\n壹仟圆整\n退伍分\n");
    r = RunTool({"money", "--date", "2026-10-20", "2026-01-15"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In this style 10 and 20 are written 零壹拾 and 零贰拾 and month 1 is 零壹, while day 15 is 壹拾伍 with
    // no zero before it.
    EXPECT_EQ(r.out, "贰零贰陆年零壹拾月零贰拾日\n贰零贰陆年零壹月壹拾伍日\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // A well-formed amount that the style cannot express gives status 1. A command line that is
    // wrong in itself, such as a missing value, an unknown style or 30 February, gives status 2.
    const Case cases[] = {
        {{"money", "--style=cheque", "10000000000000"}, 1, "10000000000000 is out of range"},
        {{"money", "--style", "bank", "1"}, 2, "--style is plain or cheque, not bank"},
        {{"money", "1", "--style"}, 2, "option --style needs a value"},
        {{"money", "--date", "2026-02-30"}, 2, "not a date (YYYY-MM-DD, a day of the calendar)"},
        {{"money", "--date", "--style", "cheque", "2026-01-01"}, 2, "not for --date"},
        {{"money", "--date"}, 2, "no date given"},
    };
    for (const Case& c : cases) {
        r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A refused call prints nothing on standard output, so a script that captures the words
        // never picks up part of an answer.
        EXPECT_EQ(r.out, "") << c.err;
    }
}

// ---- kesta check ----

struct CheckCase {
    const char* name;
    std::string file;  // UTF-8 with LF; written as GBK with CR LF unless raw
    // True when the case is about the bytes themselves, such as line ends, UTF-8 or a NUL, which
    // the usual conversion would change or remove.
    bool raw;
    // Counted from 1 in the file as changed by the case. 0 means that the finding concerns the
    // file as a whole and is printed without a line number.
    int line;              // where the finding is reported
    const char* expected;  // part of the message
};

const std::string kValid = std::string(kSettings) + kSections;

// Only the first match is changed, so from has to be long enough to be the right one. Text that is
// not there is reported as a failure instead of quietly testing the unchanged file, and replace
// then throws out_of_range.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST_F(ToolTest, CheckFindsEachSurpriseWithItsLine) {
    const CheckCase cases[] = {
        {"LF-only line ends", kValid, true, 1, "lines end in LF only"},
        {"a UTF-8 file", Crlf(kValid + "[X]\nLINES=1\n金额\n"), true, 0,
         "the file is UTF-8, not GBK"},
        {"required setting missing", Replace(kValid, "PAGE_SIZE=8\n", ""), false, 7,
         "[PAPER] has no PAGE_SIZE: construction fails with \"格式文件中纸的设置不对!\""},
        {"required section missing", Replace(kValid, "[OPTION]\nPAUSE_BETWEEN_PAGES=0\n", ""),
         false, 0, "no section [OPTION]"},
        {"blank inside a header name", Replace(kValid, "[H]\n", "[ H X ]\n"), false, 15,
         "the header [HX] has blanks inside its name"},
        {"text beside a header", Replace(kValid, "[H]\n", "[H] page header\n"), false, 15,
         "is not a section header"},
        {"header in the wrong case", Replace(kValid, "[PAPER]", "[Paper]"), false, 7,
         "the engine looks for [PAPER]"},
        {"a key found through a longer key", kValid + "[FONT]\nPAGE_WIDTH=80\nWIDTH=5\n", false, 35,
         "looking up WIDTH in [FONT] stops at this line, which contains WIDTH before its \"=\": "
         "the "
         "engine takes \"80\" as WIDTH (its own line 36 is never reached)"},
        {"a bracketed template line hides the keys below it",
         kValid + "[Box]\nLINES=1\n[@(No)]\nNo=%4d\n", false, 36,
         "looking up No in [Box] stops at this line, which holds \"[\" and \"]\", and finds "
         "nothing: No "
         "on line 37 is hidden (put the format keys before LINES)"},
        {"a template line taken as a format",
         kValid + "[Sum]\nLINES=1\nTotal = @(Total)\nTotal=%8.2f\n", false, 36,
         "finds this template line: the engine takes \" @(Total)\" as its format"},
        {"a second section of one name", kValid + "[D]\nLINES=1\nx\n", false, 34,
         "a second section [D]: the engine reads only the first, on line 18"},
        {"a placeholder without a format key", Replace(kValid, "Qty=%4d\n", ""), false, 22,
         "the placeholder @(Qty) on line 22 has no format key Qty="},
        {"a format the engine refuses", Replace(kValid, "Qty=%4d", "Qty=%4d%d"), false, 20,
         "is refused (more than one conversion)"},
        {"a %n format", Replace(kValid, "Qty=%4d", "Qty=%n"), false, 20,
         "is refused (the conversion %n)"},
        {"a text format that keeps nothing", Replace(kValid, "Name=%-6s", "Name=%s"), false, 19,
         "keeps no text"},
        {"LINES past the end of the file", kValid + "[Tail]\nLINES=3\nonly one\n", false, 35,
         "LINES=3 but only 1 lines follow"},
        {"a zero code ends a sequence", Replace(kValid, "CHANGE_PAGE=12", "CHANGE_PAGE=27,,12"),
         false, 3, "code 2 (\"\") is not a decimal number"},
        {"a code above 255", Replace(kValid, "CHANGE_PAGE=12", "CHANGE_PAGE=27,300"), false, 3,
         "code 2 is above 255"},
        {"more codes than the engine holds",
         Replace(kValid, "CHANGE_PAGE=12", "CHANGE_PAGE=" + Codes(32, "27") + ",12"), false, 3,
         "33 codes; the engine holds at most 32 and refuses the value"},
        {"paged output without CHANGE_PAGE", Replace(kValid, "CHANGE_PAGE=12\n", ""), false, 1,
         "[PRINTER_COMMANDS] has no CHANGE_PAGE: paged output fails"},
        {"a filler line that needs a value", kValid + "[填充行]\nLINES=1\n@(X)\n", false, 36,
         "the filler line needs a value for @(X)"},
        {"header after the footer line", Replace(kValid, "HEADER_BEGIN=1", "HEADER_BEGIN=0"), false,
         7, "HEADER_BEGIN (0) is before FIRST_LINE_NUMBER (1)"},
        {"a spool bound below 0",
         Replace(kValid, "PAUSE_BETWEEN_PAGES=0\n",
                 "PAUSE_BETWEEN_PAGES=0\nSPOOL_LIMIT(pages)=-5\n"),
         false, 14, "SPOOL_LIMIT(pages)=-5 is below 0: the engine sets no bound"},
        // What the run cannot do, and what the engine reads otherwise than a byte scan would.
        {"a NUL inside a line",
         Crlf(Replace(kValid, "@(Name)|@(Qty)|@(Price)",
                      std::string("@(Name)|@(Qty)\0|@(Price)", 24))),
         true, 23, "a NUL byte here ends the line for the engine: it reads \"@(Name)|@(Qty)\""},
        {"a page past the largest line number",
         Replace(kValid, "FIRST_LINE_NUMBER=1", "FIRST_LINE_NUMBER=2147483644"), false, 7,
         "FIRST_LINE_NUMBER (2147483644) + PAGE_SIZE (8) passes the largest line number"},
        {"a one-line page with header, body and footer on it",
         Replace(kValid, "PAGE_SIZE=8\nHEADER_BEGIN=1\nDETAIL_BEGIN=2\nFOOTER_BEGIN=7",
                 "PAGE_SIZE=1\nHEADER_BEGIN=1\nDETAIL_BEGIN=1\nFOOTER_BEGIN=1"),
         false, 7,
         "HEADER_BEGIN (1) is not before FOOTER_BEGIN (1): the header's first line breaks"},
        {"no line for the body", Replace(kValid, "DETAIL_BEGIN=2", "DETAIL_BEGIN=7"), false, 7,
         "DETAIL_BEGIN and FOOTER_BEGIN are both 7: no line of a page is left for the body"},
        {"a template line too long for a printer",
         kValid + "[Wide]\nQ=%-12d\nLINES=1\n" + std::string(190, 'x') + "@(Q)\n", false, 37,
         "the line expands to 202 bytes or more: in direct mode a line over 200 bytes stops the "
         "run"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A raw case is written exactly as it stands, while the others get GBK and CR LF, so that
        // their one intended defect is not joined by a finding about the encoding or the line
        // ends.
        Write("c.fmt", c.raw ? c.file : Fmt(c.file));
        ToolResult r = RunTool({"check", Path("c.fmt")});
        EXPECT_EQ(r.status, 1) << r.out;
        std::string where =
            Path("c.fmt") + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": ";
        bool found = false;
        std::istringstream lines(r.out);
        // The place and the message have to be on the same output line. Other findings may stand
        // beside the wanted one, since one edit can upset more than one rule.
        for (std::string line; std::getline(lines, line);)
            found =
                found || (line.rfind(where, 0) == 0 && line.find(c.expected) != std::string::npos);
        EXPECT_TRUE(found) << "wanted " << where << "..." << c.expected << "\ngot:\n" << r.out;
    }
}

TEST_F(ToolTest, CheckIsCleanOnGoodFilesAndSaysSoAndUsageErrorsGiveTwo) {
    // The format of the fixture is among the files, so the cases of the previous test start from a
    // file without findings and their findings come from the edits.
    for (const fs::path& f : {dir / "small.fmt", Example("invoice/invoice.fmt"),
                              Example("ledger/ledger.fmt"), Example("hello/stock.fmt")}) {
        ToolResult r = RunTool({"check", f.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, f.string() + ": no findings\n");
    }
    // 32 codes in 95 characters: what the engine takes, the checker takes.
    Write("codes.fmt",
          Fmt(Replace(kValid, "CHANGE_PAGE=12", "CHANGE_PAGE=" + Codes(31, "27") + ",12")));
    // 31 codes of 27 and the final 12 make 32 codes, the most allowed: 64 digits and 31 commas.
    // The case with 33 codes in the previous test is the other side of this limit.
    EXPECT_EQ(RunTool({"check", Path("codes.fmt")}).out, Path("codes.fmt") + ": no findings\n");
    EXPECT_EQ(RunTool({"check"}).status, 2);
    ToolResult r = RunTool({"check", Path("nothing.fmt")});
    // For check, a file that cannot be opened gives status 2, because 1 already means that there
    // are findings. The run command uses 1 for the same mistake.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nothing.fmt: cannot open"), std::string::npos) << r.err;
}

// A file beyond the engine's limit is refused whole, and so is its analysis:
// one finding, whatever follows (and in time linear in what was read).
TEST_F(ToolTest, CheckStopsAtAFileTooLongForTheEngine) {
    // The file grows to at least 240 KiB, eight times the 30720 bytes allowed, out of repeated
    // sections and broken headers that would each give findings of their own if the file were
    // analysed.
    std::string text = kValid;
    while (text.size() < 240 * 1024) text += "[H]\nLINES=1\n[ broken header ]\n";
    Write("long.fmt", Fmt(text));
    ToolResult r = RunTool({"check", Path("long.fmt")});
    EXPECT_EQ(r.status, 1);
    // The whole output is compared, so one finding more after the refusal would fail the test.
    EXPECT_EQ(r.out, Path("long.fmt") +
                         ": the file has more than 30720 bytes, the most the engine loads "
                         "(打印格式说明文件太长!); the engine refuses the file\n");
}

// ---- format files in UTF-8 ----

// The small report with Chinese text of its own in the page header.
std::string ChineseSmall() {
    // The text comes back as UTF-8 with LF ends, and each caller adds the encoding, mark or line
    // ends that it wants to try.
    return Replace(std::string(kSettings) + kSections, "H @(PageNumber)", "页 @(PageNumber) 表");
}

TEST_F(ToolTest, AUtf8FormatFileRunsAndChecksAsItsGbkTwin) {
    // 茫茫's GBK bytes (C3 A1 C3 A1) are well-formed UTF-8 as well: the
    // command's text reaches the library as GBK, whatever the file's encoding.
    Write("r.json",
          std::string("{") + kFrame +
              R"(, "body": [{"section": "D", "values": {"Name": "表E", "Qty": 1, "Price": 1}},
                                      {"section": "D", "values": {"Name": "茫茫", "Qty": 2, "Price": 1}}]})");
    Write("gbk.fmt", Fmt(ChineseSmall()));
    // The three bytes are the UTF-8 byte order mark, one of the two ways a format file can say
    // that it is UTF-8. The other is the ENCODING line in [OPTION], used just below.
    Write("bom.fmt", "\xEF\xBB\xBF" + Crlf(ChineseSmall()));
    const std::string declared =
        Replace(ChineseSmall(), "[OPTION]\n", "[OPTION]\nENCODING=UTF-8\n");
    Write("declared.fmt", Crlf(declared));
    // As a Linux editor writes them: LF ends.
    Write("bom-lf.fmt", "\xEF\xBB\xBF" + ChineseSmall());
    // LF ends alone are accepted in a file that says it is UTF-8. The errors test further down
    // runs a file with LF ends and no such sign, and there the run fails.
    Write("declared-lf.fmt", declared);
    ASSERT_EQ(RunTool({"run", Path("gbk.fmt"), Path("r.json"), "-o", Path("gbk.txt")}).status, 0);
    const std::string twin = ReadFile(dir / "gbk.txt");
    // The GBK output is first checked against literal text. Otherwise the loop below could find
    // five outputs equal that are all wrong in the same way.
    ASSERT_NE(twin.find(Gbk("页  1 表")), std::string::npos) << Utf8(twin);
    ASSERT_NE(twin.find(Gbk("茫茫  |   2")), std::string::npos) << Utf8(twin);
    for (const char* name : {"bom", "declared", "bom-lf", "declared-lf"}) {
        SCOPED_TRACE(name);
        std::string fmt = Path(std::string(name) + ".fmt");
        ToolResult r = RunTool({"run", fmt, Path("r.json"), "-o", Path("utf8.txt")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no warning for a file that says it is UTF-8";
        // Compared as raw bytes: the encoding of the format file must not reach the output, which
        // stays GBK with CR LF in each variant.
        EXPECT_EQ(ReadFile(dir / "utf8.txt"), twin);
        r = RunTool({"check", fmt});
        EXPECT_EQ(r.out, fmt + ": no findings\n");
    }
}

// A format file from a pipe is read once, to its end; the library runs on
// those very bytes, not on a second read that would find the pipe empty.
TEST_F(ToolTest, AFormatFileFromAFifoRunsAsTheFileDoes) {
    Write("r.json",
          std::string("{") + kFrame +
              R"(, "body": [{"section": "D", "values": {"Name": "A", "Qty": 1, "Price": 1}}]})");
    // The run on the ordinary file gives the text that the run on the FIFO has to match.
    ASSERT_EQ(RunTool({"run", Path("small.fmt"), Path("r.json"), "-o", Path("file.txt")}).status,
              0);
    const std::string fifo = Path("format.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = ReadFile(dir / "small.fmt");
    // Opening a FIFO for writing waits until somebody opens it for reading, so the writer needs
    // its own thread while the command runs in this one. The stream closes at the end of the
    // statement, which gives the reader its end of file.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    // The time limit is short on purpose: a second opening of the FIFO would wait for a writer
    // that never comes, and the limit turns that wait into a failed test.
    ToolResult r = RunTool({"run", fifo, Path("r.json"), "-o", Path("fifo.txt")}, "", {},
                           std::chrono::seconds(20));
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "fifo.txt"), ReadFile(dir / "file.txt"));
}

TEST_F(ToolTest, CheckNamesTheLineOfACharacterWithoutAGbkForm) {
    std::string text = Replace(ChineseSmall(), "[OPTION]\n", "[OPTION]\nENCODING=UTF-8\n");
    // The four bytes are one character, U+1F600, which is valid UTF-8 but has no GBK form. It is
    // added to the template line of the page footer.
    Write("emoji.fmt", Crlf(Replace(text, "F @(Sub)", "F @(Sub) \xF0\x9F\x98\x80")));
    int line = 1;
    for (char c : text.substr(0, text.find("F @(Sub)"))) line += c == '\n';
    ToolResult r = RunTool({"check", Path("emoji.fmt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Path("emoji.fmt") + ":" + std::to_string(line) +
                         ": the file is UTF-8, and this line has a character that GBK cannot "
                         "hold; the engine refuses the file\n");
    // The data file named here does not exist, yet the message must be about the format file,
    // which shows that the format file is examined first.
    r = RunTool({"run", Path("emoji.fmt"), Path("nothing.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("emoji.fmt:" + std::to_string(line) + ": the file is UTF-8"),
              std::string::npos)
        << r.err;
}

// ---- errors and exit statuses ----

TEST_F(ToolTest, ErrorsSayWhereAndExitWithTheirStatus) {
    Write("frame.json", std::string("{") + kFrame + "}");
    // Each of these inputs is wrong in one way only, so that the message a case expects can come
    // from no other mistake.
    Write("bad.json", "{\"header\": ");
    Write("unknown.json", "{\"headers\": []}");
    Write("letters.jsonl", "{\"Name\": \"A\", \"Qty\": \"many\", \"Price\": 1}\n");
    Write("fraction.jsonl", "{\"Name\": \"A\", \"Qty\": 1.5, \"Price\": 1}\n");
    Write("missing.jsonl", "{\"Name\": \"A\", \"Price\": 1}\n");
    Write("short.csv", "Name,Qty,Price\nA,1,1\nB,2\n");
    Write("latin1.csv", "Name,Qty,Price\n\xE9t\xE9,1,1\n");
    Write("open.csv", "Name,Qty,Price\n\"A,1,1\n");
    Write("nosection.jsonl", "{\"section\": \"Nowhere\", \"values\": {}}\n");
    // The checker is not involved here: the run itself has to refuse a width given by '*', for
    // which a row has no second value to offer.
    Write("badformat.fmt", Fmt(Replace(kValid, "Qty=%4d", "Qty=%*d")));
    Write("lf.fmt", kValid);
    Write("filler.fmt", Fmt(kValid + "[填充行]\nLINES=1\n@(X)\n"));
    std::string fmt = Path("small.fmt"), frame = Path("frame.json");
    auto body = [&](const char* f) {
        return std::vector<std::string>{"run", fmt, frame, "--body", Path(f), "--section", "D"};
    };
    // Status 2 stands for a command line that is wrong in itself, and 1 for a run that failed on
    // its files. Where the input has lines, the message gives the file and the line. In bad.json
    // the text ends after 11 characters, so the error is placed at column 12.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no command", {}, 2, "no command given"},
        {"unknown command", {"frobnicate"}, 2, "unknown command frobnicate"},
        {"run without data", {"run", fmt}, 2, "run needs FORMAT_FILE and DATA"},
        {"two outputs",
         {"run", fmt, frame, "-o", Path("x"), "--pdf", Path("y")},
         2,
         "one output option"},
        {"unknown option", {"run", fmt, frame, "--colour"}, 2, "unknown option --colour"},
        {"a split's option without --split",
         {"run", fmt, frame, "-j", "2"},
         2,
         "-j, --manifest, --resume and --shard are for --split"},
        {"no documents at once", {"run", fmt, frame, "--split", "-j", "0"}, 2, "-j takes a number"},
        {"a shard past its count",
         {"run", fmt, frame, "--split", "--shard", "3/3"},
         2,
         "--shard is I/N, 0 <= I < N"},
        {"a split without groups",
         {"run", fmt, frame, "--split", "-o", Path("{Name}.txt")},
         2,
         "a split needs \"group_by\" in the report"},
        {"an empty number's choice",
         {"run", fmt, frame, "--empty-numbers", "blank"},
         2,
         "--empty-numbers is error or zero"},
        {"missing format file", {"run", Path("none.fmt"), frame}, 1, "none.fmt: cannot open"},
        {"missing data file", {"run", fmt, Path("none.json")}, 1, "none.json: cannot open"},
        {"broken JSON",
         {"run", fmt, Path("bad.json")},
         1,
         "bad.json:1:12: not valid JSON: syntax error"},
        {"unknown member", {"run", fmt, Path("unknown.json")}, 1, "unknown member \"headers\""},
        {"text for a %d", body("letters.jsonl"), 1,
         "letters.jsonl:1: the value of \"Qty\" (many) is not a whole number, as its format %4d "
         "needs"},
        {"a fraction for a %d", body("fraction.jsonl"), 1,
         "fraction.jsonl:1: the value of \"Qty\" (1.5)"},
        {"a placeholder without a value", body("missing.jsonl"), 1,
         "missing.jsonl:1: section [D] needs a value for \"Qty\""},
        {"a short CSV row", body("short.csv"), 1,
         "short.csv:3: the row has 2 fields, the header 3"},
        {"text that is not UTF-8", body("latin1.csv"), 1, "latin1.csv:2: "},
        {"an open quote", body("open.csv"), 1, "a quoted field is not closed"},
        {"a section the file lacks", body("nosection.jsonl"), 1, "no section [Nowhere] with LINES"},
        {"a refused format",
         {"run", Path("badformat.fmt"), Path("frame.json"), "--body", Path("letters.jsonl"),
          "--section", "D"},
         1,
         "the format of \"Qty\" in [D] is refused: a width or precision given by '*'"},
        {"a filler line that needs a value",
         {"run", Path("filler.fmt"), frame},
         1,
         "the filler section [填充行] has a placeholder that needs a value"},
        {"LF-only format file", {"run", Path("lf.fmt"), frame}, 1, "格式文件中起始行号的设置不对!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // x is the -o file of the case with two outputs, and a command line that is refused must
        // not have created it.
        EXPECT_FALSE(fs::exists(dir / "x"));
    }
}

TEST(ToolHelp, HelpAndVersionGoToStandardOutput) {
    ToolResult r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so the usage line has to be
    // the first thing printed.
    EXPECT_EQ(r.out.rfind("usage: kesta run FORMAT_FILE DATA", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--pdf FILE"), std::string::npos);
    // Help wins over the missing FORMAT_FILE and DATA, which would otherwise give status 2.
    EXPECT_EQ(RunTool({"run", "--help"}).status, 0);
    r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("kesta [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

// ---- PDF and PNG, through the graphics print job's file printers ----

std::string Command(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

TEST_F(ToolTest, PdfHasThePagesAndTheTextOfTheReport) {
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                            Example("ledger/ledger.json").string(), "--pdf", Path("ledger.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir / "ledger.pdf"));
    // The copy is made before the content is checked, so the PDF can still be looked at when one
    // of the checks below fails.
    fs::copy_file(dir / "ledger.pdf", ArtifactDir() / "tool-ledger.pdf",
                  fs::copy_options::overwrite_existing);
    std::string info = Command("pdfinfo '" + Path("ledger.pdf") + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +10\n"))) << info;
    // 355.6 mm wide (14 in = 1008 pt).
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +1008(\\.0+)? x"))) << info;
    // The final dash sends the text to standard output, where Command picks it up. The -layout
    // option places text by its position on the page, so the pattern for the page number allows
    // blanks between its parts.
    std::string text = Command("pdftotext -layout '" + Path("ledger.pdf") + "' -");
    EXPECT_NE(text.find("现 金 日 记 账"), std::string::npos) << text.substr(0, 600);
    EXPECT_TRUE(std::regex_search(text, std::regex("第 *10 *页"))) << text.substr(0, 600);
    EXPECT_NE(text.find("467042.90"), std::string::npos);
}

TEST_F(ToolTest, PngWritesOnePicturePerPage) {
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                            Example("ledger/ledger.json").string(), "--png", Path("pages/ledger")});
    // The folder of the prefix is not created by the command. This first run has to fail and name
    // it, and the second run differs only in that the folder now exists.
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the folder " + Path("pages") + " does not exist"), std::string::npos)
        << r.err;
    fs::create_directories(dir / "pages");
    r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                 Example("ledger/ledger.json").string(), "--png", Path("pages/ledger")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "pages"))
        names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before the first and
    // last are looked at. The four-digit page number makes the order by name the order of the
    // pages.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "ledger-0001.png");
    EXPECT_EQ(names.back(), "ledger-0010.png");
    // The eight bytes are the signature that each PNG file starts with.
    EXPECT_EQ(ReadFile(dir / "pages" / names.front()).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The ledger example's format with a body of rows rows in ledger.json.
void WriteLongLedger(const fs::path& dir, int rows) {
    // The rows go into ledger.csv beside a copy of the example's ledger.json, so a test passes
    // that copy as its data and keeps the example's own format file. The stream closes when the
    // function returns, before the command is run.
    std::ofstream csv(dir / "ledger.csv", std::ios::binary);
    csv << "日期,凭证,摘要,借方,贷方\n";
    // The day runs from 1 to 28, so each date exists. The voucher carries the row number, by which
    // a test can tell whether the last row arrived.
    for (int i = 1; i <= rows; ++i)
        csv << "2026-01-" << (i % 28 + 1) << ",记" << i << ",收到货款," << i % 997 << ".25,0.00\n";
    fs::copy_file(Example("ledger/ledger.json"), dir / "ledger.json",
                  fs::copy_options::overwrite_existing);
}

// 20,000 rows: 625 pages, beyond the 600 that the spool's 2 MiB once held.
TEST_F(ToolTest, ABodyBeyondTheOldPageSpoolGoesWholeToThePdf) {
    WriteLongLedger(dir.path(), 20000);
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(), Path("ledger.json"),
                            "--pdf", Path("long.pdf")},
                           "", {}, std::chrono::seconds(600));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string info = Command("pdfinfo '" + Path("long.pdf") + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +625\n"))) << info;
    // Only page 625 is extracted, because the point is that the end of the report is there: 20000
    // rows at 32 a page fill exactly 625 pages, and the last row must stand on the last one.
    std::string last = Command("pdftotext -layout -f 625 -l 625 '" + Path("long.pdf") + "' -");
    EXPECT_TRUE(std::regex_search(last, std::regex("第 *625 *页"))) << last;
    EXPECT_TRUE(std::regex_search(last, std::regex("记 *20000"))) << last;
    // Nothing but the PDF in its folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().extension() != ".pdf" || e.path().filename() == "long.pdf")
            << e.path();
}

// TMPDIR on a full disk (a tmpfs of 256 KiB) while spooling: the run fails
// with the library's message, and the PDF that stood at the target stays.
TEST_F(ToolTest, ASpoolOnAFullDiskFailsTheRunAndLeavesTheTarget) {
    fs::create_directories(dir / "small");
    // Mounting needs rights that an ordinary user does not have, so the test is skipped there
    // rather than failed.
    if (mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on each way out, including an early return from a failed assertion. As a local
    // object it is destroyed before the fixture and its folder. MNT_DETACH takes the mount out of
    // the tree even if something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{Path("small")};
    WriteLongLedger(dir.path(), 100000);  // 8 MB of records
    // Stands in for the result of an earlier run. Its three bytes show afterwards whether the
    // failed run touched the target.
    WriteFile(dir / "old.pdf", "old");
    // Only the spool is on the small disk, through TMPDIR in the environment of the command. The
    // target is on the ordinary one, so the failure can come only from the spooling.
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(), Path("ledger.json"),
                            "--pdf", Path("old.pdf")},
                           "", {}, std::chrono::seconds(600), {"TMPDIR=" + Path("small")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("页面缓存无法写入临时文件夹" + Path("small") +
                         "(No space left on device)，整个报表没有输出!"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "old.pdf"), "old");
    // Besides keeping the old target, the failed run has to take its spool away. The next step
    // also needs this space back for its filler.
    EXPECT_TRUE(fs::is_empty(dir / "small"));

    // The target's own disk full while the PDF is written: the old PDF stays
    // whole, and nothing half-written lies beside it.
    WriteFile(dir / "small" / "filler", std::string(248 << 10, 'f'));  // a page left
    // With pages of 4 KiB the tmpfs has 64: the filler takes 62 and this file one, which leaves a
    // single page for the new PDF.
    WriteFile(dir / "small" / "old.pdf", "old");
    // TMPDIR is not set this time, so the pages are spooled elsewhere and the run gets as far as
    // writing the PDF before the space runs out.
    r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                 Example("ledger/ledger.json").string(), "--pdf", Path("small/old.pdf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(dir / "small" / "old.pdf") == "old");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "small")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // An exact list of names, so a temporary file left next to the target would fail the test
    // whatever it was called.
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "old.pdf"}));
}

// While the pages are drawn the terminal shows how far the drawing got.
TEST_F(ToolTest, DrawingShowsItsProgressOnATerminal) {
    // The run has no -q, since that option would silence the very lines looked for. The last
    // message shows that the count reaches the full ten pages.
    std::string shown =
        RunOnTerminal({"run", Example("ledger/ledger.fmt").string(),
                       Example("ledger/ledger.json").string(), "--pdf", Path("l.pdf")});
    EXPECT_NE(shown.find("kesta: drawing page 10 of 10"), std::string::npos) << shown;
}

// A PNG set over the prefix of a longer report: its ten pages replace the
// old ones and the old eleventh and twelfth go; another prefix is left alone.
TEST_F(ToolTest, APngSetOverALongerOneIsExactlyItsOwnPages) {
    fs::create_directories(dir / "pages");
    // One old file is a page that the new set writes again, two lie beyond its end, and one
    // belongs to another prefix: one case each for replacing, removing and leaving alone.
    for (const char* old :
         {"ledger-0001.png", "ledger-0011.png", "ledger-0012.png", "other-0001.png"})
        WriteFile(dir / "pages" / old, "old");
    ToolResult r = RunTool({"run", Example("ledger/ledger.fmt").string(),
                            Example("ledger/ledger.json").string(), "--png", Path("pages/ledger")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "pages"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    // Builds the four-digit names by hand: page 1 gives ledger-0001.png and page 10 gives
    // ledger-0010.png. The list comes out in sorted order, with other-0001.png last, so it can be
    // compared directly.
    for (int page = 1; page <= 10; ++page)
        expected.push_back("ledger-00" + std::string(page < 10 ? "0" : "") + std::to_string(page) +
                           ".png");
    expected.push_back("other-0001.png");
    EXPECT_EQ(names, expected);
    // The name alone would not show that page 1 is new, because the old file had the same one. Its
    // first bytes must now be those of a PNG instead of the text "old".
    EXPECT_EQ(ReadFile(dir / "pages" / "ledger-0001.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(ReadFile(dir / "pages" / "other-0001.png"), "old");
}

}  // namespace
}  // namespace kesta::test
