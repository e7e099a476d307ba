// SPDX-License-Identifier: Apache-2.0
// What the CUPS queues and the IPP printers share: deadlines on a
// connection, the reason of a failure, and the job's confirmation.
#ifndef KESTA_PLATFORM_CUPS_CUPS_JOB_H
#define KESTA_PLATFORM_CUPS_CUPS_JOB_H

#include <cups/cups.h>

#include <string>

namespace kesta::cups {

// Bytes go to the server in runs of this many, not a request write a line.
inline constexpr std::size_t kSendBuffer = 65536;

// Every wait on the connection for more than timeoutMs without progress
// fails the call that waits, instead of waiting on.
void SetDeadline(http_t* http, int timeoutMs);

// A connection to host:port with its deadline set before the first wait
// (a TLS handshake included, which libcups would give 10 s of its own);
// null with errno set when none was made in time.
http_t* Connect(const char* host, int port, http_encryption_t encryption, int timeoutMs);

// A deadline on the CUPS calls made while it lives: libcups keeps some
// waits of its own (60 s reading an answer, and retries on a new
// connection), so once the time is up the connection is shut down, again
// and again should libcups reconnect, until the call returns.  Reason()
// then says that the server did not answer in time.
class CallDeadline {
public:
    CallDeadline(http_t* http, int timeoutMs);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    struct Entry;

private:
    Entry* entry;
};

// f() under a CallDeadline on http.
template <typename F>
auto Bounded(http_t* http, int timeoutMs, F f) {
    CallDeadline deadline(http, timeoutMs);
    return f();
}

// Why the last call on http failed, never a text of success: the
// connection's own error, else the last IPP status when it is a failure.
std::string Reason(http_t* http);

bool IppSucceeded(ipp_status_t status);

// Asks the server about the job it took (printerUri names its queue): true
// while it is pending, held, printing or done; false with the reason when
// the server aborted or cancelled it, or cannot be asked.
bool ConfirmJob(http_t* http, const std::string& printerUri, int jobId, int timeoutMs,
                std::string* reason);

// Cancel-Job requests made ready while a job is open, so that a signal
// handler can send them with system calls alone (CancelUnfinishedJobs in
// platform/printers.h).  The slot to forget the job by; -1 when every slot
// is taken (the job then goes uncancelled at a signal).
int RecordJob(http_t* http, const std::string& printerUri, int jobId, int timeoutMs);
void ForgetJob(int slot);

}  // namespace kesta::cups

#endif
