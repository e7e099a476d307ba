// SPDX-License-Identifier: Apache-2.0
#include "cups_test_server.h"

#include "loopback.h"

#include <cups/cups.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <thread>

namespace kesta::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string. TestCupsServer relies on this to report
// that the fixture is not running.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the fixture's server reports the job completed.
bool JobCompleted(const std::string& queue, int id) {
    // The address is read from the fixture's folder, not from CUPS_SERVER, so the check still
    // reaches the real server while a test has pointed the process at a relay or a closed port.
    std::string server = TestCupsServer();
    std::size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = server.substr(0, colon);
    int port = std::atoi(server.c_str() + colon + 1);
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                5000, nullptr);
    if (http == nullptr) {
        return false;
    }
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users. The completed list also takes in canceled and aborted
    // jobs, so the state is checked for each one. An error returns -1 and the loop does not run.
    int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_COMPLETED);
    bool completed = false;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id == id && jobs[i].state == IPP_JSTATE_COMPLETED) {
            completed = true;
        }
    }
    cupsFreeJobs(count, jobs);
    httpClose(http);
    return completed;
}

}  // namespace

fs::path TestCupsDir() {
    const char* dir = std::getenv("KESTA_TEST_CUPS_DIR");
    if (dir != nullptr && *dir != 0) {
        return dir;
    }
    // The build tree's fixture, for a test binary started by hand.
    return KESTA_DEFAULT_TEST_CUPS_DIR;
}

std::string TestCupsServer() {
    fs::path dir = TestCupsDir();
    if (dir.empty()) {
        return {};
    }
    std::string server = ReadAll(dir / "server");
    while (!server.empty() && (server.back() == '\n' || server.back() == '\r')) {
        server.pop_back();
    }
    return server;
}

// The name is built once and kept for the life of the process; JobFiles finds this process's jobs
// by comparing against it. std::hex comes after the pid, so only the time is in hexadecimal.
std::string TestCupsUser() {
    // Unique among the processes of one test run: the pid, and the start
    // time in case a pid comes round again.
    static const std::string user = [] {
        auto start = std::chrono::system_clock::now().time_since_epoch();
        std::ostringstream name;
        name << "kesta-" << getpid() << "-" << std::hex
             << std::chrono::duration_cast<std::chrono::microseconds>(start).count();
        return name.str();
    }();
    return user;
}

// Without a fixture it returns before the environment is touched. CUPS_SERVERROOT is set only when
// the client folder exists.
bool UseTestCupsServer() {
    std::string server = TestCupsServer();
    if (server.empty()) {
        return false;
    }
    setenv("CUPS_SERVER", server.c_str(), 1);
    setenv("CUPS_USER", TestCupsUser().c_str(), 1);
    cupsSetUser(TestCupsUser().c_str());
    fs::path clientRoot = TestCupsDir() / "client";
    if (fs::is_directory(clientRoot)) {
        setenv("CUPS_SERVERROOT", clientRoot.c_str(), 1);
    }
    cupsSetServer(server.c_str());
    return true;
}

std::vector<std::string> JobFiles(const std::string& queue) {
    std::vector<std::string> files;
    std::error_code error;
    // The overload with an error code gives an empty range for a queue folder that does not exist
    // yet, where the other one would throw.
    for (const auto& entry : fs::directory_iterator(TestCupsDir() / "jobs" / queue, error)) {
        if (entry.path().extension() != ".prn") {
            continue;
        }
        fs::path user = entry.path();
        user.replace_extension(".user");
        // The owner is in a .user file beside the data and must match byte for byte. A job whose
        // .user file is not there yet reads as empty and is left out of this round.
        if (ReadAll(user) == TestCupsUser()) {
            files.push_back(entry.path().string());
        }
    }
    // Zero-padded job numbers: the name order is the job order.
    std::sort(files.begin(), files.end());
    return files;
}

// previousCount doubles as an index: with 3 earlier jobs, files[3] is the first new one, even if
// more have come since. The data file can appear while it is still being written, so the server
// must also report the job completed.
std::string WaitForNewJob(const std::string& queue, std::size_t previousCount,
                          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<std::string> files = JobFiles(queue);
        if (files.size() > previousCount && JobCompleted(queue, JobId(files[previousCount]))) {
            return files[previousCount];
        }
        // Tested after a look at the queue, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<std::string> JobTitle(const std::string& jobFile) {
    fs::path title = fs::path(jobFile).replace_extension(".title");
    if (!fs::exists(title)) {
        return std::nullopt;
    }
    return ReadAll(title);
}

// The number is the file name without its extension, read as decimal: "00012.prn" would give 12.
int JobId(const std::string& jobFile) { return std::atoi(fs::path(jobFile).stem().c_str()); }

// An unset CUPS_SERVER leaves saved empty, which the destructor tells apart from one set to an
// empty value. cupsSetServer acts on the calling thread, so the object should be destroyed on the
// thread that made it.
ScopedCupsServer::ScopedCupsServer(const std::string& server) {
    if (const char* old = std::getenv("CUPS_SERVER")) {
        saved = old;
    }
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(server.c_str());
}

ScopedCupsServer::~ScopedCupsServer() {
    if (saved) {
        setenv("CUPS_SERVER", saved->c_str(), 1);
    } else {
        unsetenv("CUPS_SERVER");
    }
    // Null: libcups takes the server from the environment again.
    cupsSetServer(nullptr);
}

std::string ClosedLoopbackServer() {
    // Nothing listens there until someone else happens to take the port,
    // which a test run does not do in that instant.
    int port = RefusingPort();
    return "127.0.0.1:" + std::to_string(port > 0 ? port : 1);
}

// The thread starts last because Loop uses the listener and target at once. If there is no
// fixture, port stays 0 and Address() is empty.
CuttableRelay::CuttableRelay() : target(TestCupsServer()) {
    if (target.empty()) return;
    listener = ListenLoopback(&port);
    if (listener < 0) return;
    thread = std::thread([this] { Loop(); });
}

// Loop sees state 3 on its next round. The join must come before the listener is touched, since
// Loop closes it and sets it to -1 after a cut.
CuttableRelay::~CuttableRelay() {
    state = 3;
    if (thread.joinable()) {
        thread.join();
    }
    if (listener >= 0) {
        close(listener);
    }
}

std::string CuttableRelay::Address() const {
    return port ? "127.0.0.1:" + std::to_string(port) : std::string();
}

// The exchange succeeds only from state 0, so a second call after a cut changes nothing and
// returns. Only Loop moves the state from 1 to 2, so the relay must have started.
void CuttableRelay::Cut() {
    int relaying = 0;
    state.compare_exchange_strong(relaying, 1);
    while (state == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CuttableRelay::Loop() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    auto closeAll = [&pairs] {
        for (auto [a, b] : pairs) {
            close(a);
            close(b);
        }
        pairs.clear();
    };
    while (state != 3) {
        // Connections and listener are closed before the state becomes 2, so once Cut() returns
        // new clients are refused.
        if (state == 1) {
            closeAll();
            close(listener);
            listener = -1;
            state = 2;
        }
        // Rebuilt each round: the listener first while it is open, then client and server of each
        // pair.
        std::vector<pollfd> fds;
        if (listener >= 0) {
            fds.push_back({listener, POLLIN, 0});
        }
        for (auto [a, b] : pairs) {
            fds.push_back({a, POLLIN, 0});
            fds.push_back({b, POLLIN, 0});
        }
        // The 20 ms limit bounds how long a change of state goes unnoticed; after a cut the list
        // is empty and this is just a pause.
        if (poll(fds.data(), fds.size(), 20) <= 0) {
            continue;
        }
        std::size_t at = 0;
        // at moves past the listener's entry whether or not a client is waiting, and stays 0 when
        // the listener is closed. The server side of pair 1 is then entry 1 + 2 * 1 + 1 = 4 with a
        // listener.
        if (listener >= 0 && (fds[at++].revents & POLLIN)) {
            int client = accept(listener, nullptr, nullptr);
            int upstream = ConnectTo(target);
            if (client >= 0 && upstream >= 0) {
                pairs.emplace_back(client, upstream);
            } else {
                if (client >= 0) close(client);
                if (upstream >= 0) close(upstream);
            }
            continue;  // the poll list no longer matches the pairs
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            for (int side = 0; side < 2; ++side) {
                const pollfd& p = fds[at + 2 * i + static_cast<std::size_t>(side)];
                // A hangup or error is read as well: the read then returns any data left, or 0 or
                // less, which ends the pair below.
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int to = side == 0 ? pairs[i].second : pairs[i].first;
                char buffer[65536];
                ssize_t n = read(p.fd, buffer, sizeof buffer);
                bool ok = n > 0;
                // send may take only part of the buffer, so it repeats until all is passed on.
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the test process.
                for (ssize_t sent = 0; ok && sent < n;) {
                    ssize_t w =
                        send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    ok = w > 0;
                    sent += w > 0 ? w : 0;
                }
                if (!ok) {
                    // One side went: the connection ends on both.
                    shutdown(pairs[i].first, SHUT_RDWR);
                    // Shut down but not closed, because the other side's entry in this round's
                    // poll list still uses the descriptor; a closed number could be reused.
                    shutdown(pairs[i].second, SHUT_RDWR);
                }
            }
        }
        // Drop the pairs whose both ends are shut.
        for (std::size_t i = pairs.size(); i-- > 0;) {
            // Peeking leaves waiting bytes for the next round. A result of 0 is the end of the
            // stream, so a pair with unread data is kept. Going backwards, erase does not shift
            // the pairs still to be checked.
            char probe;
            if (recv(pairs[i].first, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0 &&
                recv(pairs[i].second, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                close(pairs[i].first);
                close(pairs[i].second);
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    closeAll();
}

}  // namespace kesta::test
