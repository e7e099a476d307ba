// SPDX-License-Identifier: Apache-2.0
// An IPP printer, or a queue of a remote print server, by its URI: each job
// is one Print-Job whose document is the raw bytes, application/octet-stream.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/cups/cups_job.h"
#include "platform/cups/cups_printers.h"
#include "platform/encoding.h"
#include "platform/last_error.h"
#include "platform/printer_ways.h"

namespace kesta::cups {
namespace {

using cups::Reason;

// Sends print documents over one open IPP connection, with every exchange run under the timeout.
// OpenIppPrinter parses the URI, connects, has the printer answer a query and hands the connection
// to the queue object, which closes it when destroyed. StartDoc sends the request header, Write
// gathers bytes and passes them on through Send, and EndDoc sends the rest, reads the answer and
// confirms the job. The open and lost flags carry the document's state between these calls, so
// they must come in that order.
class IppPrinter final : public PrinterQueue {
public:
    IppPrinter(http_t* http, std::string uri, std::string resource, int timeoutMs)
        : http(http), uri(std::move(uri)), resource(std::move(resource)), timeoutMs(timeoutMs) {
        buffer.reserve(cups::kSendBuffer);
    }
    ~IppPrinter() override {
        // A request left open is abandoned: the printer prints no part job.
        httpClose(http);
    }

    bool StartDoc(const char* title) override {
        if (open) return Fail("a document is already open on " + uri);
        // A null title becomes an empty job name; IPP names are UTF-8, so the GBK text is
        // converted first.
        std::string utf8Title = GbkToUtf8(title != nullptr ? title : "");
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                     utf8Title.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/octet-stream");
        // The document's size is not known yet, so the request goes out with a variable length
        // (chunked). CONTINUE means the server is ready for the document's bytes.
        http_status_t status = cups::Bounded(http, timeoutMs, [&] {
            return cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE);
        });
        // cupsSendRequest leaves the request to its caller, unlike cupsDoRequest, which frees it.
        ippDelete(request);
        if (status != HTTP_STATUS_CONTINUE)
            return Fail("cannot create a job on " + uri + ": " + Reason(http));
        open = true;
        lost = false;
        buffer.clear();
        return Ok();
    }

    bool Write(const void* data, int length) override {
        if (!open) return Fail("no document is open on " + uri);
        if (length < 0 || (data == nullptr && length > 0)) return Fail("invalid data for " + uri);
        if (lost) return false;
        const char* bytes = static_cast<const char*>(data);
        buffer.insert(buffer.end(), bytes, bytes + length);
        // The whole buffer goes out once it reaches the limit: 40000 bytes wait, and 30000 more
        // make one send of 70000.
        if (buffer.size() >= cups::kSendBuffer && !Send()) return false;
        return Ok();
    }

    bool EndDoc() override {
        if (!open) return Fail("no document is open on " + uri);
        // Cleared before anything can fail, so that a new StartDoc is possible after a failed end.
        open = false;
        if (lost || !Send()) return false;
        ipp_t* response =
            cups::Bounded(http, timeoutMs, [&] { return cupsGetResponse(http, resource.c_str()); });
        // Read before ConfirmJob makes requests of its own, which would replace the status.
        ipp_status_t status = cupsLastError();
        // A missing answer or attribute gives 0 here, which the test below counts as a failure,
        // since job ids start at 1.
        int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
        ippDelete(response);
        if (response == nullptr || !cups::IppSucceeded(status) || job <= 0)
            return Fail("the job was not taken by " + uri + ": " + Reason(http));
        std::string reason;
        if (!cups::ConfirmJob(http, uri, job, timeoutMs, &reason))
            return Fail(reason + " on " + uri);
        return Ok();
    }

    // A Print-Job has no job to cancel before its answer: the request is
    // abandoned instead, and the printer makes no job of a document that
    // never ended.  A run that cancels closes the queue after.
    bool Cancel() override {
        if (!open) return Fail("no document is open on " + uri);
        open = false;
        buffer.clear();
        httpShutdown(http);
        return Ok();
    }

private:
    bool Send() {
        if (buffer.empty()) return Ok();
        http_status_t status = cups::Bounded(http, timeoutMs, [&] {
            return cupsWriteRequestData(http, buffer.data(), buffer.size());
        });
        // Emptied even after a failure: the bytes are not sent again, because lost then fails the
        // rest of the document.
        buffer.clear();
        if (status == HTTP_STATUS_CONTINUE) return Ok();
        lost = true;
        return Fail("cannot send data to " + uri + ": " + Reason(http));
    }

    static bool Fail(std::string text) {
        return SetPlatformError(PlatformError::System, std::move(text));
    }
    static bool Ok() {
        ClearPlatformError();
        return true;
    }

    http_t* http;
    std::string uri;
    std::string resource;
    int timeoutMs;
    // True from a successful StartDoc until EndDoc or Cancel, whatever their result.
    bool open = false;
    // Set when a send fails; only the next successful StartDoc clears it.
    bool lost = false;
    std::vector<char> buffer;
};

}  // namespace

std::unique_ptr<PrinterQueue> OpenIppPrinter(const std::string& uri,
                                             const PrinterSettings& settings, std::string* error) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    // Negative results are errors, such as a part too long for its array; positive ones are mere
    // warnings and pass.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        *error = "bad printer URI " + uri;
        return nullptr;
    }
    http_encryption_t encryption =
        strcasecmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    // Cleared so that an old errno is not reported as the reason for this failure.
    errno = 0;
    http_t* http = cups::Connect(host, port, encryption, settings.timeoutMs);
    if (http == nullptr) {
        std::string reason = errno == ETIMEDOUT ? "no answer within " + Seconds(settings.timeoutMs)
                             : errno != 0       ? std::strerror(errno)
                                                : "no answer";
        *error = "cannot connect to " + uri + ": " + reason;
        return nullptr;
    }
    // The printer must answer for itself: a wrong path is "not ready" now,
    // not a failed job later.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    ipp_t* response = cups::Bounded(http, settings.timeoutMs,
                                    [&] { return cupsDoRequest(http, request, resource); });
    // Only a successful answer counts; the printer-state value itself is not looked at, so a
    // stopped printer still opens.
    bool answered = response != nullptr && cups::IppSucceeded(cupsLastError());
    ippDelete(response);
    if (!answered) {
        *error = "no printer at " + uri + ": " + Reason(http);
        // Closed only after Reason has read the error from the connection.
        httpClose(http);
        return nullptr;
    }
    return std::make_unique<IppPrinter>(http, uri, resource, settings.timeoutMs);
}

}  // namespace kesta::cups
