// SPDX-License-Identifier: Apache-2.0
#include "platform/direct/fd_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kesta::direct {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0.
int Left(Clock::time_point deadline) {
    // The cast truncates toward zero, so with 0.9 ms left this gives 0 and poll returns at once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the events; 1 ready, 0 timed out, -1 failed (errno set).
int WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, Left(deadline));
        // Going round recomputes the time left, so repeated signals cannot stretch the wait past
        // the deadline.
        if (n < 0 && errno == EINTR) continue;
        // The returned events are not examined: an error or hang-up also counts as ready, and the
        // caller's next call on the descriptor brings it out.
        return n > 0 ? 1 : n;
    }
}

bool Fail(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

bool IsSocket(int fd) {
    struct stat st {};
    // A failed fstat counts as no socket, which sends the data through the plain write path.
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A write to a pipe or device whose reader left raises SIGPIPE; the job
// fails with EPIPE instead of ending the process.
long WriteNoSignal(int fd, const void* data, std::size_t size) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocking affects the calling thread only, and that is where a write raises SIGPIPE, so the
    // signal stays pending instead of being delivered.
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    long n = ::write(fd, data, size);
    // The calls that follow can overwrite errno, and WriteAll decides between retrying and failing
    // by it.
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        // Takes the pending signal off before the mask is restored, or it would be delivered then.
        // The zero timeout keeps this from waiting when none is pending.
        while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
        }
    }
    // Restores the earlier mask rather than unblocking SIGPIPE, so a thread that already had it
    // blocked keeps it so.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

}  // namespace

std::string NoProgress(int timeoutMs) { return "no progress for " + Seconds(timeoutMs); }

// Returns a connected, non-blocking socket that the caller must close, or -1. The reason is
// meaningful only with -1, since it may hold text from an earlier address even when a later one
// connects.
int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        *reason = std::string("cannot find host ") + host + ": " + gai_strerror(rc);
        return -1;
    }
    // One deadline covers all the addresses together, and the name lookup above is outside it.
    // With 5000 ms, a first address that stays silent throughout leaves the second a poll of 0 ms.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    *reason = "no address";
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            *reason = std::strerror(errno);
            continue;
        }
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        // On a non-blocking socket EINPROGRESS means the connect is still under way; other errors
        // rule this address out and the next is tried.
        if (errno != EINPROGRESS) {
            *reason = std::strerror(errno);
            ::close(s);
            continue;
        }
        int ready = WaitFor(s, POLLOUT, deadline);
        int error = 0;
        socklen_t length = sizeof error;
        // Writable only says that the connect has ended; SO_ERROR tells whether it succeeded.
        if (ready == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0) {
            fd = s;
            break;
        }
        *reason = ready == 0 ? "no answer within " + Seconds(timeoutMs)
                             : std::strerror(ready < 0 ? errno : error);
        ::close(s);
    }
    ::freeaddrinfo(found);
    return fd;
}

// The timeout limits the time without progress, not the whole write: at 1000 ms, a printer that
// takes some bytes every 900 ms never runs into it. On failure part of the data may already have
// gone out.
bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs, std::string* reason) {
    const char* p = static_cast<const char*>(data);
    bool socket = IsSocket(fd);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        // Sockets can suppress SIGPIPE with a flag on each send; other descriptors need the signal
        // mask instead.
        long n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : WriteNoSignal(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 passes this test and waits below, just like a full queue.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(reason, std::strerror(errno));
        // Taken nothing: wait, afresh after each write that made progress.
        // In short steps, each with a write: a terminal can free room
        // without waking its poll, and room found only at the end of the
        // wait would start the timeout over once more.
        if (Clock::now() >= deadline) return Fail(reason, NoProgress(timeoutMs));
        // A step that times out is no failure: the loop writes again and the deadline test above
        // decides.
        int ready =
            WaitFor(fd, POLLOUT, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
        if (ready < 0) return Fail(reason, std::strerror(errno));
    }
    return true;
}

bool ReadByte(int fd, int timeoutMs, char* byte, std::string* reason) {
    // Set once, as a single byte leaves no partial progress to restart it for. The descriptor must
    // be non-blocking, or read itself could wait past this.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        long n = ::read(fd, byte, 1);
        if (n == 1) return true;
        if (n == 0) return Fail(reason, "the printer closed the connection");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(reason, std::strerror(errno));
        int ready = WaitFor(fd, POLLIN, deadline);
        if (ready == 0) return Fail(reason, "no answer, " + NoProgress(timeoutMs));
        if (ready < 0) return Fail(reason, std::strerror(errno));
    }
}

bool WaitDrained(int fd, int timeoutMs, std::string* reason) {
    // No queue length that gets past the first test equals -1, so the first pass always starts the
    // clock.
    int last = -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int queued = 0;
        // TIOCOUTQ is SIOCOUTQ: a device without a queue to ask has none.
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        // A changed count restarts the time, an unchanged one lets it run: for 4096, 4096, 3000 it
        // restarts at the first and third readings.
        if (queued != last) {
            last = queued;
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        } else if (Clock::now() >= deadline) {
            return Fail(reason, NoProgress(timeoutMs) + " (" + std::to_string(queued) +
                                    " bytes not taken)");
        }
        // Errors and hang-ups show in poll; a plain queue is polled slowly.
        pollfd p{fd, 0, 0};
        // With no events asked for, poll still reports errors and hang-ups, and the zero timeout
        // makes this a glance rather than a wait.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            // On a descriptor that is no socket this call fails, and the hang-up message below is
            // used.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
                return Fail(reason, std::strerror(error));
            return Fail(reason,
                        "the printer hung up with " + std::to_string(queued) + " bytes not taken");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs in two stages: it reads and discards until the other side ends its stream, then polls the
// send queue until that is empty. The descriptor must be non-blocking so that the read cannot
// outlast the deadline.
bool WaitForClose(int fd, int timeoutMs, std::string* reason) {
    char discard[4096];
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool closed = false;
    int last = -1;
    for (;;) {
        // The printer's end of its stream is no end of ours: it may close
        // its side before it took our bytes, and reset them after.  The job
        // is through only when every byte (and our end) was acknowledged
        // and the connection was not reset.
        int error = 0;
        socklen_t length = sizeof error;
        // Tested before the queue, because a reset connection may also show nothing queued and
        // would otherwise pass for a finished job.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
            return Fail(reason, std::strerror(error));
        int queued = 0;
        // A descriptor that cannot report its queue counts as empty, leaving the end of the stream
        // to decide.
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;
        if (closed && queued <= 0) return true;
        if (queued != last) {
            last = queued;
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        }
        // Once the end has been seen there is nothing more to read, so 0 stands in and leads to
        // the waiting branch below.
        long n = closed ? 0 : ::read(fd, discard, sizeof discard);
        if (n > 0) {
            // Incoming bytes are thrown away, but they show that the printer is still working and
            // so restart the time.
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            continue;
        }
        if (n == 0) {
            if (!closed) {
                closed = true;
                // Goes round at once to look at the error and the queue again; if both are clear
                // the job ends without a sleep.
                continue;
            }
            if (Clock::now() >= deadline)
                return Fail(reason, "the printer closed the connection with " +
                                        std::to_string(queued) + " bytes not taken, " +
                                        NoProgress(timeoutMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(reason, std::strerror(errno));
        // The short step brings the loop back to the queue and the socket error even when the
        // printer sends nothing, so bytes acknowledged meanwhile still extend the deadline.
        int ready =
            WaitFor(fd, POLLIN, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
        if (ready == 0 && Clock::now() >= deadline)
            return Fail(reason, "the printer did not end the job, " + NoProgress(timeoutMs));
        if (ready < 0) return Fail(reason, std::strerror(errno));
    }
}

}  // namespace kesta::direct
