// SPDX-License-Identifier: Apache-2.0
// Direct printing without a CUPS queue, on real stand-ins: an AppSocket
// listener, an LPD server, the cups fixture as an IPP printer and a
// pseudo-terminal as the device node.  Each receives the bytes the CUPS raw
// queue receives for the same report; each fault ends the run with its
// message, within its timeout.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct_report.h"
#include "listeners.h"
#include "platform/printers.h"

namespace kesta::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoadPaper = "提示: 请装好打印纸后,按[确定]按钮...";

std::string NotReady(const std::string& printer) {
    return "WARNINT: 打印机[" + printer + "]未准备好";
}

class DirectPrinting : public DirectReportTest {
protected:
    void SetUp() override {
        DirectReportTest::SetUp();
        // Two pages and a bit: page changes, GBK text, every line ending.
        format.Paper(14, 1, 2, 13);
        format.Client("Head", {"帐单 @(PageNumber)"});
        format.Client("Body", {"第 @(N) 行\t金额 @(A)"}, {{"N", "%d"}, {"A", "%.2f"}});
    }
    // Runs the report on the printer; the messages shown, "caption: text".
    int RunOn(const std::string& printer, int lines = 25) {
        prompter.shown.clear();
        HookReport& r = PrinterReport(printer.c_str());
        r.header = [](HookReport& h, int) { return h.KST_Begin("Head") && h.KST_Commit(); };
        r.detail = [lines](HookReport& h) {
            for (int i = 1; i <= lines; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                h.KST_Double("A") = i * 1.25;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        return r.Run();
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& m : prompter.shown) texts.push_back(Utf8(m.caption) + ": " + Utf8(m.text));
        return texts;
    }
    // What the CUPS raw queue receives for the same report.
    std::string Reference(int lines = 25) {
        EXPECT_EQ(RunOn(kRawQueue, lines), 1);
        return NextJob(true);
    }
};

TEST_F(DirectPrinting, EveryWayReceivesWhatTheRawQueueReceives) {
    const std::string reference = Reference();
    ASSERT_NE(reference.find("\x0c"), std::string::npos) << "the report has a page change";
    {
        SCOPED_TRACE("AppSocket");
        SocketPrinter printer;
        ASSERT_EQ(RunOn(printer.Name()), 1) << testing::PrintToString(Shown());
        EXPECT_EQ(printer.WaitJob(0), reference);
        EXPECT_EQ(printer.Jobs().size(), 1u);
    }
    {
        SCOPED_TRACE("LPD");
        LpdServer server("dotmatrix");
        ASSERT_EQ(RunOn(server.Name("dotmatrix")), 1) << testing::PrintToString(Shown());
        LpdServer::Job job = server.WaitJob(0);
        EXPECT_EQ(job.data, reference);
        // Printed raw ('l'), the data file named in the control file.
        EXPECT_NE(job.control.find("\nl" + job.dataName + "\n"), std::string::npos) << job.control;
        EXPECT_NE(job.control.find("\nJKESTA\n"), std::string::npos) << job.control;
        EXPECT_EQ(job.control[0], 'H');
        EXPECT_EQ(server.Jobs().size(), 1u);
    }
    {
        SCOPED_TRACE("IPP");
        std::string uri = "ipp://" + TestCupsServer() + "/printers/" + kRawQueue;
        ASSERT_EQ(RunOn(uri), 1) << testing::PrintToString(Shown());
        EXPECT_EQ(NextJob(true), reference);
    }
    {
        SCOPED_TRACE("device node");
        PtyDevice line;
        ASSERT_FALSE(line.Path().empty());
        ASSERT_EQ(RunOn(line.Path()), 1) << testing::PrintToString(Shown());
        // Raw output: the line's own LF to CR LF mapping would add bytes.
        EXPECT_EQ(line.Received(), reference);
    }
}

// The settings after '?' as the line keeps them.  A pseudo-terminal always
// keeps 8 data bits without parity enable, whatever is asked; the odd-parity
// flag and the rest it keeps as set.
TEST_F(DirectPrinting, SerialSettingsReachTheLine) {
    struct Case {
        const char* query;
        speed_t speed;
        bool odd;
        bool twoStops;
        bool xon;
        bool rtscts;
    };
    const Case cases[] = {
        {"baud=9600&parity=none&flow=xonxoff", B9600, false, false, true, false},
        {"baud=19200&bits=7&parity=even&stop=2&flow=rtscts", B19200, false, true, false, true},
        {"baud=115200&parity=odd&flow=none", B115200, true, false, false, false},
        {"stop=2", B38400, false, true, true, false},  // the rest stays the line's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        PtyDevice line;
        ASSERT_EQ(RunOn(line.Path() + "?" + c.query, 3), 1) << testing::PrintToString(Shown());
        EXPECT_FALSE(line.Received().empty());
        termios t = line.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    }
}

// A name no retry can mend: its reason, no not-ready question.
TEST_F(DirectPrinting, BadNamesAreRefusedWithTheirReason) {
    PtyDevice line;
    // Files a device name may lead to: none of them is written.
    const std::string victim = (dir / "victim.txt").string();
    const std::string shm = "/dev/shm/kesta-test-" + std::to_string(getpid());
    WriteFile(victim, "keep");
    WriteFile(shm, "keep");
    std::filesystem::remove(shm + "-link");
    std::filesystem::create_symlink(victim, shm + "-link");
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/.." + victim, "\"..\" in the device name /dev/.." + victim},
        {"/dev/shm/../.." + victim, "\"..\" in the device name"},
        {shm, shm + " is a regular file, not a printer's device node"},
        {shm + "-link", "-link is a regular file, not a printer's device node"},
        {"/dev/shm", "/dev/shm is a folder"},
        {line.Path() + "?baud=9600&baud=4800", "\"baud=4800\": baud is given twice"},
        {line.Path() + "?baud=12345", "bad serial setting \"baud=12345\": no such speed"},
        {line.Path() + "?parity=mark", "parity is none, even or odd"},
        {line.Path() + "?speed=9600", "the keys are baud, bits, parity, stop and flow"},
        {"socket://", "no host in socket://"},
        {"socket://127.0.0.1:70000", "bad port \"70000\" in socket://127.0.0.1:70000"},
        {"socket://127.0.0.1:9100/queue", "nothing may follow the port"},
        {"lpd://127.0.0.1", "no LPD queue in lpd://127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunOn(c.name), 0);
        std::vector<std::string> shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("OpenPrinter: ", 0), 0u) << shown[0];
        EXPECT_NE(shown[0].find(c.reason), std::string::npos) << shown[0];
    }
    EXPECT_EQ(line.Received(std::chrono::milliseconds(50)), "");
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_EQ(ReadFile(shm), "keep");
    std::filesystem::remove(shm);
    std::filesystem::remove(shm + "-link");
}

// As for a queue: Retry tries again, Cancel ends the run.
TEST_F(DirectPrinting, UnreachablePrinterAsksWhetherItIsReady) {
    LpdServer lpd("dotmatrix");
    const std::string names[] = {
        "socket://127.0.0.1:" + std::to_string(RefusingPort()),
        "lpd://127.0.0.1:" + std::to_string(RefusingPort()) + "/dotmatrix",
        lpd.Name("other"),  // the server refuses the queue
        "/dev/kesta-no-such-printer",
        "ipp://" + TestCupsServer() + "/printers/kesta-no-such-queue",
        "ipp://127.0.0.1:" + std::to_string(RefusingPort()) + "/ipp/print",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        prompter.answers = {Answer::Retry, Answer::Cancel};
        auto start = Clock::now();
        EXPECT_EQ(RunOn(name), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(Shown(), std::vector<std::string>(2, NotReady(name)));
    }
    EXPECT_TRUE(lpd.Jobs().empty());
}

// A printer that takes no more fails the run after the timeout, with a
// message that names it; never a hang, never a success.
TEST_F(DirectPrinting, StalledPrinterFailsAfterTheTimeout) {
    format.Client("Long", {std::string(180, 'x') + " @(N)"}, {{"N", "%d"}}).Continuous();
    auto run = [this](const std::string& name, int lines) {
        prompter.shown.clear();
        HookReport& r = PrinterReport(name.c_str());
        r.detail = [lines](HookReport& h) {
            for (int i = 1; i <= lines; ++i) {
                h.KST_Begin("Long");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        return r.Run();
    };
    struct Case {
        const char* what;
        int lines;
        std::string timeout;  // PRINTER_TIMEOUT, else KESTA_PRINTER_TIMEOUT
        std::string caption;
        std::string reason;
        bool commaLocale = false;  // the client's LC_NUMERIC writes "0,5"
    };
    // A write that fails stops the run: what went before cannot be taken
    // back, and a second message says so.
    const Case cases[] = {
        {"a socket that never reads a long job", 20000, "1", "WritePrinter", "no progress for 1 s"},
        {"a socket that never reads a short job", 3, "0.5", "EndDocPrinter",
         "the printer did not end the job, no progress for 0.5 s"},
        {"a short job of a client in a comma locale", 3, "0.5", "EndDocPrinter",
         "the printer did not end the job, no progress for 0.5 s", true},
        {"the timeout from the environment", 20000, "", "WritePrinter", "no progress for 0.7 s"},
        {"a line whose printer is off", 20000, "1", "WritePrinter", "no progress for 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<CommaLocale> comma;
        if (c.commaLocale) {
            comma.emplace();
            ASSERT_EQ(comma->Problem(), "");
        }
        SocketPrinter socket(true);
        PtyDevice line;
        line.Pause();
        std::string name =
            std::string(c.what).find("line") != std::string::npos ? line.Path() : socket.Name();
        format.Remove("OPTION", "PRINTER_TIMEOUT");
        if (!c.timeout.empty()) format.Set("OPTION", "PRINTER_TIMEOUT", c.timeout);
        setenv("KESTA_PRINTER_TIMEOUT", "0.7", 1);
        auto start = Clock::now();
        int result = run(name, c.lines);
        auto took = Clock::now() - start;
        unsetenv("KESTA_PRINTER_TIMEOUT");
        EXPECT_EQ(result, 0);
        EXPECT_LT(took, std::chrono::seconds(8));
        std::vector<std::string> shown = Shown();
        bool cancelled = c.caption == "WritePrinter";
        ASSERT_EQ(shown.size(), cancelled ? 2u : 1u) << testing::PrintToString(shown);
        EXPECT_EQ(shown[0].rfind(c.caption + ": ", 0), 0u) << shown[0];
        EXPECT_NE(shown[0].find(name), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(c.reason), std::string::npos) << shown[0];
        if (cancelled) {
            EXPECT_NE(shown[1].find("of the job went to " + name + ", which cannot take it back"),
                      std::string::npos)
                << shown[1];
        }
    }
}

TEST_F(DirectPrinting, TimeoutThatIsNoDurationIsRefused) {
    SocketPrinter printer;
    const std::string notSeconds = "not a number of seconds above 0";
    const std::string tooLong = "more than a day (86400 seconds)";
    const std::pair<const char*, std::string> cases[] = {
        {"abc", notSeconds},    {"0", notSeconds},   {"-1", notSeconds},  {"5s", notSeconds},
        {"0x2", notSeconds},    {"1e3", notSeconds}, {"inf", notSeconds}, {"0.0004", notSeconds},
        {"86400.001", tooLong}, {"86401", tooLong},  {"100000", tooLong},
    };
    for (const auto& [value, reason] : cases) {
        SCOPED_TRACE(value);
        format.Set("OPTION", "PRINTER_TIMEOUT", value);
        EXPECT_EQ(RunOn(printer.Name()), 0);
        EXPECT_EQ(Shown(),
                  std::vector<std::string>{"错误: PRINTER_TIMEOUT in the format file is \"" +
                                           std::string(value) + "\", " + reason});
    }
    EXPECT_TRUE(printer.Jobs().empty());
}

// A printer that ends its side of the stream, or resets it, before it took
// the job: no success, whatever the order.
TEST_F(DirectPrinting, SocketJobThatIsResetFails) {
    for (bool halfClose : {true, false}) {
        SCOPED_TRACE(halfClose ? "half-closed at once, then reset" : "reset");
        ResettingPrinter printer(10, halfClose);
        EXPECT_EQ(RunOn(printer.Name(), 3000), 0);
        std::vector<std::string> shown = Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown[0].find(printer.Name()), std::string::npos) << shown[0];
    }
}

// A run that stops after its job began (a hook returns 0: a data error, or
// the client's word) takes the job back where the way can; where it cannot,
// it says how much was sent, and sends no more.
TEST_F(DirectPrinting, StoppedRunTakesBackItsJobWhereTheWayCan) {
    // More than the 64 KiB a socket or device buffers, then a stop.
    auto stopped = [this](const std::string& name) {
        prompter.shown.clear();
        HookReport& r = PrinterReport(name.c_str());
        r.detail = [](HookReport& h) {
            for (int i = 1; i <= 4000; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                h.KST_Double("A") = i * 1.25;
                if (!h.KST_Commit()) return 0;
            }
            return 0;
        };
        return r.Run();
    };
    auto active = [] {
        cups_job_t* jobs = nullptr;
        int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kRawQueue, 1, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(count, jobs);
        return count;
    };
    {
        SCOPED_TRACE("CUPS queue and IPP");
        for (const std::string& name :
             {std::string(kRawQueue), "ipp://" + TestCupsServer() + "/printers/" + kRawQueue}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(stopped(name), 0);
            EXPECT_EQ(Shown(), std::vector<std::string>{});
            EXPECT_EQ(active(), 0) << "a job waits on the server";
            EXPECT_EQ(JobFiles(kRawQueue).size(), before) << "part of the report printed";
        }
    }
    {
        SCOPED_TRACE("LPD");
        LpdServer server("q");
        EXPECT_EQ(stopped(server.Name("q")), 0);
        EXPECT_EQ(Shown(), std::vector<std::string>{});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(server.Jobs().empty());
    }
    auto sentCount = [](const std::string& message) {
        std::size_t at = message.find(": ");
        return at == std::string::npos ? std::string::npos : std::stoul(message.substr(at + 2));
    };
    {
        SCOPED_TRACE("AppSocket");
        SocketPrinter printer;
        EXPECT_EQ(stopped(printer.Name()), 0);
        std::vector<std::string> shown = Shown();
        ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
        EXPECT_NE(shown[0].find(" bytes of the job went to " + printer.Name() +
                                ", which cannot take it back; the rest was not sent"),
                  std::string::npos)
            << shown[0];
        std::string job = printer.WaitJob(0);
        EXPECT_EQ(sentCount(shown[0]), job.size()) << shown[0];
        EXPECT_GT(job.size(), 0u);
    }
    {
        SCOPED_TRACE("device node");
        PtyDevice line;
        EXPECT_EQ(stopped(line.Path()), 0);
        std::vector<std::string> shown = Shown();
        ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
        EXPECT_EQ(sentCount(shown[0]), line.Received().size()) << shown[0];
    }
}

// No wait of a connection takes longer than the timeout: not a TLS
// handshake with a printer that never answers, nor a line whose printer
// is off.
TEST_F(DirectPrinting, EveryWaitEndsWithinTheTimeout) {
    format.Set("OPTION", "PRINTER_TIMEOUT", "1");
    {
        SCOPED_TRACE("ipps:// to a printer that never answers");
        SocketPrinter mute(true);
        std::string name =
            "ipps://127.0.0.1:" + mute.Name().substr(mute.Name().rfind(':') + 1) + "/ipp/print";
        auto start = Clock::now();
        EXPECT_EQ(RunOn(name), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_EQ(Shown(), std::vector<std::string>{NotReady(name)});
    }
    {
        SCOPED_TRACE("a line whose printer is off");
        PtyDevice line;
        line.Pause();
        auto start = Clock::now();
        EXPECT_EQ(RunOn(line.Path(), 3000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900));
    }
}

// With pauses, the operator is asked for the next sheet only once the page
// has reached the printer: a socket or a line at the page change, an LPD
// queue as a job of its own.
TEST_F(DirectPrinting, EveryPageReachesThePrinterBeforeThePause) {
    // The raw queue's one job: pauses add no byte.
    const std::string reference = Reference();
    format.Set("OPTION", "PAUSE_BETWEEN_PAGES", "1");
    // The page ends: after each page change code.
    std::vector<std::size_t> pageEnds;
    for (std::size_t at = reference.find('\x0c'); at != std::string::npos;
         at = reference.find('\x0c', at + 1))
        pageEnds.push_back(at + 1);
    ASSERT_GE(pageEnds.size(), 3u);

    struct Asked : RecordingPrompter {
        std::function<std::size_t()> arrived;
        std::vector<std::size_t> at;
        Answer Ask(const Message& m) override {
            at.push_back(arrived());
            return RecordingPrompter::Ask(m);
        }
    };
    {
        SCOPED_TRACE("AppSocket");
        SocketPrinter printer;
        Asked asked;
        asked.arrived = [&] { return printer.Arrived(); };
        ASSERT_EQ(RunOn(printer.Name()), 1) << testing::PrintToString(Shown());
        EXPECT_EQ(asked.at, pageEnds);
        EXPECT_EQ(printer.WaitJob(0), reference);
        EXPECT_EQ(printer.Jobs().size(), 1u);
    }
    {
        SCOPED_TRACE("LPD");
        LpdServer server("q");
        Asked asked;
        asked.arrived = [&] { return server.Jobs().size(); };
        ASSERT_EQ(RunOn(server.Name("q")), 1);
        server.WaitJob(pageEnds.size());
        std::vector<std::size_t> jobsByThen;
        for (std::size_t n = 1; n <= pageEnds.size(); ++n) jobsByThen.push_back(n);
        EXPECT_EQ(asked.at, jobsByThen);
        std::string all;
        for (const auto& job : server.Jobs()) all += job.data;
        EXPECT_EQ(all, reference);
        EXPECT_EQ(server.Jobs().size(), pageEnds.size() + 1) << "a job a page, and the end codes";
    }
}

}  // namespace
}  // namespace kesta::test
