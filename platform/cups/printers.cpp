// SPDX-License-Identifier: Apache-2.0
// Printer queues on CUPS.  Each queue talks over a connection of its own, so
// queues on different threads share no connection state; libcups keeps its
// last error per thread.
#include "platform/printers.h"

#include <cups/cups.h>

#include "platform/encoding.h"
#include "platform/fatal.h"
#include "platform/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace kesta {
namespace {

// Long enough for a print server across a slow network, short enough that a
// dead address ends in the "not ready" question instead of a frozen program.
constexpr int kConnectTimeoutMs = 15000;

// cupsLastErrorString() can be null or empty when only the status is known.
std::string CupsError(const char* what) {
    std::string text = what;
    const char* message = cupsLastErrorString();
    if (message == nullptr || *message == 0) {
        message = ippErrorString(cupsLastError());
    }
    if (message != nullptr && *message != 0) {
        text += ": ";
        text += message;
    }
    return text;
}

std::string ServerName() {
    const char* server = cupsServer();
    std::string name = server != nullptr ? server : "";
    if (!name.empty() && name[0] != '/' && name.find(':') == std::string::npos) {
        name += ":" + std::to_string(ippPort());
    }
    return name;
}

// A connection of our own to the server that cupsServer() names (a host, a
// host:port or a local socket path); null, with the last error set, when
// none answers.
http_t* Connect() {
    int savedErrno = 0;
    errno = 0;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    savedErrno = errno;
    if (http == nullptr) {
        std::string error = "cannot reach the print server " + ServerName();
        if (savedErrno != 0) {
            error += ": ";
            error += std::strerror(savedErrno);
        }
        SetPlatformError(PlatformError::Unreachable, std::move(error));
    }
    return http;
}

bool IppSucceeded(ipp_status_t status) {
    return status >= IPP_STATUS_OK && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Bytes go to the server in runs of this many, not a request write a line.
constexpr std::size_t kSendBuffer = 65536;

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
    CupsQueue(http_t* http, std::string name) : http(http), name(std::move(name)) {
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
        http_status_t status = cupsWriteRequestData(http, buffer.data(), buffer.size());
        buffer.clear();
        return status;
    }

    bool StartDoc(const char* title) override {
        if (documentOpen) {
            return Fail(PlatformError::InvalidArgument, "a document is already open on " + name);
        }
        // Our texts are GBK; IPP names are UTF-8 (cupsd calls a job whose
        // name is not "Untitled").
        std::string utf8Title = GbkToUtf8(title != nullptr ? title : "");
        const char* jobTitle = utf8Title.c_str();
        job = cupsCreateJob(http, name.c_str(), jobTitle, 0, nullptr);
        if (job <= 0) {
            return Fail(PlatformError::Refused,
                        CupsError(("cannot create a job on " + name).c_str()));
        }
        http_status_t status =
            cupsStartDocument(http, name.c_str(), job, jobTitle, CUPS_FORMAT_RAW, 1);
        if (status != HTTP_STATUS_CONTINUE) {
            std::string error = CupsError(("cannot start the document on " + name).c_str());
            // A job without its document would wait on the server until it
            // times out; take it away now.
            cupsCancelJob2(http, name.c_str(), job, 0);
            return Fail(PlatformError::Refused, std::move(error));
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
            return Fail(PlatformError::InvalidArgument, "no document is open on " + name);
        }
        if (length < 0 || (data == nullptr && length > 0)) {
            return Fail(PlatformError::InvalidArgument, "invalid data for " + name);
        }
        if (length == 0) {
            ClearPlatformError();
            return true;
        }
        if (sendFailed) {
            return Fail(PlatformError::System, lastSendError);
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
            http_status_t status = cupsWriteRequestData(http, bytes, n);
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
            return Fail(PlatformError::InvalidArgument, "no document is open on " + name);
        }
        documentOpen = false;
        // Bytes that cannot be sent cannot be finished either.
        http_status_t sent = sendFailed ? HTTP_STATUS_ERROR : Send();
        if (sent != HTTP_STATUS_CONTINUE) {
            buffer.clear();
            return Fail(PlatformError::System, SendError("cannot finish the job on " + name, sent));
        }
        ipp_status_t status = cupsFinishDocument(http, name.c_str());
        if (!IppSucceeded(status) && written == 0) {
            // cupsd refuses a document without bytes ("No file in print
            // request") and would hold the job until it times out.  An
            // empty document prints nothing, so the job is taken away and
            // the document counts as done.
            cupsCancelJob2(http, name.c_str(), job, 0);
            ClearPlatformError();
            return true;
        }
        if (!IppSucceeded(status)) {
            return Fail(PlatformError::Refused,
                        CupsError(("cannot finish the job on " + name).c_str()));
        }
        ClearPlatformError();
        return true;
    }

private:
    static bool Fail(PlatformError code, std::string error) {
        return SetPlatformError(code, std::move(error));
    }

    // Once bytes were lost, every later write fails: none lands behind a gap.
    bool SendFailed(http_status_t status) {
        sendFailed = true;
        lastSendError = SendError("cannot send data to " + name, status);
        return Fail(PlatformError::System, lastSendError);
    }

    // A failed send leaves libcups's last IPP status as it was (often
    // "successful-ok"); the connection's own error says what happened.
    std::string SendError(std::string error, http_status_t status) {
        int code = httpError(http);
        const char* reason = code != 0 ? std::strerror(code) : httpStatus(status);
        if (reason != nullptr && *reason != 0) error += std::string(": ") + reason;
        return error;
    }

    http_t* http;
    std::string name;
    bool documentOpen = false;
    int job = 0;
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

}  // namespace

int ReadDefaultPrinter(char* out, int size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    out[0] = 0;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) {
        SetPlatformError(PlatformError::NotFound, CupsError("no default printer"));
        return 0;
    }
    ClearPlatformError();
    size_t length = dest->name != nullptr ? std::strlen(dest->name) : 0;
    if (length > static_cast<size_t>(size - 1)) {
        length = static_cast<size_t>(size - 1);
    }
    if (length > 0) {
        std::memcpy(out, dest->name, length);
    }
    out[length] = 0;
    cupsFreeDests(1, dest);
    return static_cast<int>(length);
}

std::unique_ptr<PrinterQueue> OpenPrinterQueue(const char* name) {
    if (name == nullptr || *name == 0) {
        SetPlatformError(PlatformError::InvalidArgument, "no printer name given");
        return nullptr;
    }
    http_t* http = Connect();
    if (http == nullptr) {
        return nullptr;
    }
    cups_dest_t* dest = cupsGetNamedDest(http, name, nullptr);
    if (dest == nullptr) {
        SetPlatformError(PlatformError::NotFound,
                         CupsError((std::string("no printer ") + name).c_str()));
        httpClose(http);
        return nullptr;
    }
    std::string destName = dest->name;
    cupsFreeDests(1, dest);
    ClearPlatformError();
    return std::make_unique<CupsQueue>(http, std::move(destName));
}

std::vector<std::string> ListPrinters(std::string* defaultName) {
    std::vector<std::string> names;
    if (defaultName != nullptr) {
        defaultName->clear();
    }
    http_t* http = Connect();
    if (http == nullptr) {
        return names;
    }
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(http, &dests);
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        SetPlatformError(PlatformError::Refused, CupsError("cannot list the printers"));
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
        if (dest.is_default && defaultName != nullptr && defaultName->empty()) {
            *defaultName = dest.name;
        }
        if (names.empty() || names.back() != dest.name) {
            names.emplace_back(dest.name);
        }
    }
    cupsFreeDests(count, dests);
    httpClose(http);
    return names;
}

}  // namespace kesta
