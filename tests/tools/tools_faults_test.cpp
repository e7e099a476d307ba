// SPDX-License-Identifier: Apache-2.0
// The kesta command against what a new user types and what a hostile or
// broken data file holds: each message says what failed, on what and why,
// and no such run ends in an abort, an unbounded read or a false success.
#include <KESTA.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "../direct/listeners.h"
#include "cups_test_server.h"
#include "report_text.h"
#include "terminal.h"
#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// Ten rows a page; the footer shows the page's and the running total.
const char* const kFormat =
    "[PRINTER_COMMANDS]\n"
    "FIRST_LINE_NUMBER=1\n"
    "CHANGE_PAGE=12\n"
    "PRINTER_START=27,64\n"
    "PRINTER_END=27,64\n"
    "SET_PAGE_SIZE=27,67\n"
    "[PAPER]\n"
    "PAGE_SIZE=12\n"
    "HEADER_BEGIN=1\n"
    "DETAIL_BEGIN=1\n"
    "FOOTER_BEGIN=11\n"
    "[OPTION]\n"
    "PAUSE_BETWEEN_PAGES=0\n"
    "DIRECT_TO_PRINTER=1\n"
    "[D]\n"
    "Name=%-6s\n"
    "Qty=%4d\n"
    "Price=%8.2f\n"
    "LINES=1\n"
    "@(Name)|@(Qty)|@(Price)\n"
    "[F]\n"
    "Page=%8.2f\n"
    "Total=%8.2f\n"
    "LINES=2\n"
    "P @(Page)\n"
    "T @(Total)\n";

const char* const kFrame =
    R"({"footer": {"section": "F", "values": {"Page": {"page_sum": "Price"},
                                             "Total": {"sum": "Price"}}}})";

class ToolFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        Write("r.fmt", Gbk(Crlf(kFormat)));
        Write("frame.json", kFrame);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return Path(name);
    }
    std::string Path(const std::string& name) { return (dir / name).string(); }
    // kesta run of the format with its CSV body read from a pipe, OUTPUT as
    // its output options and its messages to /dev/null; *body is the pipe's
    // end to write the rows to.  The arguments are made before the fork.
    pid_t RunOnPipedBody(const std::vector<std::string>& output, int* body,
                         const std::string& tmpdir = "") {
        std::vector<std::string> args = {
            KESTA_TOOL_PATH, "run", Path("r.fmt"),   Path("frame.json"),
            "--body",        "-",   "--body-format", "csv",
            "--section",     "D"};
        args.insert(args.end(), output.begin(), output.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int ends[2];
        if (pipe(ends) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(ends[1]);
            dup2(ends[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(ends[0]);
        *body = ends[1];
        return pid;
    }
    // Whether the run is blocked reading its body from standard input (the
    // thread's current system call, as the kernel shows it).
    static bool ReadingTheBody(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        std::string fd;
        in >> number >> fd;
        return number == SYS_read && fd == "0x0";
    }
    // kesta run of the format with FILE as the body of the frame.
    std::vector<std::string> Body(const std::string& file, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"run",    Path("r.fmt"), Path("frame.json"),
                                         "--body", Path(file),    "--section",
                                         "D",      "-o",          Path("out.txt")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;          // each part of standard error
    std::string out = "";                  // part of the report, when it is made
    std::vector<std::string> notErr = {};  // what standard error must not say
};

void RunCases(const std::vector<Case>& cases, const fs::path& dir) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "out.txt");
        ToolResult r = RunTool(c.args, "", dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& part : c.err)
            EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        for (const std::string& part : c.notErr)
            EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
        if (!c.out.empty()) {
            std::string out = fs::exists(dir / "out.txt") ? ReadFile(dir / "out.txt") : r.out;
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        }
        if (c.status != 0) {
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        }
    }
}

TEST_F(ToolFaultTest, MessagesSayWhatFailedOnWhatAndWhy) {
    Write("broken.json", "{\n  \"footer\": [\n    {\"section\": \"F\",}\n  ]\n}\n");
    Write("broken.jsonl",
          "{\"Name\": \"A\", \"Qty\": 1, \"Price\": 1}\n{\"Name\": \"B\" \"Qty\"}\n");
    Write("-dash.fmt", Gbk(Crlf(kFormat)));
    std::string fmt = Path("r.fmt"), frame = Path("frame.json");
    const std::string ledgerFmt = (SourceDir() / "examples/ledger/ledger.fmt").string();
    const std::string ledgerData = (SourceDir() / "examples/ledger/ledger.json").string();
    RunCases(
        {
            {"-o into a folder that does not exist",
             {"run", fmt, frame, "-o", Path("no/such/out.txt")},
             1,
             // The library's own words stay; the command adds the path and the reason.
             {"不能创建输出文件！", Path("no/such/out.txt") + ": No such file or directory"}},
            {"--pdf on a full disk",
             {"run", fmt, frame, "--pdf", "/dev/full"},
             1,
             // The target, not the way the command reached it.
             {"EndDoc: cannot write /dev/full: No space left on device", "no PDF was written"}},
            // A write the output refuses is the output's fault, not a row's.
            {"-o on a full disk",
             {"run", ledgerFmt, ledgerData, "-o", "/dev/full"},
             1,
             {"cannot write /dev/full: No space left on device"},
             "",
             {"was not output"}},
            {"-a on a full disk",
             {"run", ledgerFmt, ledgerData, "-a", "/dev/full"},
             1,
             {"cannot write /dev/full: No space left on device"},
             "",
             {"was not output"}},
            {"-o without its value", {"run", fmt, frame, "-o"}, 2, {"option -o needs a value"}},
            {"--output without its value",
             {"run", fmt, frame, "--output"},
             2,
             {"option --output needs a value"}},
            {"a JSON syntax error",
             {"run", fmt, Path("broken.json")},
             1,
             {"broken.json:3:21: not valid JSON: syntax error"}},
            {"a JSON Lines syntax error",
             Body("broken.jsonl"),
             1,
             {"broken.jsonl:2:18: not a JSON value: syntax error"}},
            {"an amount beyond the words", {"money", "1e20"}, 1, {"1e20 is out of range"}},
            {"an amount in hex", {"money", "0x10"}, 2, {"not an amount: 0x10"}},
            {"-- before a negative amount", {"money", "--", "-5"}, 0, {}, Utf8(Words(-5))},
            {"a negative amount without --", {"money", "-5.5"}, 0, {}, Utf8(Words(-5.5))},
            {"-- before a file name that begins with -",
             {"check", "--", "-dash.fmt"},
             0,
             {},
             "-dash.fmt: no findings"},
            {"an option that check does not know",
             {"check", "-dash.fmt"},
             2,
             {"check: unknown option -dash.fmt"}},
        },
        dir.path());
}

TEST_F(ToolFaultTest, HostileDataFailsWithTheFileAndTheLine) {
    Write("esc.csv",
          "Name,Qty,Price\nA,1,1\nA\x1b"
          "B,2,2\n");
    Write("crlf.csv", "Name,Qty,Price\nA,1,1\n\"two\r\nlines\",2,2\n");
    Write("nul.jsonl", "{\"Name\": \"A\\u0000B\", \"Qty\": 1, \"Price\": 1}\n");
    Write("hex.csv", "Name,Qty,Price\nA,0x10,1\n");
    Write("hexprice.csv", "Name,Qty,Price\nA,1,0x10\n");
    Write("nulprice.csv", std::string("Name,Qty,Price\nA,1,1698\0.81\n", 28));
    Write("garbage.csv", "Name,Qty,Price\nA,1,1.5kg\n");
    Write("big.csv", "Name,Qty,Price\nA,1,5000000000000\nB,2,5000000000000\n");
    Write("huge.csv", "Name,Qty,Price\nA,1,10000000000000\n");
    Write("large.csv", "Name,Qty,Price\nA,1,9500000000000.25\nB,1,0.5\n");
    Write("cents.jsonl",
          "{\"Name\": \"A\", \"Qty\": 1, \"Price\": 0.1}\n"
          "{\"Name\": \"B\", \"Qty\": 1, \"Price\": 0.2}\n");
    Write("cr.csv", "Name,Qty,Price\rA,1,1.5\rB,2,2.25\r");
    Write("none.csv", "Product,Count,Amount\nA,1,1\n");
    Write("long.csv", "Name,Qty,Price\n" + std::string(2 << 20, 'x'));
    // JSON numbers are summed as written, as CSV text is.
    auto row = [](const char* price) {
        return std::string(R"({"Name": "A", "Qty": 1, "Price": )") + price + "}\n";
    };
    Write("past-long.jsonl", row("9223372036854.775808"));
    Write("largest.jsonl", row("9999999999999.99"));
    Write("past.jsonl", row("9999999999999.991"));
    Write("past.csv", "Name,Qty,Price\nA,1,9999999999999.991\n");
    Write("e13.jsonl", row("1e13"));
    Write("rows.csv", "Name,Qty,Price\nA,1,1.5\n");
    Write("rows.jsonl", row("1.5"));
    Write("fee.csv", "Name,Qty,Price,Fee\nA,1,1,2.5\nB,1,1,\n");
    Write("textsum.json",
          R"({"footer": {"section": "F", "values": {"Page": {"page_sum": "Name"}, "Total": 0}}})");
    Write("nosuch.json",
          R"({"footer": {"section": "F", "values": {"Page": {"page_sum": "Cost"}, "Total": 0}}})");
    Write("fee.json",
          R"({"footer": {"section": "F", "values": {"Page": 0, "Total": {"sum": "Fee"}}}})");
    Write("inline.json",
          R"({"body": [{"section": "D", "values": {"Name": "A", "Qty": 1, "Price": 1}}],
                             "footer": {"section": "F", "values": {"Page": {"page_sum": "Cost"},
                                                                   "Total": 0}}})");
    Write("badpair.csv", "Name,Qty,Price\nA\xA2\xA0,1,1\n");
    Write("nul.json", std::string(kFrame) + std::string(1, '\0') + "[]");
    Write("nul-after.jsonl", row("1").insert(35, 1, '\0'));
    fs::create_directory(dir / "folder");
    std::string fmt = Path("r.fmt"), frame = Path("frame.json");
    auto framed = [&](const char* frameFile, const char* body) {
        return std::vector<std::string>{"run",    fmt,        Path(frameFile),
                                        "--body", Path(body), "--section",
                                        "D",      "-o",       Path("out.txt")};
    };
    RunCases(
        {
            {"an escape in a value",
             Body("esc.csv"),
             1,
             {"esc.csv:3: the value of \"Name\" holds the control byte 0x1B", "--allow-control"}},
            {"an escape let through",
             Body("esc.csv", {"--allow-control"}),
             0,
             {},
             "A\x1b"
             "B   |"},
            {"a line end in a quoted value",
             Body("crlf.csv"),
             1,
             {"crlf.csv:3: the value of \"Name\" holds the control byte 0x0D"}},
            {"a NUL in a JSON string",
             Body("nul.jsonl", {"--allow-control"}),
             1,
             {"nul.jsonl:1: the value of \"Name\" holds a NUL byte"}},
            {"hex for a whole number",
             Body("hex.csv"),
             1,
             {"hex.csv:2: the value of \"Qty\" (0x10) is not a whole number"}},
            {"hex for a real",
             Body("hexprice.csv"),
             1,
             {"hexprice.csv:2: the value of \"Price\" (0x10) is not a number"}},
            {"a NUL inside a number",
             Body("nulprice.csv"),
             1,
             {"nulprice.csv:2: the value of \"Price\""}},
            {"trailing garbage",
             Body("garbage.csv"),
             1,
             {"garbage.csv:2: the value of \"Price\" (1.5kg) is not a number"}},
            {"a sum beyond the words",
             Body("big.csv"),
             1,
             {"big.csv:3: the sum of \"Price\" goes beyond 9,999,999,999,999.99"}},
            {"an amount beyond the words",
             Body("huge.csv"),
             1,
             {"huge.csv:2: the amount of \"Price\" (10000000000000) is beyond"}},
            {"an amount above 9e12 in the sum", Body("large.csv"), 0, {}, "T 9500000000000.75"},
            {"cents summed exactly", Body("cents.jsonl"), 0, {}, "T     0.30"},
            {"a JSON amount past a long of millionths",
             Body("past-long.jsonl"),
             0,
             {},
             "T 9223372036854.78"},
            {"the largest amount in JSON", Body("largest.jsonl"), 0, {}, "T 9999999999999.99"},
            {"a JSON amount a thousandth past the largest",
             Body("past.jsonl"),
             1,
             {"past.jsonl:1: the amount of \"Price\" (9999999999999.991) is beyond"}},
            {"a CSV amount a thousandth past the largest",
             Body("past.csv"),
             1,
             {"past.csv:2: the amount of \"Price\" (9999999999999.991) is beyond"}},
            {"a JSON amount beyond the words, as written",
             Body("e13.jsonl"),
             1,
             {"e13.jsonl:1: the amount of \"Price\" (1e13) is beyond"}},
            {"a sum over a text column of a CSV",
             framed("textsum.json", "rows.csv"),
             1,
             {"rows.csv:2: the value of \"Name\" (A) is not a number, but a sum adds it up"}},
            {"a sum over a text column of JSON lines",
             framed("textsum.json", "rows.jsonl"),
             1,
             {"rows.jsonl:1: the value of \"Name\" (A) is not a number, but a sum adds it up"}},
            {"a sum of a column the CSV header lacks",
             framed("nosuch.json", "rows.csv"),
             1,
             {"nosuch.json: footer: a sum adds up \"Cost\", but the header row of"}},
            {"a sum of a column no JSON line has",
             framed("nosuch.json", "rows.jsonl"),
             1,
             {"nosuch.json: footer: a sum adds up \"Cost\", which no row of the body has"}},
            {"a sum of a column no row of the report has",
             {"run", fmt, Path("inline.json"), "-o", Path("out.txt")},
             1,
             {"a sum adds up \"Cost\", which no row of the body has"}},
            {"a blank amount adds nothing", framed("fee.json", "fee.csv"), 0, {}, "T     2.50"},
            {"a pair GBK lacks in a GBK CSV",
             Body("badpair.csv", {"--encoding", "gbk"}),
             1,
             {"badpair.csv:2: ", "is not GBK text: 0xA2 0xA0 at byte 2 of the field"}},
            {"a NUL after a JSON report",
             {"run", fmt, Path("nul.json"), "-o", Path("out.txt")},
             1,
             {"nul.json:2:", ": not valid JSON: a NUL byte"}},
            {"a NUL after a JSON line",
             Body("nul-after.jsonl"),
             1,
             {"nul-after.jsonl:1:36: not a JSON value: a NUL byte"}},
            {"CR-only line ends", Body("cr.csv"), 0, {}, "B     |   2|    2.25\r\n"},
            {"a header that names no value of the section",
             Body("none.csv"),
             1,
             {"none.csv:1: the header row names none of the values of section [D]: Name, Qty, "
              "Price"}},
            {"a record without end",
             Body("long.csv"),
             1,
             {"long.csv:2: a record longer than 1048576 bytes"}},
            {"/dev/zero as a CSV body",
             Body("/dev/zero", {"--body-format", "csv"}),
             1,
             {"/dev/zero:1: a record longer than"}},
            {"/dev/zero as a JSON Lines body",
             Body("/dev/zero", {"--body-format", "jsonl"}),
             1,
             {"/dev/zero:1: a line longer than"}},
            // Read to one byte past the most the engine loads, and refused there.
            {"/dev/zero as the format file",
             {"run", "/dev/zero", frame},
             1,
             {"/dev/zero: the file has more than 30720 bytes"}},
            {"/dev/zero to check",
             {"check", "/dev/zero"},
             1,
             {},
             "/dev/zero: the file has more than 30720 bytes"},
            {"a format file that cannot be read",
             {"run", "/proc/self/mem", frame},
             1,
             {"/proc/self/mem: cannot read: Input/output error"}},
            {"check of a file that cannot be read",
             {"check", "/proc/self/mem"},
             2,
             {"/proc/self/mem: cannot read: Input/output error"}},
            {"a folder as the format file",
             {"run", Path("folder"), frame},
             1,
             {"folder: is a folder, not a file"}},
            {"a folder as the data",
             {"run", fmt, Path("folder")},
             1,
             {"folder: is a folder, not a file"}},
            {"a folder as the body",
             Body("folder", {"--body-format", "csv"}),
             1,
             {"folder: is a folder, not a file"}},
            {"a folder to check", {"check", Path("folder")}, 2, {"folder: is a folder"}},
        },
        dir.path());
}

// A number beyond a double fails the run with its place, as any data error
// does: the old report stays, and nothing is left beside it or in TMPDIR.
TEST_F(ToolFaultTest, ANumberBeyondADoubleFailsWithItsPlaceAndLeavesNothing) {
    Write(
        "huge.json",
        "{\"body\": [\n  {\"section\": \"D\", \"values\": {\"Name\": \"A\", \"Price\": 1e400}}]}");
    Write("huge.jsonl",
          "{\"Name\": \"A\", \"Qty\": 1, \"Price\": 1}\n{\"Name\": \"B\", \"Price\": -1e400}\n");
    fs::create_directory(dir / "tmp");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"in a JSON report",
         {"run", Path("r.fmt"), Path("huge.json"), "-o", Path("out.txt")},
         "huge.json:2:53: the number 1e400 is beyond the range of a double"},
        {"in a JSON line", Body("huge.jsonl"),
         "huge.jsonl:2:24: the number -1e400 is beyond the range of a double"},
    };
    const std::string old = "yesterday's report\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("out.txt", old);
        std::set<std::string> before;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            before.insert(entry.path().filename());
        ToolResult r =
            RunTool(c.args, "", dir.path(), std::chrono::seconds(120), {"TMPDIR=" + Path("tmp")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "out.txt"), old);
        std::set<std::string> after;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            after.insert(entry.path().filename());
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// A JSON report is held whole: a bad value anywhere in it fails the run
// before the printer has a byte, which it could not take back.  Row 4001
// comes well after the first block of the job has gone out.
TEST_F(ToolFaultTest, AJsonReportIsCheckedWholeBeforeThePrinterHasAByte) {
    SocketPrinter printer;
    const struct {
        const char* name;
        std::string row;  // the values of body[4000]
        std::string err;
    } cases[] = {
        {"a fraction for a whole number", R"("Name": "A", "Qty": 1.5, "Price": 1)",
         "body[4000]: the value of \"Qty\" (1.5) is not a whole number"},
        {"a control byte", R"("Name": "A\u001bB", "Qty": 1, "Price": 1)",
         "body[4000]: the value of \"Name\" holds the control byte 0x1B"},
        {"an amount beyond the words", R"("Name": "A", "Qty": 1, "Price": 1e13)",
         "body[4000]: the amount of \"Price\" (1e13) is beyond"},
        {"a sum beyond the words", R"("Name": "A", "Qty": 1, "Price": 9999999999999)",
         "body[4000]: the sum of \"Price\" goes beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rows;
        for (int i = 0; i < 5000; ++i)
            rows += std::string(i ? ",\n" : "") + R"({"section": "D", "values": {)" +
                    (i == 4000 ? c.row : R"("Name": "A", "Qty": 1, "Price": 1.5)") + "}}";
        std::string report = kFrame;
        Write("report.json", report.insert(1, "\"body\": [" + rows + "],\n"));
        ToolResult r = RunTool({"run", Path("r.fmt"), Path("report.json"), "-p", printer.Name()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(printer.WaitJob(0, std::chrono::seconds(2)), "(no job)");
}

// A format file from a pipe is read to its end once; the engine gets those
// bytes, not an empty second read of the pipe.
TEST_F(ToolFaultTest, AFormatFileFromAPipeGivesTheSameReport) {
    Write("rows.csv", "Name,Qty,Price\nA,1,1.5\n");
    ToolResult direct = RunTool(Body("rows.csv"));
    ASSERT_EQ(direct.status, 0) << direct.err;
    std::string expected = ReadFile(dir / "out.txt");
    fs::remove(dir / "out.txt");
    ASSERT_EQ(mkfifo(Path("pipe.fmt").c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream pipe(Path("pipe.fmt"), std::ios::binary);
        pipe << ReadFile(dir / "r.fmt");
    });
    std::vector<std::string> args = Body("rows.csv");
    args[1] = Path("pipe.fmt");
    ToolResult piped = RunTool(args);
    int unblock =
        open(Path("pipe.fmt").c_str(), O_RDONLY | O_NONBLOCK);  // should it never have read
    writer.join();
    close(unblock);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadFile(dir / "out.txt"), expected);
}

// JSON lines of texts and numbers are read without the full parser, the
// others with it: each pair below, the second with a \u escape that sends it
// to the parser, prints the same row.
TEST_F(ToolFaultTest, JsonLinesReadAlikeWithAndWithoutTheFullParser) {
    std::string pairs[][2] = {
        {R"("Name": "表E", "Qty": 12, "Price": 1.5e1)",
         R"("Name": "\u8868E", "Qty": 12, "Price": 1.5e1)"},
        {R"("Name": "a\"b/", "Qty": -0, "Price": 2E-2)",
         R"("Name": "a\u0022b\/", "Qty": -0, "Price": 2E-2)"},
        {R"( "Name" : "x" , "Qty" : 7 , "Price" : 0.1 )",
         R"("Name": "\u0078", "Qty": 7, "Price": 0.1)"},
    };
    std::string rows;
    for (const auto& pair : pairs) rows += "{" + pair[0] + "}\n{" + pair[1] + "}\n";
    Write("rows.jsonl", rows);
    ToolResult r = RunTool(Body("rows.jsonl"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = ReadFile(dir / "out.txt");
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = out.find("\r\n", at)) != std::string::npos; at = next + 2)
        lines.push_back(out.substr(at, next - at));
    ASSERT_GE(lines.size(), 6u) << out;
    for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(lines[i], lines[i + 1]) << i;
    EXPECT_EQ(Utf8(lines[0]), "表E   |  12|   15.00");
    EXPECT_EQ(lines[2], "a\"b/  |   0|    0.02");
}

// A body whose reading fails half-way (the sender resets the connection):
// the run fails with the reason, it does not end the body there.
TEST_F(ToolFaultTest, AReadErrorInTheBodyFailsTheRun) {
    int port = 0;
    int listener = ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(server);  // the reset comes when the test's copy closes: the only one
        close(listener);
        close(report[0]);
        dup2(client, 0);
        int err = open(Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(report[1], 1);
        dup2(err, 2);
        std::string tool = KESTA_TOOL_PATH;
        std::string fmt = Path("r.fmt"), frame = Path("frame.json");
        execl(tool.c_str(), tool.c_str(), "run", fmt.c_str(), frame.c_str(), "--body", "-",
              "--body-format", "csv", "--section", "D", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(client);
    close(report[1]);
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    std::string rows = "Name,Qty,Price\n";
    for (int i = 1; i <= 99; ++i) rows += "N" + std::to_string(i) + ",1,1\n";
    ASSERT_EQ(write(server, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    // Until the rows are in the report, then a reset in place of the rest.
    // The report goes to a pipe, which gets each page as it ends.
    std::string shown;
    auto reported = [&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
            shown.append(chunk, static_cast<std::size_t>(n));
        return shown;
    };
    bool read = false;
    for (int i = 0; i < 3000 && !(read = reported().find("N90") != std::string::npos); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(read) << "the rows never reached the report";
    linger reset{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(server);
    close(listener);
    int status = 0;
    waitpid(pid, &status, 0);
    close(report[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err = ReadFile(dir / "err");
    EXPECT_NE(err.find("<stdin>: read error: Connection reset by peer"), std::string::npos) << err;
}

// Interrupted or terminated, the run leaves no work folder behind.
TEST_F(ToolFaultTest, TheWorkFolderGoesAtAnInterruptAndATermination) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::path tmp = dir / ("tmp" + std::to_string(signal));
        fs::create_directory(tmp);
        int body = -1;
        // A path too long for a printer name reaches its folder through a
        // link in the work folder: the run makes one.
        const fs::path far = dir / std::string(100, 'd');
        fs::create_directory(far);
        const std::string pdf = (far / "r.pdf").string();
        pid_t pid = RunOnPipedBody({"--pdf", pdf}, &body, tmp.string());
        ASSERT_GT(pid, 0);
        std::string rows = "Name,Qty,Price\nA,1,1\n";
        ASSERT_EQ(write(body, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
        // The run waits for more of the body with its work folder made (its
        // handlers are set the moment it is).
        auto made = [&] { return !fs::is_empty(tmp); };
        for (int i = 0; i < 3000 && !made(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(made());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        close(body);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
        EXPECT_FALSE(fs::exists(pdf));
    }
}

// Interrupted while it writes a file anew, the run leaves the old file as it
// was and nothing beside it.
TEST_F(ToolFaultTest, AnInterruptedRunLeavesTheOutputFileAsItWas) {
    Write("old.txt", "old");
    int body = -1;
    pid_t pid = RunOnPipedBody({"-o", Path("old.txt")}, &body);
    ASSERT_GT(pid, 0);
    std::string rows = "Name,Qty,Price\n";
    for (int i = 1; i <= 30; ++i) rows += "N" + std::to_string(i) + ",1,1\n";
    ASSERT_EQ(write(body, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    auto beside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::string name = e.path().filename();
            if (name.rfind(".old.txt.kesta-", 0) == 0) names.push_back(name);
        }
        return names;
    };
    // The run waits for more of the body with pages in its new file.
    for (int i = 0; i < 3000 && beside().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(beside().empty());
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(body);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(beside().empty()) << beside().front();
    EXPECT_EQ(ReadFile(dir / "old.txt"), "old");
}

// An interrupted split, whose documents go in place a batch at a time: every
// document its manifest calls "ok" is there whole, nothing hidden is left,
// and the run resumed from that manifest makes the set of a run never
// interrupted, on one thread and on several.
TEST_F(ToolFaultTest, AnInterruptedSplitsManifestListsOnlyWholeDocuments) {
    Write("frame.json", R"({"group_by": "Name",
        "footer": {"section": "F", "values": {"Page": {"page_sum": "Price"},
                                             "Total": {"sum": "Price"}}}})");
    std::string rows = "Name,Qty,Price\n";
    for (int g = 0; g < 60; ++g)
        for (int r = 0; r <= g % 14; ++r)
            rows += "N" + std::to_string(g) + "," + std::to_string(r) + "," + std::to_string(g) +
                    ".5\n";
    Write("rows.csv", rows);
    auto split = [&](const std::string& folder, std::vector<std::string> more) {
        std::vector<std::string> args = {
            "run",       Path("r.fmt"), Path("frame.json"), "--body", Path("rows.csv"),
            "--section", "D",           "--split",          "-o",     Path(folder + "/{Name}.txt")};
        args.insert(args.end(), more.begin(), more.end());
        return RunTool(args, "", dir.path());
    };
    auto files = [&](const std::string& folder) {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::directory_iterator(dir / folder))
            found[e.path().filename()] = ReadFile(e.path());
        return found;
    };
    fs::create_directory(dir / "all");
    ASSERT_EQ(split("all", {}).status, 0);
    const std::map<std::string, std::string> all = files("all");
    ASSERT_EQ(all.size(), 60u);

    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const std::string manifest = Path(std::string("m") + threads + ".jsonl");
        int body = -1;
        pid_t pid = RunOnPipedBody(
            {"--split", "-o", Path("out/{Name}.txt"), "--manifest", manifest, "-j", threads},
            &body);
        ASSERT_GT(pid, 0);
        // All but the last group: the run waits for the rest of its rows.
        const std::string first = rows.substr(0, rows.find("\nN59,") + 1);
        ASSERT_EQ(write(body, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        // Interrupted once the documents it can make are made: the main
        // thread waits for the body and the manifest no longer grows (a
        // worker that makes a file while another thread takes the signal
        // may leave it behind; that is no batch's doing).
        auto recorded = [&] { return fs::exists(manifest) ? fs::file_size(manifest) : 0; };
        std::uintmax_t seen = 0;
        for (int i = 0, still = 0; i < 3000 && still < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::uintmax_t now = recorded();
            still = now > 0 && now == seen && ReadingTheBody(pid) ? still + 1 : 0;
            seen = now;
        }
        ASSERT_GT(recorded(), 0u);
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        close(body);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);

        const std::map<std::string, std::string> made = files("out");
        for (const auto& [name, bytes] : made) {
            EXPECT_NE(name.front(), '.') << "left behind: " << name;
            if (name.front() != '.') {
                EXPECT_EQ(bytes, all.at(name)) << name;
            }
        }
        std::ifstream in(manifest);
        int ok = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(R"("result":"ok")") == std::string::npos) continue;
            ++ok;
            const std::string field = R"("output":")";
            const std::size_t at = line.find(field) + field.size();
            const std::string name =
                fs::path(line.substr(at, line.find('"', at) - at)).filename().string();
            EXPECT_EQ(made.count(name), 1u) << line;
        }
        EXPECT_GT(ok, 0);
        EXPECT_LT(ok, 60);

        ToolResult resumed = split("out", {"--resume", manifest, "--manifest", manifest});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_TRUE(files("out") == all);
    }
}

// Interrupted or terminated while it prints to a CUPS queue, the run leaves
// no job waiting on the server: the job it opened is cancelled.
TEST_F(ToolFaultTest, AnInterruptedRunLeavesNoJobOnTheServer) {
    ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture is not running";
    auto jobs = [](int which) {
        cups_job_t* list = nullptr;
        int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, kRawQueue, 1, which);
        std::vector<std::pair<int, ipp_jstate_t>> states;
        for (int i = 0; i < count; ++i) states.emplace_back(list[i].id, list[i].state);
        cupsFreeJobs(count, list);
        std::sort(states.begin(), states.end());
        return states;
    };
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int body = -1;
        pid_t pid = RunOnPipedBody({"-p", kRawQueue}, &body);
        ASSERT_GT(pid, 0);
        std::string rows = "Name,Qty,Price\nA,1,1\n";
        ASSERT_EQ(write(body, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
        // The run waits for more of the body with its job open.
        for (int i = 0; i < 3000 && (jobs(CUPS_WHICHJOBS_ACTIVE).empty() || !ReadingTheBody(pid));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ReadingTheBody(pid));
        ASSERT_EQ(jobs(CUPS_WHICHJOBS_ACTIVE).size(), 1u);
        int id = jobs(CUPS_WHICHJOBS_ACTIVE)[0].first;
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        close(body);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(jobs(CUPS_WHICHJOBS_ACTIVE).empty()) << "a job waits on the server";
        for (const auto& [job, state] : jobs(CUPS_WHICHJOBS_ALL)) {
            if (job == id) {
                EXPECT_EQ(state, IPP_JSTATE_CANCELED);
            }
        }
    }
}

// With the report written to the terminal that shows the progress, no
// progress line runs into its lines.
TEST_F(ToolFaultTest, ProgressStaysOffTheTerminalTheReportIsWrittenTo) {
    std::string rows = "Name,Qty,Price\n";
    for (int i = 1; i <= 40; ++i) rows += "N" + std::to_string(i) + ",1,1\n";
    Write("rows.csv", rows);
    TerminalRun r = RunOnPty({KESTA_TOOL_PATH, "run", Path("r.fmt"), Path("frame.json"), "--body",
                              Path("rows.csv"), "--section", "D", "-o", "/dev/tty"});
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_NE(r.shown.find("N40   |   1|    1.00"), std::string::npos) << r.shown;
    EXPECT_EQ(r.shown.find("kesta: "), std::string::npos) << r.shown;
}

}  // namespace
}  // namespace kesta::test
