// SPDX-License-Identifier: Apache-2.0
#include "listeners.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kesta::test {

namespace {

// Waits up to ms for fd to be readable; false on timeout.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // Poll also returns above zero on a hang-up or error, so a closed peer counts as readable and
    // the read that follows reports the end. An interrupted or failed poll gives false, just like
    // a timeout.
    return poll(&p, 1, ms) > 0;
}

// Reads exactly n bytes, or fewer at the end of the connection.
bool ReadExactly(int fd, std::string* out, std::size_t n) {
    while (n > 0) {
        // The five seconds bound each wait for more bytes, not the whole transfer; what came
        // before a failure stays in out.
        if (!Readable(fd, 5000)) return false;
        char buffer[65536];
        // The cap at n leaves later bytes in the socket for the next call. For n = 70000, a first
        // read that fills the buffer takes 65536, and the next may take at most 4464.
        long got = read(fd, buffer, std::min(n, sizeof buffer));
        if (got <= 0) return false;
        out->append(buffer, static_cast<std::size_t>(got));
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadLine(int fd, std::string* line) {
    line->clear();
    for (;;) {
        std::string c;
        // One byte at a time, so nothing past the line feed is consumed: in an LPD job the file's
        // content follows the line directly and belongs to a later ReadExactly.
        if (!ReadExactly(fd, &c, 1)) return false;
        if (c[0] == '\n') return true;
        *line += c;
    }
}

template <typename T, typename F>
T WaitFor(std::mutex& lock, std::chrono::milliseconds timeout, F get, T none) {
    // A zero timeout returns none without calling get at all.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // get runs with the lock held, and its result is a copy made before the lock is
            // released, so the caller shares nothing with the server's thread.
            if (auto found = get()) return *found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return none;
}

}  // namespace

SocketPrinter::SocketPrinter(bool neverRead) : neverRead(neverRead) {
    // A never-reading printer takes little, so a stalled job shows soon.
    listener = ListenLoopback(&port, neverRead ? 4096 : 0);
    // Arrived() may take the connection first: an accept finds none then,
    // and must not wait for the next.
    if (listener >= 0) fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    if (listener >= 0) thread = std::thread([this] { Loop(); });
}

SocketPrinter::~SocketPrinter() {
    stop = true;
    // Once the loop's thread has ended nothing else uses the descriptors, so they are closed after
    // the join and without the lock.
    if (thread.joinable()) thread.join();
    for (int fd : held) close(fd);
    if (client >= 0) close(client);
    if (listener >= 0) close(listener);
}

void SocketPrinter::Loop() {
    while (!stop) {
        int c;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Copied so that the poll below runs without the lock and does not hold up Arrived().
            // The copy stays valid, as only this thread closes a client while the loop runs.
            c = client;
        }
        if (c < 0) {
            if (!Readable(listener, 20)) continue;
            // Under the lock: Arrived() accepts too.
            std::lock_guard<std::mutex> guard(lock);
            // Arrived() took the connection between the check above and this lock; the next round
            // reads from it.
            if (client >= 0) continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // With neverRead, client stays -1, so the loop goes on accepting and holding further
            // connections and no job is ever finished.
            if (neverRead)
                held.push_back(fd);
            else
                client = fd;
            continue;
        }
        if (!Readable(c, 20)) continue;
        // Read under the lock: Arrived() never sees bytes between the
        // socket and current.
        std::lock_guard<std::mutex> guard(lock);
        char buffer[65536];
        long n = read(c, buffer, sizeof buffer);
        // Zero and a read error both end the job. A connection closed without a byte still adds an
        // empty job, which keeps indexes in step with connections.
        if (n > 0) {
            current.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // The job's end: the client shut its side; the printer closes its own.
        jobs.push_back(std::move(current));
        // A moved-from string has no specified content, so it is emptied before the next job.
        current.clear();
        close(client);
        client = -1;
    }
}

std::vector<std::string> SocketPrinter::Jobs() {
    std::lock_guard<std::mutex> guard(lock);
    return jobs;
}

std::string SocketPrinter::WaitJob(std::size_t index, std::chrono::milliseconds timeout) {
    return WaitFor<std::string>(
        lock, timeout,
        [&]() -> std::optional<std::string> {
            if (index < jobs.size()) return jobs[index];
            return std::nullopt;
        },
        "(no job)");
}

std::size_t SocketPrinter::Arrived() {
    std::lock_guard<std::mutex> guard(lock);
    // A connection the loop has not taken yet holds bytes all the same.
    if (client < 0 && !neverRead && Readable(listener, 0))
        client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int waiting = 0;
    // FIONREAD counts the unread bytes without taking them: 3000 in current and 500 in the socket
    // give 3500. Once the job is finished the sum starts again from 0.
    if (client >= 0) ioctl(client, FIONREAD, &waiting);
    return current.size() + static_cast<std::size_t>(waiting);
}

ResettingPrinter::ResettingPrinter(std::size_t readBytes, bool halfClose) {
    // A small receive buffer, so that the client's bytes wait on its side.
    listener = ListenLoopback(&port, 4096);
    if (listener < 0) return;
    thread = std::thread([this, readBytes, halfClose] {
        // Waiting in short slices lets the destructor end the thread even if no client ever
        // connects.
        while (!stop && !Readable(listener, 20)) {
        }
        if (stop) return;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string first;
        // The result is not needed: a client that sends less, or falls silent, is reset all the
        // same.
        ReadExactly(fd, &first, readBytes);
        if (halfClose) shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Lingering on with a time of zero makes close drop the connection with a reset instead of
        // an orderly end.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    });
}

ResettingPrinter::~ResettingPrinter() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
}

LpdServer::LpdServer(std::string queue) : queue(std::move(queue)) {
    listener = ListenLoopback(&port);
    if (listener >= 0) thread = std::thread([this] { Loop(); });
}

LpdServer::~LpdServer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
}

void LpdServer::Loop() {
    while (!stop) {
        if (!Readable(listener, 20)) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Serve returns from many places and leaves the descriptor open; it is closed here, once
        // for all of them.
        Serve(fd);
        close(fd);
    }
}

void LpdServer::Serve(int fd) {
    std::string line;
    if (!ReadLine(fd, &line) || line.empty() || line[0] != '\x02') return;
    bool known = line.substr(1) == queue;
    // The length is given because the acknowledgement is itself a zero byte. An unknown queue is
    // answered with 1 and the connection ends.
    if (write(fd, known ? "\0" : "\1", 1) != 1 || !known) return;
    Job job;
    // Subcommands until the client closes: \2 control file, \3 data file.
    while (ReadLine(fd, &line)) {
        if (line.empty() || (line[0] != '\x02' && line[0] != '\x03')) return;
        std::size_t space = line.find(' ');
        // The number stops at the space: "\3" followed by "125 dfA001host" gives count 125 and
        // name "dfA001host".
        std::size_t count = std::strtoul(line.c_str() + 1, nullptr, 10);
        std::string name = line.substr(space + 1);
        std::string content;
        // The client sends the content only after this first acknowledgement. One byte more than
        // count is read, the closing zero, so content is never empty when its last byte is
        // checked.
        if (write(fd, "\0", 1) != 1 || !ReadExactly(fd, &content, count + 1) || content.back() != 0)
            return;
        content.pop_back();
        if (line[0] == '\x02') {
            job.control = content;
            job.controlName = name;
        } else {
            job.data = content;
            job.dataName = name;
        }
        // Both files in: the job is the server's before the client hears so.
        if (!job.controlName.empty() && !job.dataName.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back(job);
            // A fresh Job lets the same connection send another pair; within a pair the two files
            // may come in either order.
            job = Job{};
        }
        if (write(fd, "\0", 1) != 1) return;
    }
}

std::vector<LpdServer::Job> LpdServer::Jobs() {
    std::lock_guard<std::mutex> guard(lock);
    return jobs;
}

LpdServer::Job LpdServer::WaitJob(std::size_t index, std::chrono::milliseconds timeout) {
    return WaitFor<Job>(
        lock, timeout,
        [&]() -> std::optional<Job> {
            if (index < jobs.size()) return jobs[index];
            return std::nullopt;
        },
        Job{"(no job)", "", "(no job)", ""});
}

PtyDevice::PtyDevice() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Set before the thread starts, so no lock is needed; until a byte comes, quiet is measured
    // from here.
    last = std::chrono::steady_clock::now();
    thread = std::thread([this] { Loop(); });
}

PtyDevice::~PtyDevice() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
}

termios PtyDevice::Settings() const {
    // Zeroed first, so a failed query returns all zeros and not stray memory.
    termios t{};
    tcgetattr(slave, &t);
    return t;
}

void PtyDevice::Loop() {
    while (!stop) {
        // The sleep keeps a paused loop from spinning. A read already under way when Pause() is
        // called may still take one more buffer.
        if (paused || !Readable(master, 20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char buffer[4096];
        long n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> guard(lock);
        bytes.append(buffer, static_cast<std::size_t>(n));
        last = std::chrono::steady_clock::now();
    }
}

std::string PtyDevice::Received(std::chrono::milliseconds quiet) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            auto now = std::chrono::steady_clock::now();
            // Everything since construction is returned, and nothing is cleared. With quiet at 200
            // ms and the last byte at 1000 ms, the first look at or after 1200 ms returns; a line
            // that never falls quiet is cut off by the deadline.
            if (now - last >= quiet || now > deadline) return bytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kesta::test
