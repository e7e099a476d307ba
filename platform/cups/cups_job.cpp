#include "platform/cups/cups_job.h"

#include <cstring>

namespace kesta::cups {
namespace {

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

void SetDeadline(http_t* http, int timeoutMs) {
    httpSetTimeout(http, timeoutMs / 1000.0, &GiveUp, nullptr);
}

bool IppSucceeded(ipp_status_t status) {
    return status >= IPP_STATUS_OK && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

std::string Reason(http_t* http) {
    int code = http != nullptr ? httpError(http) : 0;
    if (code == ETIMEDOUT) return "the server made no progress in time";
    if (code != 0) return std::strerror(code);
    if (!IppSucceeded(cupsLastError())) {
        const char* message = cupsLastErrorString();
        if (message == nullptr || *message == 0) message = ippErrorString(cupsLastError());
        if (message != nullptr && *message != 0) return message;
    }
    return "the server gave no answer";
}

bool ConfirmJob(http_t* http, const std::string& printerUri, int jobId, std::string* reason) {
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
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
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
