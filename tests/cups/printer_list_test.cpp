// SPDX-License-Identifier: Apache-2.0
// The public printer list (kesta_printers.h) against the private cupsd of the
// cups fixture: the queues with their states, the device nodes, the default
// as a run takes it, and a server that does not answer.
#include <kesta_printers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups_test_server.h"
#include "test_support.h"

namespace kesta {
namespace {

using test::OnFreshThread;
using test::ScopedEnv;

std::vector<std::string> Names(const PrinterList& list) {
    std::vector<std::string> names;
    for (const PrinterInfo& p : list.printers) names.push_back(p.name);
    return names;
}

// The names marked default: at most one.
std::vector<std::string> Defaults(const PrinterList& list) {
    std::vector<std::string> names;
    for (const PrinterInfo& p : list.printers)
        if (p.isDefault) names.push_back(p.name);
    return names;
}

class PrinterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::UseTestCupsServer()) GTEST_SKIP() << "the CUPS fixture does not run";
    }
    // No lpoptions of the machine's user, no default from the environment.
    test::TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().c_str()};
    ScopedEnv lpdest{"LPDEST", nullptr};
    ScopedEnv printer{"PRINTER", nullptr};
};

TEST_F(PrinterListTest, ListsTheQueuesWithTheirStatesThenTheDevices) {
    test::TempDir dev;
    std::filesystem::create_directories(dev / "usb");
    test::WriteFile(dev / "usb/lp0", "");
    ScopedEnv root("KESTA_DEVICE_ROOT", dev.path().c_str());

    PrinterList list = ListPrinters();
    EXPECT_TRUE(list.serverReached);
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{test::kClosedQueue, test::kPdfQueue, test::kRawQueue,
                                        test::kOfficeQueue, (dev / "usb/lp0").string()}));
    EXPECT_EQ(Defaults(list), std::vector<std::string>{}) << "the server has no default";
    for (const PrinterInfo& p : list.printers) {
        SCOPED_TRACE(p.name);
        if (p.name == (dev / "usb/lp0").string()) {
            EXPECT_EQ(p.kind, PrinterKind::Device);
            EXPECT_EQ(p.state, PrinterState::Idle);
        } else if (p.name == test::kClosedQueue) {
            EXPECT_EQ(p.kind, PrinterKind::Queue);
            EXPECT_EQ(p.state, PrinterState::Stopped) << "it rejects every job";
        } else {
            EXPECT_EQ(p.kind, PrinterKind::Queue);
            // Other tests may be printing on it right now.
            EXPECT_TRUE(p.state == PrinterState::Idle || p.state == PrinterState::Printing)
                << static_cast<int>(p.state);
        }
    }
}

// LPDEST, then PRINTER (not "lp"), then lpoptions; the list marks the same
// queue that DefaultPrinter names.
TEST_F(PrinterListTest, TheDefaultIsTheOneARunTakes) {
    std::filesystem::create_directories(home / ".cups");
    struct Case {
        const char* lpdest;
        const char* printer;
        const char* lpoptions;
        std::string expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "kesta-raw", "kesta-raw"},
        {nullptr, "office", "kesta-raw", "office"},
        {"kesta-pdf", "office", "kesta-raw", "kesta-pdf"},
        {"office/draft", nullptr, nullptr, "office"},
        {nullptr, "lp", "kesta-raw", "kesta-raw"},
        {"socket://127.0.0.1:9100", nullptr, "kesta-raw", "socket://127.0.0.1:9100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lpdest ? c.lpdest : "-") + " " + (c.printer ? c.printer : "-") +
                     " " + (c.lpoptions ? c.lpoptions : "-"));
        ScopedEnv lpdestEnv("LPDEST", c.lpdest);
        ScopedEnv printerEnv("PRINTER", c.printer);
        test::WriteFile(home / ".cups/lpoptions",
                        c.lpoptions ? std::string("Default ") + c.lpoptions + "\n" : "");
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), c.expected);
        PrinterList list = OnFreshThread([] { return ListPrinters(); });
        std::vector<std::string> marked;
        if (!c.expected.empty() && c.expected.find("://") == std::string::npos)
            marked.push_back(c.expected);
        EXPECT_EQ(Defaults(list), marked);
    }
}

// Said as such; the environment still names the default, and the device
// nodes are still listed.
TEST_F(PrinterListTest, AServerThatDoesNotAnswerIsReportedAsUnreachable) {
    std::string closed = test::ClosedLoopbackServer();
    test::ScopedCupsServer noServer(closed);
    test::TempDir dev;
    test::WriteFile(dev / "lp1", "");
    ScopedEnv root("KESTA_DEVICE_ROOT", dev.path().c_str());
    ScopedEnv office("LPDEST", test::kOfficeQueue);

    PrinterList list = ListPrinters();
    EXPECT_FALSE(list.serverReached);
    EXPECT_NE(list.error.find("cannot reach the print server " + closed), std::string::npos)
        << list.error;
    ASSERT_EQ(list.printers.size(), 1u);
    EXPECT_EQ(list.printers[0].kind, PrinterKind::Device);
    EXPECT_FALSE(list.printers[0].isDefault);
    EXPECT_EQ(DefaultPrinter(), test::kOfficeQueue);
    EXPECT_EQ(PrintServerName(), closed);
}

// The fixture's address as CUPS_SERVER gives it; a local socket as its path.
TEST_F(PrinterListTest, TheServersName) {
    EXPECT_EQ(PrintServerName(), test::TestCupsServer());
    test::ScopedCupsServer local("/run/cups/cups.sock");
    EXPECT_EQ(PrintServerName(), "/run/cups/cups.sock");
}

}  // namespace
}  // namespace kesta
