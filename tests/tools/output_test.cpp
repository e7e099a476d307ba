// SPDX-License-Identifier: Apache-2.0
// Where the kesta command writes: standard output where it stands (after
// what the shell wrote before, a socket too), every write to it checked at
// exit, an output file made anew only by a run that succeeds, and no output
// that is one of the run's inputs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

struct ShellResult {
    int status = -1;
    std::string err;
};

class ToolOutput : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"invoice/invoice.fmt", "invoice/invoice.json", "ledger/ledger.fmt",
                                 "ledger/ledger.json", "ledger/ledger.csv"})
            fs::copy_file(Example(name), dir / fs::path(name).filename());
        ToolResult r = RunTool({"run", Path("invoice.fmt"), Path("invoice.json"), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        invoice = r.out;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // A command line of sh in the folder, $KESTA the tool; its standard error.
    ShellResult Shell(const std::string& line) const {
        std::string command = "cd '" + dir.path().string() + "' && KESTA='" + KESTA_TOOL_PATH +
                              "' && { " + line + "; } 2> '" + (capture / "err").string() + "'";
        int status = std::system(command.c_str());
        ShellResult r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(capture / "err");
        for (const char* report : {"Sanitizer", "runtime error:"})
            if (r.err.find(report) != std::string::npos) ADD_FAILURE() << r.err;
        return r;
    }

    TempDir dir, capture;
    std::string invoice;  // the invoice as text
};

// What the shell wrote before stays, and what it writes after lands behind
// the report; appended to with >>, the file keeps its start.
TEST_F(ToolOutput, StandardOutputIsWrittenWhereItStands) {
    ShellResult r =
        Shell("{ echo HEADER; $KESTA run invoice.fmt invoice.json -q; echo TRAILER; } > out.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out.txt"), "HEADER\n" + invoice + "TRAILER\n");

    WriteFile(dir / "log.txt", "yesterday\n");
    r = Shell("$KESTA run invoice.fmt invoice.json -q -o - >> log.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "log.txt"), "yesterday\n" + invoice);

    // Standard output by a name of its own, made anew or appended to.
    for (const char* option : {"-o", "-a"})
        for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            SCOPED_TRACE(std::string(option) + " " + name);
            r = Shell(std::string("{ echo HEADER; $KESTA run invoice.fmt invoice.json -q ") +
                      option + " " + name + "; echo TRAILER; } > out.txt");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(dir / "out.txt"), "HEADER\n" + invoice + "TRAILER\n");
        }
}

TEST_F(ToolOutput, ASocketServesAsStandardOutput) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pair[1], 1);
        close(pair[0]);
        close(pair[1]);
        std::string tool = KESTA_TOOL_PATH, format = Path("invoice.fmt"),
                    data = Path("invoice.json");
        execl(tool.c_str(), tool.c_str(), "run", format.c_str(), data.c_str(), "-q",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pair[1]);
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = read(pair[0], chunk, sizeof chunk)) > 0;)
        received.append(chunk, static_cast<std::size_t>(n));
    close(pair[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received, invoice);
}

// Every command's output to a full disk, or to a closed standard output,
// fails with the reason.
TEST_F(ToolOutput, AFailedWriteToStandardOutputFailsTheCommand) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"$KESTA money 1 > /dev/full", "cannot write standard output: No space left on device"},
        {"$KESTA check invoice.fmt > /dev/full",
         "cannot write standard output: No space left on device"},
        {"$KESTA --help > /dev/full", "cannot write standard output: No space left on device"},
        {"$KESTA money 1 >&-", "cannot write standard output: Bad file descriptor"},
        // The output and the system's reason, not the row that was being committed.
        {"$KESTA run invoice.fmt invoice.json -q > /dev/full",
         "cannot write standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ShellResult r = Shell(c.line);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A run that fails half-way (a bad row near the end of the body), or before
// its first line (a section the format file lacks), leaves the file it
// would make as it was, with nothing beside it.
TEST_F(ToolOutput, AFailedRunLeavesTheOutputFileAsItWas) {
    std::string csv = ReadFile(dir / "ledger.csv");
    WriteFile(dir / "bad-row.csv", csv + "2026-12-31,only three,fields\n");
    WriteFile(dir / "bad-section.json", R"({"body": [{"section": "Nowhere"}]})");
    const std::vector<std::string> files = {"invoice.fmt",      "invoice.json", "ledger.fmt",
                                            "ledger.json",      "ledger.csv",   "bad-row.csv",
                                            "bad-section.json", "out.txt"};
    for (const char* data : {"bad-row.csv", "bad-section.json"}) {
        SCOPED_TRACE(data);
        WriteFile(dir / "out.txt", "yesterday's ledger\n");
        ShellResult r =
            Shell(std::string("$KESTA run ledger.fmt ") + data + " --section 分录 -q -o out.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(data), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "out.txt"), "yesterday's ledger\n");
        EXPECT_EQ(OtherFiles(dir.path(), files), std::vector<std::string>{});
    }
}

// Each output named here is one of the run's inputs, by its own name, a
// link or another name of the same file: refused, and the input unchanged.
TEST_F(ToolOutput, AnOutputThatIsAnInputIsRefused) {
    fs::create_symlink("invoice.json", dir / "link.json");
    // A format file that prints on a PDF of the data.
    std::string named = ReadFile(dir / "invoice.fmt");
    const std::size_t option = named.find("[OPTION]\r\n");
    ASSERT_NE(option, std::string::npos);
    named.insert(option + 10, "PRINTER_NAME=pdf:invoice.json\r\n");
    WriteFile(dir / "named.fmt", named);
    fs::create_hard_link(dir / "invoice.fmt", dir / "same.fmt");
    fs::create_hard_link(dir / "ledger.csv", dir / "pages-0002.png");
    struct Case {
        const char* line;
        const char* input;
    };
    const Case cases[] = {
        {"$KESTA run invoice.fmt invoice.json -o invoice.fmt", "invoice.fmt"},
        {"$KESTA run invoice.fmt invoice.json -o same.fmt", "invoice.fmt"},
        {"$KESTA run invoice.fmt invoice.json -o ./invoice.json", "invoice.json"},
        {"$KESTA run invoice.fmt invoice.json --pdf invoice.json", "invoice.json"},
        {"$KESTA run invoice.fmt invoice.json --pdf link.json", "invoice.json"},
        {"$KESTA run invoice.fmt link.json -a invoice.json", "invoice.json"},
        {"$KESTA run ledger.fmt ledger.csv -a ledger.csv", "ledger.csv"},
        {"$KESTA run ledger.fmt ledger.json -o ledger.csv", "ledger.csv"},  // named in the data
        {"$KESTA run ledger.fmt ledger.json --png pages", "ledger.csv"},
        {"$KESTA run invoice.fmt invoice.json >> invoice.json", "invoice.json"},
        {"$KESTA run ledger.fmt - --body-format csv -o ledger.csv < ledger.csv", "ledger.csv"},
        // Printer names that are files.
        {"$KESTA run invoice.fmt invoice.json --print=pdf:invoice.json", "invoice.json"},
        {"$KESTA run invoice.fmt invoice.json --print=pdf:same.fmt", "invoice.fmt"},
        {"$KESTA run ledger.fmt ledger.json --print=png:pages", "ledger.csv"},
        {"$KESTA run named.fmt invoice.json --print", "invoice.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string before = ReadFile(dir / c.input);
        ShellResult r = Shell(c.line);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is the same file as"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / c.input), before);
    }
}

}  // namespace
}  // namespace kesta::test
