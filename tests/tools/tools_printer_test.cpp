// SPDX-License-Identifier: Apache-2.0
// kesta run -p QUEUE: the report goes to a queue of the private CUPS server
// as one raw job, printer codes and lines byte for byte; kesta printers
// lists the server's queues.
#include <gtest/gtest.h>

#include "cups_test_server.h"
#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// The text file holds the same lines; it ends the page with two empty lines
// where the printer gets the page-change code.  Around them: the start code,
// line height (ESC A 10), page length (ESC C 24), the end code.
void CheckJob(const std::string& job) {
    std::string text = ReadFile(SourceDir() / "tests/tools/expected/invoice.txt");
    ASSERT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    std::string lines = text.substr(0, text.size() - 4);
    std::string expected =
        std::string("\x1b\x40") + "\x1b\x41\x0a" + "\x1b\x43\x18" + lines + "\x0c" + "\x1b\x40";
    EXPECT_EQ(ReadFile(job), expected);
}

class ToolPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UseTestCupsServer()) GTEST_SKIP() << "the CUPS fixture does not run";
    }
};

// The second file asks for spool mode on another printer; -p overrides both.
TEST_F(ToolPrinterTest, DirectModeSendsTheCodesAndTheLinesOfTheInvoice) {
    TempDir dir;
    std::string invoice = ReadFile(Example("invoice/invoice.fmt"));
    size_t option = invoice.find("[OPTION]\r\n");
    ASSERT_NE(option, std::string::npos);
    std::string elsewhere = invoice;
    elsewhere.insert(option + 10, "PRINTER_NAME=nowhere\r\nDIRECT_TO_PRINTER=0\r\nPREVIEW=1\r\n");
    WriteFile(dir / "elsewhere.fmt", elsewhere);
    std::string data = Example("invoice/invoice.json").string();
    std::string job;
    for (std::string fmt :
         {Example("invoice/invoice.fmt").string(), (dir / "elsewhere.fmt").string()}) {
        SCOPED_TRACE(fmt);
        size_t before = JobFiles(kRawQueue).size();
        ToolResult r = RunTool({"run", fmt, data, "-p", kRawQueue});
        ASSERT_EQ(r.status, 0) << r.err;
        job = WaitForNewJob(kRawQueue, before);
        ASSERT_FALSE(job.empty()) << "no job arrived";
        EXPECT_EQ(JobTitle(job).value_or(""), "KESTA");
        EXPECT_EQ(ReadFile(dir / "elsewhere.fmt"), elsewhere);  // the user's file stays as it was
        CheckJob(job);
    }
}

// A graphics print: every page of the ledger in one job, which the fixture's
// raw queue keeps as the PDF that Qt sent.
TEST_F(ToolPrinterTest, PrintSendsEveryPageAsOneGraphicsJob) {
    size_t before = JobFiles(kPdfQueue).size();
    ToolResult r =
        RunTool({"run", Example("ledger/ledger.fmt").string(),
                 Example("ledger/ledger.json").string(), std::string("--print=") + kPdfQueue});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string job = WaitForNewJob(kPdfQueue, before);
    ASSERT_FALSE(job.empty()) << "no job arrived";
    EXPECT_EQ(JobTitle(job).value_or(""), "KESTA");
    EXPECT_EQ(ReadFile(job).substr(0, 5), "%PDF-");
    std::string info;
    if (FILE* p = popen(("pdfinfo '" + job + "'").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) info.append(buffer, n);
        pclose(p);
    }
    EXPECT_NE(info.find("Pages:           10\n"), std::string::npos) << info;
}

TEST_F(ToolPrinterTest, AQueueThatDoesNotExistIsAFailureWithoutAPrompt) {
    ToolResult r = RunTool({"run", Example("invoice/invoice.fmt").string(),
                            Example("invoice/invoice.json").string(), "-p", "no-such-queue"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("打印机[no-such-queue]未准备好"), std::string::npos) << r.err;
}

// The default is marked as the library resolves it, LPDEST first.
TEST_F(ToolPrinterTest, PrintersListsTheServersQueuesAndMarksTheDefault) {
    ScopedEnv lpdest("LPDEST", kOfficeQueue);
    ToolResult r = RunTool({"printers"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kesta-raw\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kesta-pdf\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("office\t(default)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// Neither the command line nor the format file names a printer: the run
// takes the library's default, which LPDEST names.
TEST_F(ToolPrinterTest, PrintWithoutAQueueGoesToTheOneLpdestNames) {
    ScopedEnv printer("PRINTER", nullptr);
    ScopedEnv lpdest("LPDEST", kOfficeQueue);
    size_t before = JobFiles(kOfficeQueue).size();
    ToolResult r = RunTool({"run", Example("invoice/invoice.fmt").string(),
                            Example("invoice/invoice.json").string(), "--print"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string job = WaitForNewJob(kOfficeQueue, before);
    ASSERT_FALSE(job.empty()) << "no job arrived";
    EXPECT_EQ(ReadFile(job).substr(0, 5), "%PDF-");
}

// The library would fail without a word: no printer named, no default one.
TEST(ToolPrinters, AGraphicsPrintWithoutAnyPrinterSaysSo) {
    ScopedCupsServer closed(ClosedLoopbackServer());
    ScopedEnv lpdest("LPDEST", nullptr);
    ScopedEnv printer("PRINTER", nullptr);
    // A preview opens without one (tests/print/no_printer_test.cpp).
    for (const char* output : {"--print"}) {
        SCOPED_TRACE(output);
        ToolResult r = RunTool({"run", Example("invoice/invoice.fmt").string(),
                                Example("invoice/invoice.json").string(), output});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find("no printer: the format file names none and there is no default printer; "
                       "name one with " +
                       std::string(output) + "=QUEUE"),
            std::string::npos)
            << r.err;
    }
}

// The run takes the printer LPDEST names without asking a server for it: the
// one that does not answer fails the print, not the choice of a printer.
TEST(ToolPrinters, LpdestNamesThePrinterWithoutAServer) {
    ScopedCupsServer closed(ClosedLoopbackServer());
    ScopedEnv printer("PRINTER", nullptr);
    ScopedEnv lpdest("LPDEST", kOfficeQueue);
    ToolResult r = RunTool({"run", Example("invoice/invoice.fmt").string(),
                            Example("invoice/invoice.json").string(), "--print"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("no printer:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("打印机[office]未准备好"), std::string::npos) << r.err;
}

// Said plainly, and the device nodes are listed all the same.
TEST(ToolPrinters, AnUnreachableServerIsAFailure) {
    std::string closed = ClosedLoopbackServer();
    ScopedCupsServer noServer(closed);
    TempDir dev;
    std::filesystem::create_directories(dev / "usb");
    for (const char* node : {"usb/lp0", "usb/lp12", "lp1", "ttyUSB0", "ttyACM3", "ttyS0", "lpx",
                             "usb/hiddev0", "tty1", "lp"})
        WriteFile(dev / node, "");
    setenv("KESTA_DEVICE_ROOT", dev.path().c_str(), 1);
    ToolResult r = RunTool({"printers"});
    unsetenv("KESTA_DEVICE_ROOT");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "kesta: no print server at " + closed + "\n");
    std::string devices;
    for (const char* node : {"lp1", "ttyACM3", "ttyUSB0", "usb/lp0", "usb/lp12"})
        devices += (dev / node).string() + "\t(device)\n";
    EXPECT_EQ(r.out, devices);
}

}  // namespace
}  // namespace kesta::test
