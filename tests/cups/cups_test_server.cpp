#include "cups_test_server.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kesta::test {
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the fixture's server reports the job completed.
bool JobCompleted(const std::string& queue, int id) {
    std::string server = TestCupsServer();
    std::size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = server.substr(0, colon);
    int port = std::atoi(server.c_str() + colon + 1);
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) {
        return false;
    }
    cups_job_t* jobs = nullptr;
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
    for (const auto& entry : fs::directory_iterator(TestCupsDir() / "jobs" / queue, error)) {
        if (entry.path().extension() != ".prn") {
            continue;
        }
        fs::path user = entry.path();
        user.replace_extension(".user");
        if (ReadAll(user) == TestCupsUser()) {
            files.push_back(entry.path().string());
        }
    }
    // Zero-padded job numbers: the name order is the job order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string WaitForNewJob(const std::string& queue, std::size_t previousCount,
                          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<std::string> files = JobFiles(queue);
        if (files.size() > previousCount &&
            JobCompleted(queue, JobId(files[previousCount]))) {
            return files[previousCount];
        }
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

int JobId(const std::string& jobFile) {
    return std::atoi(fs::path(jobFile).stem().c_str());
}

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
    // Bind a port and let it go: nothing listens there until someone else
    // happens to take it, which a test run does not do in that instant.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace kesta::test
