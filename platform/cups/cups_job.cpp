// SPDX-License-Identifier: Apache-2.0
#include "platform/cups/cups_job.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/printer_ways.h"
#include "platform/printers.h"
#include "platform/thread_state.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace kesta::cups {

// Bounds calls to the print server in time, asks how a job stands, and keeps ready-made requests
// that cancel unfinished jobs. A CallDeadline puts an Entry on the Watchdog's list for the length
// of a call; when its time is up the watchdog thread shuts the socket down, and the destructor
// leaves the timeout in the thread's state for Connect and Reason. RecordJob builds the whole
// cancel request in advance, ForgetJob gives its slot up, and CancelUnfinishedJobs sends what is
// still recorded with plain system calls. The slot's atomic state keeps these three in order.
struct CallDeadline::Entry {
    http_t* http;
    int timeoutMs;
    std::chrono::steady_clock::time_point deadline;
    bool expired = false;
};

namespace {

// The timeout of the calling thread's last call that ran out; 0 when its
// last call had time enough.
void SetTimedOut(int ms) {
    if (ThreadState* t = ThisThread()) t->timedOutMs = ms;
}
int TimedOut() {
    const ThreadState* t = ThisThread();
    return t != nullptr ? t->timedOutMs : 0;
}

// One thread watches every armed deadline of the process.  Never destroyed:
// a call may be armed while static objects go away at exit.
struct Watchdog {
    std::mutex lock;
    std::condition_variable changed;
    std::list<CallDeadline::Entry*> armed;
    Watchdog() {
        std::thread([this] { Run(); }).detach();
    }
    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto next = now + std::chrono::hours(1);
            for (CallDeadline::Entry* e : armed) {
                if (now >= e->deadline) {
                    e->expired = true;
                    // Whatever connection the call stands on now.
                    int fd = httpGetFd(e->http);
                    // Shutting down rather than closing wakes the thread blocked on the socket and
                    // leaves the descriptor to libcups, which still owns it.
                    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
                    // The entry stays armed until its call returns, and is visited again every 20
                    // ms in case libcups has reconnected and goes on with a new socket.
                    next = std::min(next, now + std::chrono::milliseconds(20));
                } else {
                    next = std::min(next, e->deadline);
                }
            }
            // Frees the lock while it sleeps; with nothing armed it wakes hourly, and a new entry
            // wakes it at once.
            changed.wait_until(guard, next);
        }
    }
};

Watchdog& Dog() {
    static Watchdog* dog = new Watchdog;
    return *dog;
}

// Called by libcups when a wait ran out: 0 gives up the wait.
int GiveUp(http_t*, void*) { return 0; }

// Joins the reasons with commas and leaves out "none", so a job with nothing to tell gives an
// empty string.
std::string StateReasons(ipp_t* response) {
    ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
    std::string text;
    for (int i = 0; reasons != nullptr && i < ippGetCount(reasons); ++i) {
        const char* r = ippGetString(reasons, i, nullptr);
        if (r == nullptr || std::strcmp(r, "none") == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(r);
    }
    return text;
}

}  // namespace

CallDeadline::CallDeadline(http_t* http, int timeoutMs)
    : entry(new Entry{http, timeoutMs,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)}) {
    // Cleared first, so that a timeout of an earlier call is not blamed for this one's failure.
    SetTimedOut(0);
    Watchdog& dog = Dog();
    std::lock_guard<std::mutex> guard(dog.lock);
    dog.armed.push_back(entry);
    dog.changed.notify_one();
}

CallDeadline::~CallDeadline() {
    Watchdog& dog = Dog();
    {
        std::lock_guard<std::mutex> guard(dog.lock);
        // Once the entry is off the list the watchdog cannot reach it, so it can be read and freed
        // without the lock.
        dog.armed.remove(entry);
    }
    if (entry->expired) SetTimedOut(entry->timeoutMs);
    delete entry;
}

// Limits each single wait, 2500 ms being passed as 2.5 seconds. A server that sends a little now
// and then starts the wait anew, which is why whole calls also need a CallDeadline.
void SetDeadline(http_t* http, int timeoutMs) {
    httpSetTimeout(http, timeoutMs / 1000.0, &GiveUp, nullptr);
}

http_t* Connect(const char* host, int port, http_encryption_t encryption, int timeoutMs) {
    // A timeout of 0 makes the connection without connecting.
    http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, 0, nullptr);
    if (http == nullptr) return nullptr;
    SetDeadline(http, timeoutMs);
    int failed = Bounded(http, timeoutMs, [&] { return httpReconnect2(http, timeoutMs, nullptr); });
    if (failed == 0) return http;
    // Saved before httpClose can change errno. The watchdog's shutdown surfaces as some other
    // error, so a recorded timeout replaces it.
    int saved = httpError(http) != 0 ? httpError(http) : errno;
    if (TimedOut() != 0) saved = ETIMEDOUT;
    httpClose(http);
    errno = saved;
    return nullptr;
}

bool IppSucceeded(ipp_status_t status) {
    return status >= IPP_STATUS_OK && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Goes from the surest cause to the vaguest: the watchdog's timeout, the connection's errno, the
// IPP status. It reads state left by the last call, so ask on the same thread before making
// another.
std::string Reason(http_t* http) {
    if (const int ms = TimedOut(); ms != 0)
        return "the print server made no progress for " + Seconds(ms);
    int code = http != nullptr ? httpError(http) : 0;
    if (code == ETIMEDOUT) return "the print server made no progress in time";
    if (code != 0) return std::strerror(code);
    if (!IppSucceeded(cupsLastError())) {
        const char* message = cupsLastErrorString();
        // A write on a lost connection leaves strerror(0) ("Success") as the
        // text of its failure: the errno was gone by then.
        if (message != nullptr && std::strcmp(message, std::strerror(0)) == 0)
            return "the connection to the server was lost";
        if (message == nullptr || *message == 0) message = ippErrorString(cupsLastError());
        if (message != nullptr && *message != 0) return message;
    }
    return "the server gave no answer";
}

// True means that the server knows the job and has not aborted or cancelled it, not that it is
// printed: a pending or held job passes. reason is written only with false.
bool ConfirmJob(http_t* http, const std::string& printerUri, int jobId, int timeoutMs,
                std::string* reason) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted[] = {"job-state", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    // The request goes to the path in the printer's URI, such as /printers/bill, or to "/" when
    // the URI cannot be taken apart.
    std::string resource = "/";
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, printerUri.c_str(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, path,
                        sizeof path) >= HTTP_URI_STATUS_OK)
        resource = path;
    ipp_t* response;
    {
        // The block ends the deadline before Reason is asked, because the destructor is what
        // records the timeout. cupsDoRequest frees the request, so it is not deleted here.
        CallDeadline bounded(http, timeoutMs);
        response = cupsDoRequest(http, request, resource.c_str());
    }
    if (response == nullptr || !IppSucceeded(cupsLastError())) {
        *reason = "cannot ask for job " + std::to_string(jobId) + ": " + Reason(http);
        ippDelete(response);
        return false;
    }
    // An answer without job-state gives 0, which is below IPP_JSTATE_PENDING and ends in the last
    // refusal.
    auto state = static_cast<ipp_jstate_t>(
        ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    std::string reasons = StateReasons(response);
    ippDelete(response);
    if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED) {
        *reason = "the server " +
                  std::string(state == IPP_JSTATE_ABORTED ? "aborted" : "cancelled") + " job " +
                  std::to_string(jobId) + (reasons.empty() ? "" : " (" + reasons + ")");
        return false;
    }
    if (state < IPP_JSTATE_PENDING) {
        *reason = "the server did not say how job " + std::to_string(jobId) + " stands";
        return false;
    }
    return true;
}

namespace {

// One recorded job: where its server listens and the whole HTTP request
// that cancels it, written while the job was started.
struct CancelSlot {
    // Free to Filling to Ready while recording, then Ready to Filling when the cancel is sent;
    // only ForgetJob or a failed recording goes back to Free.
    enum : int { Free, Filling, Ready };
    std::atomic<int> state{Free};
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    int timeoutMs = 0;
    char request[2048];
    std::size_t size = 0;
};
// A signal handler must not wait for a lock that the thread it interrupted may hold.
static_assert(std::atomic<int>::is_always_lock_free);

// Static, so that sending needs no allocation; a seventeenth job at the same time is not recorded.
CancelSlot cancelSlots[16];

struct Bytes {
    char* at;
    std::size_t left;
    bool full = false;
};

ssize_t Put(void* context, ipp_uchar_t* data, size_t size) {
    auto* out = static_cast<Bytes*>(context);
    if (size > out->left) {
        out->full = true;
        return -1;
    }
    std::memcpy(out->at, data, size);
    out->at += size;
    out->left -= size;
    return static_cast<ssize_t>(size);
}

long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Waits for the events until the deadline (ms of CLOCK_MONOTONIC).
bool Await(int fd, short events, long long deadline) {
    for (;;) {
        // Worked out anew in each round, so that interrupting signals cannot stretch the wait.
        long long left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// Sends the request and reads the answer to its end, within the timeout;
// only system calls that a signal handler may make.
void SendCancel(const CancelSlot& slot) {
    int fd = ::socket(slot.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    long long deadline = NowMs() + slot.timeoutMs;
    // poll also reports a failed connect as ready; the first send then finds the error.
    bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&slot.address), slot.addressLength) == 0 ||
        ((errno == EINPROGRESS || errno == EAGAIN) && Await(fd, POLLOUT, deadline));
    std::size_t sent = 0;
    while (connected && sent < slot.size) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. A short send
        // continues from sent.
        ssize_t n = ::send(fd, slot.request + sent, slot.size - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            connected = false;
        else if (!Await(fd, POLLOUT, deadline))
            connected = false;
    }
    // The server acts on the request before it answers: its answer, or its
    // close, says the job is cancelled.
    char answer[1024];
    while (connected && Await(fd, POLLIN, deadline)) {
        ssize_t n = ::read(fd, answer, sizeof answer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0 && ::memmem(answer, static_cast<std::size_t>(n), "\r\n\r\n", 4)) break;
    }
    ::close(fd);
}

}  // namespace

// Returns the slot to give to ForgetJob, or -1 when the job could not be recorded: no usable
// address, no free slot or a request too large.
int RecordJob(http_t* http, const std::string& printerUri, int jobId, int timeoutMs) {
    http_addr_t* address = httpGetAddress(http);
    if (address == nullptr) return -1;
    int length = httpAddrLength(address);
    if (length <= 0 || static_cast<std::size_t>(length) > sizeof(sockaddr_storage)) return -1;
    for (int i = 0; i < static_cast<int>(std::size(cancelSlots)); ++i) {
        CancelSlot& slot = cancelSlots[i];
        int expected = CancelSlot::Free;
        if (!slot.state.compare_exchange_strong(expected, CancelSlot::Filling)) continue;
        ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri.c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        char body[1536];
        Bytes out{body, sizeof body};
        ippSetState(request, IPP_STATE_IDLE);
        ipp_state_t state = ippWriteIO(&out, &Put, 1, nullptr, request);
        ippDelete(request);
        char host[256] = "localhost";
        httpGetHostname(http, host, sizeof host);
        std::size_t bodySize = sizeof body - out.left;
        int head = std::snprintf(slot.request, sizeof slot.request,
                                 "POST /jobs/ HTTP/1.1\r\nHost: %s\r\nContent-Type: "
                                 "application/ipp\r\nContent-Length: %zu\r\nConnection: "
                                 "close\r\n\r\n",
                                 host, bodySize);
        if (state != IPP_STATE_DATA || out.full || head <= 0 ||
            static_cast<std::size_t>(head) + bodySize > sizeof slot.request) {
            slot.state.store(CancelSlot::Free);
            return -1;
        }
        std::memcpy(slot.request + head, body, bodySize);
        slot.size = static_cast<std::size_t>(head) + bodySize;
        std::memcpy(&slot.address, address, static_cast<std::size_t>(length));
        slot.addressLength = static_cast<socklen_t>(length);
        slot.timeoutMs = timeoutMs;
        // Stored last: it publishes the finished slot, and until then CancelUnfinishedJobs passes
        // it over.
        slot.state.store(CancelSlot::Ready);
        return i;
    }
    return -1;
}

// Takes the -1 of an unrecorded job and does nothing with it.
void ForgetJob(int slot) {
    if (slot >= 0 && slot < static_cast<int>(std::size(cancelSlots)))
        cancelSlots[slot].state.store(CancelSlot::Free);
}

}  // namespace kesta::cups

namespace kesta {

// Sends one after the other, each with its own timeout, so two silent servers at 5000 ms take up
// to 10 seconds. A slot taken here stays in Filling until ForgetJob frees it.
void CancelUnfinishedJobs() noexcept {
    for (cups::CancelSlot& slot : cups::cancelSlots) {
        int expected = cups::CancelSlot::Ready;
        // Taken, so that a second signal does not send it again.
        if (slot.state.compare_exchange_strong(expected, cups::CancelSlot::Filling))
            cups::SendCancel(slot);
    }
}

}  // namespace kesta
