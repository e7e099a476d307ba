// SPDX-License-Identifier: Apache-2.0
// The private CUPS server that the cups fixture (cups-fixture.sh) runs for
// the tests that print, and the jobs its capture backend wrote.
//
// Queues: "kesta-raw" and "kesta-pdf", both raw: a job arrives byte for byte
// as the client sent it (a PDF from QPrinter stays a PDF).  "office", raw
// too, has a name such as a user's LPDEST gives.  "kesta-closed" exists but
// rejects every job.
#ifndef KESTA_TESTS_CUPS_TEST_SERVER_H
#define KESTA_TESTS_CUPS_TEST_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kesta::test {

inline constexpr const char* kRawQueue = "kesta-raw";
inline constexpr const char* kPdfQueue = "kesta-pdf";
inline constexpr const char* kClosedQueue = "kesta-closed";
inline constexpr const char* kOfficeQueue = "office";

// The fixture's state folder: $KESTA_TEST_CUPS_DIR, else the build tree's.
std::filesystem::path TestCupsDir();
// "127.0.0.1:PORT" of the running fixture; empty when it does not run.
std::string TestCupsServer();

// Points the process at the fixture's server: CUPS_SERVER for every thread
// (and for QPrinter), cupsSetServer for the calling one, and a private
// CUPS_SERVERROOT so the machine's client.conf and lpoptions stay out.  Jobs
// are sent as a user name of this process's own (CUPS_USER), so that tests
// running at the same time (ctest -j) each see only their own jobs.
// False when the fixture does not run.
bool UseTestCupsServer();
// The user name this process's jobs carry.
std::string TestCupsUser();

// This process's captured jobs on a queue, oldest first: paths of their
// data files.
std::vector<std::string> JobFiles(const std::string& queue);
// Waits (bounded) until the queue has more than previousCount jobs, the
// first new one is written in full and the server reports it completed.
// Its data file, or empty when none arrived in time.
std::string WaitForNewJob(const std::string& queue, std::size_t previousCount,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The job's title as the backend got it; nullopt when there is no title file.
std::optional<std::string> JobTitle(const std::string& jobFile);
// The CUPS job id a data file belongs to.
int JobId(const std::string& jobFile);

// Points CUPS_SERVER (and the calling thread's libcups) at another server
// while it lives, then back.
class ScopedCupsServer {
public:
    explicit ScopedCupsServer(const std::string& server);
    ~ScopedCupsServer();
    ScopedCupsServer(const ScopedCupsServer&) = delete;
    ScopedCupsServer& operator=(const ScopedCupsServer&) = delete;

private:
    std::optional<std::string> saved;
};

// libcups reads HOME and CUPS_SERVERROOT once per thread; f() on a fresh
// thread sees the environment as the test has set it.
template <typename F>
auto OnFreshThread(F f) {
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

// "127.0.0.1:PORT" of a loopback port where nothing listens.
std::string ClosedLoopbackServer();

// A loopback relay in front of the fixture's server whose connections the
// test can cut, as a print server that goes away in the middle of a job.
class CuttableRelay {
public:
    CuttableRelay();
    ~CuttableRelay();
    CuttableRelay(const CuttableRelay&) = delete;
    CuttableRelay& operator=(const CuttableRelay&) = delete;
    // "127.0.0.1:PORT" to point CUPS_SERVER at; empty when it could not start.
    std::string Address() const;
    // Closes every relayed connection and accepts no new one; returns when done.
    void Cut();

private:
    void Loop();
    int listener = -1;
    int port = 0;
    std::string target;
    std::atomic<int> state{0};  // 0 relaying, 1 cut asked, 2 cut, 3 stop
    std::thread thread;
};

}  // namespace kesta::test

#endif
