// SPDX-License-Identifier: Apache-2.0
// Printer queues on CUPS.  Each queue talks over a connection of its own, so
// queues on different threads share no connection state; libcups keeps its
// last error per thread.
#include <cups/cups.h>

#include "platform/cups/cups_job.h"
#include "platform/cups/cups_printers.h"
#include "platform/encoding.h"
#include "platform/fatal.h"
#include "platform/last_error.h"
#include "platform/thread_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace kesta::cups {
namespace {

using cups::IppSucceeded;
using cups::kSendBuffer;

std::string CupsError(http_t* http, const std::string& what) {
    return what + ": " + cups::Reason(http);
}

// A connection of our own to the server that cupsServer() names (a host, a
// host:port or a local socket path), every wait on it bounded by the
// timeout; null with *error set when none answers.
http_t* Connect(int timeoutMs, std::string* error) {
    int savedErrno = 0;
    errno = 0;
    http_t* http = cups::Connect(cupsServer(), ippPort(), cupsEncryption(), timeoutMs);
    savedErrno = errno;
    if (http == nullptr) {
        *error = "cannot reach the print server " + ServerName();
        if (savedErrno != 0) {
            *error += ": ";
            *error += std::strerror(savedErrno);
        }
        return nullptr;
    }
    return http;
}

class CupsQueue;

// The open queues, so that a fatal error and the end of the process hand
// their buffered bytes on as unbuffered writes would have.  Never destroyed:
// the end of the process flushes through it after static objects may be gone.
struct OpenQueues {
    std::mutex lock;
    std::vector<CupsQueue*> queues;
};

OpenQueues& Queues() {
    static OpenQueues* queues = new OpenQueues;
    return *queues;
}

void SendAllBuffered();

class CupsQueue final : public PrinterQueue {
public:
    CupsQueue(http_t* http, std::string name, int timeoutMs)
        : http(http), name(std::move(name)), timeoutMs(timeoutMs) {
        static std::once_flag hooks;
        std::call_once(hooks, [] {
            AddFatalFlushHook(&SendAllBuffered);
            std::atexit(&SendAllBuffered);
        });
        buffer.reserve(kSendBuffer);
        OpenQueues& open = Queues();
        std::lock_guard<std::mutex> guard(open.lock);
        open.queues.push_back(this);
    }

    ~CupsQueue() override {
        {
            OpenQueues& open = Queues();
            std::lock_guard<std::mutex> guard(open.lock);
            std::erase(open.queues, this);
        }
        // What was already sent stays sent: an open document is finished,
        // not cancelled.
        if (documentOpen) {
            EndDoc();
        }
        httpClose(http);
    }

    // Hands the buffered bytes to the server; HTTP_STATUS_CONTINUE when it
    // took them.
    http_status_t Send() {
        if (buffer.empty()) return HTTP_STATUS_CONTINUE;
        http_status_t status = cups::Bounded(http, timeoutMs, [&] {
            return cupsWriteRequestData(http, buffer.data(), buffer.size());
        });
        buffer.clear();
        return status;
    }

    bool StartDoc(const char* title) override {
        if (documentOpen) {
            return Fail("a document is already open on " + name, PlatformError::InvalidArgument);
        }
        // Our texts are GBK; IPP names are UTF-8 (cupsd calls a job whose
        // name is not "Untitled").
        std::string utf8Title = GbkToUtf8(title != nullptr ? title : "");
        const char* jobTitle = utf8Title.c_str();
        job = CreateJob(jobTitle);
        if (job <= 0) {
            return Fail(CupsError(http, "cannot create a job on " + name));
        }
        // At once: a signal from here on must find the job to cancel it.
        cancelSlot = cups::RecordJob(http, QueueUri(), job, timeoutMs);
        http_status_t status = cups::Bounded(http, timeoutMs, [&] {
            return cupsStartDocument(http, name.c_str(), job, jobTitle, CUPS_FORMAT_RAW, 1);
        });
        if (status != HTTP_STATUS_CONTINUE) {
            std::string error = CupsError(http, "cannot start the document on " + name);
            // A job without its document would wait on the server until it
            // times out; take it away now.
            cups::Bounded(http, timeoutMs,
                          [&] { return cupsCancelJob2(http, name.c_str(), job, 0); });
            cups::ForgetJob(std::exchange(cancelSlot, -1));
            return Fail(error);
        }
        documentOpen = true;
        written = 0;
        sendFailed = false;
        buffer.clear();
        ClearPlatformError();
        return true;
    }

    bool Write(const void* data, int length) override {
        if (!documentOpen) {
            return Fail("no document is open on " + name, PlatformError::InvalidArgument);
        }
        if (length < 0 || (data == nullptr && length > 0)) {
            return Fail("invalid data for " + name, PlatformError::InvalidArgument);
        }
        if (length == 0) {
            ClearPlatformError();
            return true;
        }
        if (sendFailed) {
            return Fail(lastSendError);
        }
        const char* bytes = static_cast<const char*>(data);
        auto n = static_cast<std::size_t>(length);
        if (buffer.size() + n > kSendBuffer) {
            http_status_t status = Send();
            if (status != HTTP_STATUS_CONTINUE) {
                return SendFailed(status);
            }
        }
        if (n >= kSendBuffer) {
            http_status_t status = cups::Bounded(
                http, timeoutMs, [&] { return cupsWriteRequestData(http, bytes, n); });
            if (status != HTTP_STATUS_CONTINUE) {
                return SendFailed(status);
            }
        } else {
            buffer.insert(buffer.end(), bytes, bytes + n);
        }
        written += length;
        ClearPlatformError();
        return true;
    }

    bool EndDoc() override {
        if (!documentOpen) {
            return Fail("no document is open on " + name, PlatformError::InvalidArgument);
        }
        documentOpen = false;
        struct Forget {
            int& slot;
            ~Forget() { cups::ForgetJob(std::exchange(slot, -1)); }
        } forget{cancelSlot};
        // Bytes that cannot be sent cannot be finished either.
        http_status_t sent = sendFailed ? HTTP_STATUS_ERROR : Send();
        if (sent != HTTP_STATUS_CONTINUE) {
            buffer.clear();
            return Fail(SendError("cannot finish the job on " + name, sent));
        }
        ipp_status_t status =
            cups::Bounded(http, timeoutMs, [&] { return cupsFinishDocument(http, name.c_str()); });
        // On a dead connection the last status can still read success.
        if (httpError(http) != 0) status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
        if (!IppSucceeded(status) && written == 0) {
            // cupsd refuses a document without bytes ("No file in print
            // request") and would hold the job until it times out.  An
            // empty document prints nothing, so the job is taken away and
            // the document counts as done.
            cups::Bounded(http, timeoutMs,
                          [&] { return cupsCancelJob2(http, name.c_str(), job, 0); });
            ClearPlatformError();
            return true;
        }
        if (!IppSucceeded(status)) {
            return Fail(CupsError(http, "cannot finish the job on " + name));
        }
        // The server took the document; it must also have kept the job.
        std::string reason;
        if (!cups::ConfirmJob(http, QueueUri(), job, timeoutMs, &reason))
            return Fail(reason + " on " + name);
        ClearPlatformError();
        return true;
    }

    // The document's request is left unfinished and the job cancelled on a
    // new connection, which the queue keeps for its next job.
    bool Cancel() override {
        if (!documentOpen) {
            return Fail("no document is open on " + name, PlatformError::InvalidArgument);
        }
        documentOpen = false;
        buffer.clear();
        std::string error;
        http_t* other = Connect(timeoutMs, &error);
        bool cancelled = false;
        if (other != nullptr) {
            cancelled = cups::Bounded(other, timeoutMs, [&] {
                            return cupsCancelJob2(other, name.c_str(), job, 0);
                        }) == IPP_STATUS_OK;
            if (!cancelled) error = cups::Reason(other);
        }
        cups::ForgetJob(std::exchange(cancelSlot, -1));
        if (other != nullptr) {
            httpClose(http);
            http = other;
        } else {
            httpShutdown(http);  // the server drops the unfinished document
        }
        if (cancelled) {
            ClearPlatformError();
            return true;
        }
        return Fail("cannot cancel job " + std::to_string(job) + " on " + name + ": " + error +
                    "; what was sent of it may print");
    }

private:
    // The queue as the server names it in requests.
    std::string QueueUri() const {
        char uri[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", name.c_str());
        return uri;
    }

    // Create-Job on our connection; the job's id, 0 on failure.  Not
    // cupsCreateJob: it looks the queue up again, and on a failure asks
    // once more on a connection of libcups's own, beyond any deadline.
    int CreateJob(const char* jobTitle) {
        std::string uri = QueueUri();
        ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobTitle);
        ipp_t* response = cups::Bounded(http, timeoutMs, [&] {
            return cupsDoRequest(http, request, ("/printers/" + name).c_str());
        });
        int id = 0;
        if (response != nullptr && IppSucceeded(cupsLastError()))
            id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
        ippDelete(response);
        return id;
    }

    static bool Fail(std::string error, PlatformError code = PlatformError::Refused) {
        return SetPlatformError(code, std::move(error));
    }

    // Once bytes were lost, every later write fails: none lands behind a gap.
    bool SendFailed(http_status_t status) {
        sendFailed = true;
        lastSendError = SendError("cannot send data to " + name, status);
        return Fail(lastSendError);
    }

    // A failed send leaves libcups's last IPP status as it was (often
    // "successful-ok"); the connection's own error says what happened.
    std::string SendError(std::string error, http_status_t status) {
        int code = httpError(http);
        std::string reason = code != 0 ? cups::Reason(http) : httpStatus(status);
        if (!reason.empty()) error += ": " + reason;
        return error;
    }

    http_t* http;
    std::string name;
    int timeoutMs;
    bool documentOpen = false;
    int job = 0;
    int cancelSlot = -1;    // for a signal's cancel (cups::RecordJob)
    long long written = 0;  // bytes of the open document
    std::vector<char> buffer;
    bool sendFailed = false;
    std::string lastSendError;
};

void SendAllBuffered() {
    OpenQueues& open = Queues();
    std::lock_guard<std::mutex> guard(open.lock);
    for (CupsQueue* queue : open.queues) queue->Send();  // what the server takes
}

// Asks the server for its queue (printer or class) of that name on our
// connection: 1 with its own spelling in *canonical, 0 when the server does
// not know it, -1 when it did not answer.
int FindQueue(http_t* http, const char* name, int timeoutMs, std::string* canonical) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_t* response =
        cups::Bounded(http, timeoutMs, [&] { return cupsDoRequest(http, request, "/"); });
    ipp_status_t status = cupsLastError();
    const char* own =
        ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    int found = -1;
    if (response != nullptr && IppSucceeded(status) && own != nullptr) {
        *canonical = own;
        found = 1;
    } else if (response != nullptr && status == IPP_STATUS_ERROR_NOT_FOUND) {
        found = 0;
    }
    ippDelete(response);
    return found;
}

// What the server said of the queue when it listed it.
PrinterState QueueState(const cups_dest_t& dest) {
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
    if (accepting != nullptr && std::strcmp(accepting, "false") == 0) return PrinterState::Stopped;
    const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
    if (state == nullptr) return PrinterState::Unknown;
    switch (std::atoi(state)) {
    case IPP_PSTATE_IDLE: return PrinterState::Idle;
    case IPP_PSTATE_PROCESSING: return PrinterState::Printing;
    case IPP_PSTATE_STOPPED: return PrinterState::Stopped;
    }
    return PrinterState::Unknown;
}

}  // namespace

std::string ServerName() {
    const char* server = cupsServer();
    std::string name = server != nullptr ? server : "";
    if (!name.empty() && name[0] != '/' && name.find(':') == std::string::npos) {
        name += ":" + std::to_string(ippPort());
    }
    return name;
}

std::string DefaultDestination() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) return "";
    std::string name = dest->name != nullptr ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

std::unique_ptr<PrinterQueue> OpenQueue(const char* name, const PrinterSettings& settings) {
    std::string error;
    http_t* http = Connect(settings.timeoutMs, &error);
    if (http == nullptr) {
        SetPlatformError(PlatformError::Unreachable, std::move(error));
        return nullptr;
    }
    std::string destName;
    int found = FindQueue(http, name, settings.timeoutMs, &destName);
    if (found == 0) {
        // Not one of the server's queues: libcups may still find it among
        // the printers it discovers (which it asks on a connection of its
        // own; the server did answer just now).
        cups_dest_t* dest = cups::Bounded(http, settings.timeoutMs,
                                          [&] { return cupsGetNamedDest(http, name, nullptr); });
        if (dest != nullptr) destName = dest->name;
        cupsFreeDests(dest != nullptr ? 1 : 0, dest);
    }
    if (destName.empty()) {
        SetPlatformError(found < 0 ? PlatformError::Unreachable : PlatformError::NotFound,
                         CupsError(http, std::string("no printer ") + name));
        httpClose(http);
        return nullptr;
    }
    ClearPlatformError();
    return std::make_unique<CupsQueue>(http, std::move(destName), settings.timeoutMs);
}

PrinterList ListQueues() {
    PrinterList list;
    http_t* http = Connect(kDefaultPrinterTimeoutMs, &list.error);
    if (http == nullptr) {
        SetPlatformError(PlatformError::Unreachable, list.error);
        return list;
    }
    list.serverReached = true;
    cups_dest_t* dests = nullptr;
    int count =
        cups::Bounded(http, kDefaultPrinterTimeoutMs, [&] { return cupsGetDests2(http, &dests); });
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        list.error = CupsError(http, "cannot list the printers of " + ServerName());
        SetPlatformError(PlatformError::Refused, list.error);
    } else {
        ClearPlatformError();
    }
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.name == nullptr) {
            continue;
        }
        // Instances (name/instance from lpoptions) are option sets on the
        // same queue, not queues of their own.
        if (!list.printers.empty() && list.printers.back().name == dest.name) {
            continue;
        }
        PrinterInfo& printer = list.printers.emplace_back();
        printer.name = dest.name;
        printer.kind = PrinterKind::Queue;
        printer.state = QueueState(dest);
    }
    cupsFreeDests(count, dests);
    httpClose(http);
    return list;
}

}  // namespace kesta::cups
