// SPDX-License-Identifier: Apache-2.0
#include "platform/cups/cups_job.h"

#include <sys/socket.h>

#include "platform/printer_ways.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace kesta::cups {

struct CallDeadline::Entry {
    http_t* http;
    int timeoutMs;
    std::chrono::steady_clock::time_point deadline;
    bool expired = false;
};

namespace {

// The timeout of the calling thread's last call that ran out; 0 when its
// last call had time enough.
thread_local int timedOutMs = 0;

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
                    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
                    next = std::min(next, now + std::chrono::milliseconds(20));
                } else {
                    next = std::min(next, e->deadline);
                }
            }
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
    timedOutMs = 0;
    Watchdog& dog = Dog();
    std::lock_guard<std::mutex> guard(dog.lock);
    dog.armed.push_back(entry);
    dog.changed.notify_one();
}

CallDeadline::~CallDeadline() {
    Watchdog& dog = Dog();
    {
        std::lock_guard<std::mutex> guard(dog.lock);
        dog.armed.remove(entry);
    }
    if (entry->expired) timedOutMs = entry->timeoutMs;
    delete entry;
}

void SetDeadline(http_t* http, int timeoutMs) {
    httpSetTimeout(http, timeoutMs / 1000.0, &GiveUp, nullptr);
}

bool IppSucceeded(ipp_status_t status) {
    return status >= IPP_STATUS_OK && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

std::string Reason(http_t* http) {
    if (timedOutMs != 0) return "the print server made no progress for " + Seconds(timedOutMs);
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
    std::string resource = "/";
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, printerUri.c_str(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, path,
                        sizeof path) >= HTTP_URI_STATUS_OK)
        resource = path;
    ipp_t* response;
    {
        CallDeadline bounded(http, timeoutMs);
        response = cupsDoRequest(http, request, resource.c_str());
    }
    if (response == nullptr || !IppSucceeded(cupsLastError())) {
        *reason = "cannot ask for job " + std::to_string(jobId) + ": " + Reason(http);
        ippDelete(response);
        return false;
    }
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

}  // namespace kesta::cups
