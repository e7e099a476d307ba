// SPDX-License-Identifier: Apache-2.0
// Printers that fail: no server, a missing queue, the server gone in the
// middle of a job.  Each is reported, the run returns 0, nothing hangs, and
// the batch prompter's safe answers end the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "cups_test_server.h"
#include "fault_proxy.h"
#include "report/report_fixture.h"

namespace kesta::test {
namespace {

constexpr const char* kNotReady = "打印机[%s]未准备好";

std::string NotReady(const std::string& printer) {
    std::string text = kNotReady;
    return text.replace(text.find("%s"), 2, printer);
}

class PrinterFaults : public ReportTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture is not running";
        format.Set("PRINTER_COMMANDS", "PRINTER_START", "27,64")
            .Set("PRINTER_COMMANDS", "PRINTER_END", "27,64")
            .Set("PRINTER_COMMANDS", "SET_PAGE_SIZE", "27,67")
            .Paper(20, 1, 2, 19);
        format.Client("Body", {"line @(N)"}, {{"N", "%d"}});
    }
    void Body(HookReport& r, int lines, std::function<void(int)> after = nullptr) {
        r.detail = [lines, after](HookReport& h) {
            for (int i = 1; i <= lines; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
                if (after) after(i);
            }
            return 1;
        };
    }
    // The not-ready questions asked, each checked for its caption and buttons.
    int NotReadyQuestions(const std::string& printer) {
        int n = 0;
        for (const auto& shown : prompter.shown) {
            if (shown.text != Gbk(NotReady(printer))) continue;
            EXPECT_EQ(shown.caption, "WARNINT");
            EXPECT_EQ(shown.buttons, Buttons::RetryCancel);
            ++n;
        }
        return n;
    }
};

TEST_F(PrinterFaults, ServerDownBeforeTheRun) {
    ScopedCupsServer down(ClosedLoopbackServer());
    prompter.answers = {Answer::Retry, Answer::Retry, Answer::Cancel};
    HookReport& r = PrinterReport(kRawQueue);
    Body(r, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(NotReadyQuestions(kRawQueue), 3);
    EXPECT_EQ(prompter.shown.size(), 3u);
}

// LPDEST names the default printer without a server to ask: the run asks
// for it to be ready instead of failing in silence at construction.
TEST_F(PrinterFaults, DefaultPrinterFromLpdestWithTheServerDown) {
    ScopedCupsServer down(ClosedLoopbackServer());
    const char* saved = std::getenv("LPDEST");
    std::string old = saved ? saved : "";
    setenv("LPDEST", kRawQueue, 1);
    HookReport& r = PrinterReport(nullptr);
    Body(r, 3);
    int result = r.Run();
    if (saved)
        setenv("LPDEST", old.c_str(), 1);
    else
        unsetenv("LPDEST");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(NotReadyQuestions(kRawQueue), 1);
}

TEST_F(PrinterFaults, MissingQueue) {
    std::size_t before = JobFiles(kRawQueue).size();
    HookReport& r = PrinterReport("kesta-no-such-queue");
    Body(r, 3);
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(NotReadyQuestions("kesta-no-such-queue"), 1);
    EXPECT_EQ(JobFiles(kRawQueue).size(), before);
}

TEST_F(PrinterFaults, BatchPrompterEndsTheRun) {
    // The terminal prompter without a terminal answers Cancel at once.
    int saved = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(dup2(null, STDIN_FILENO), 0);
    close(null);
    int result;
    {
        ScopedPrompter batch(TerminalPrompter());
        HookReport& r = PrinterReport("kesta-no-such-queue");
        Body(r, 3);
        result = r.Run();
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(result, 0);
}

// A cupsd of this test's own, stopped while the body is being printed.
class PrivateServer {
public:
    explicit PrivateServer(const std::filesystem::path& dir) : state(dir) {
        setenv("KESTA_CUPS_WATCH_PID", std::to_string(getpid()).c_str(), 1);
        started = Script("start") == 0;
    }
    ~PrivateServer() { Stop(); }
    void Stop() {
        if (started) Script("stop");
        started = false;
    }
    std::string Address() const {
        std::string text = ReadFile(state / "server");
        return text.substr(0, text.find('\n'));
    }
    bool started = false;

private:
    int Script(const char* action) {
        std::string command = std::string("'" KESTA_CUPS_FIXTURE_SCRIPT "' ") + action + " '" +
                              state.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    std::filesystem::path state;
};

TEST_F(PrinterFaults, ServerStoppedInTheMiddleOfAJob) {
    PrivateServer server(dir / "cups");
    ASSERT_TRUE(server.started);
    ScopedCupsServer use(server.Address());
    // Long lines, many of them: the connection's buffer cannot hide the loss.
    format.Client("Long", {std::string(180, 'x') + " @(N)"}, {{"N", "%d"}}).Continuous();
    HookReport& r = PrinterReport(kRawQueue);
    r.detail = [&server](HookReport& h) {
        for (int i = 1; i <= 400; ++i) {
            h.KST_Begin("Long");
            h.KST_Int("N") = i;
            h.KST_Commit();  // a careless client: the object fails all the same
            if (i == 5) server.Stop();
        }
        return 1;
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_FALSE(prompter.shown.empty());
    int systemErrors = 0;
    for (const auto& shown : prompter.shown) {
        SCOPED_TRACE(Utf8(shown.caption) + ": " + Utf8(shown.text));
        // The cancel of the job finds the server gone too.
        EXPECT_TRUE(shown.caption == "WritePrinter" || shown.caption == "EndDocPrinter" ||
                    shown.caption == "SetJob");
        // The reason, not a stale status of success.
        EXPECT_EQ(shown.text.find("successful"), std::string::npos);
        ++systemErrors;
    }
    // Reported where it happened, not once for every later line.
    EXPECT_LE(systemErrors, 2);
}

// The print server misbehaves at a point of the job's traffic: cut, reset,
// stalled or mute once the client has sent N bytes; for a CUPS queue and for
// the same queue as an IPP printer.  Each run ends within its timeout, and
// succeeds only when the whole job is on the server.
TEST_F(PrinterFaults, ServerFaultsAtEveryPointOfTheJob) {
    using Fault = FaultProxy::Fault;
    format.Client("Long", {std::string(150, 'x') + " @(N)"}, {{"N", "%d"}}).Continuous();
    format.Set("OPTION", "PRINTER_TIMEOUT", "1");
    auto run = [this](const std::string& server, bool ipp) {
        ScopedCupsServer use(server);
        prompter.shown.clear();
        std::string printer = ipp ? "ipp://" + server + "/printers/" + kRawQueue : kRawQueue;
        HookReport& r = PrinterReport(printer.c_str());
        r.detail = [](HookReport& h) {
            for (int i = 1; i <= 600; ++i) {
                h.KST_Begin("Long");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        return r.Run();
    };
    for (bool ipp : {false, true}) {
        SCOPED_TRACE(ipp ? "IPP printer" : "CUPS queue");
        // The whole job's traffic, and its bytes, through a proxy that does
        // no harm.
        std::size_t total = 0;
        std::string whole;
        {
            std::size_t before = JobFiles(kRawQueue).size();
            FaultProxy clean(TestCupsServer(), Fault::None, SIZE_MAX);
            ASSERT_EQ(run(clean.Address(), ipp), 1)
                << (prompter.shown.empty()
                        ? std::string("(no message)")
                        : Utf8(prompter.shown[0].caption) + ": " + Utf8(prompter.shown[0].text));
            total = clean.ClientBytes();
            whole = ReadFile(WaitForNewJob(kRawQueue, before));
        }
        ASSERT_GT(whole.size(), 90000u);
        for (Fault fault : {Fault::Cut, Fault::Reset, Fault::Stall, Fault::Mute}) {
            // Opening, creating the job, early, middle and late in the
            // document, at its end, and after it (the finish, the job's state).
            for (double at : {0.002, 0.01, 0.1, 0.5, 0.9, 0.99, 0.999}) {
                auto n = static_cast<std::size_t>(static_cast<double>(total) * at);
                SCOPED_TRACE(std::string(FaultName(fault)) + " after " + std::to_string(n) +
                             " of " + std::to_string(total) + " bytes");
                std::size_t before = JobFiles(kRawQueue).size();
                FaultProxy proxy(TestCupsServer(), fault, n);
                auto start = std::chrono::steady_clock::now();
                int result = run(proxy.Address(), ipp);
                auto took = std::chrono::steady_clock::now() - start;
                // Each wait is bounded by the timeout; a run makes few of them.
                EXPECT_LT(took, std::chrono::seconds(15));
                if (result == 1) {
                    // Success is the whole job on the server, nothing less.
                    std::string job = WaitForNewJob(kRawQueue, before, std::chrono::seconds(10));
                    EXPECT_FALSE(job.empty()) << "a success with no job";
                    if (!job.empty()) {
                        EXPECT_EQ(ReadFile(job), whole);
                    }
                    continue;
                }
                ASSERT_FALSE(prompter.shown.empty()) << "a failure without a word";
                for (const auto& shown : prompter.shown) {
                    std::string text = Utf8(shown.caption) + ": " + Utf8(shown.text);
                    SCOPED_TRACE(text);
                    EXPECT_NE(text.find(kRawQueue), std::string::npos) << "names the printer";
                    EXPECT_EQ(text.find("successful"), std::string::npos);
                    EXPECT_EQ(text.find("Success"), std::string::npos);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kesta::test
