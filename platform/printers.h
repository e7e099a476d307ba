// SPDX-License-Identifier: Apache-2.0
// Printers: the system default printer and raw jobs, one operation each for
// what the engine needs.  The printer name picks the way (printers.cpp): a
// CUPS destination or an ipp:// or ipps:// printer (platform/cups), or a
// direct way of platform/direct (socket://, lpd://, /dev/...).  A call that
// fails says why in the thread's last error (platform/last_error.h).  The
// list of printers, the default printer's and the server's name are public
// (kesta_printers.h).
#ifndef KESTA_PLATFORM_PRINTERS_H
#define KESTA_PLATFORM_PRINTERS_H

#include <memory>
#include <string>
#include <vector>

namespace kesta {

// How long a connection, a write or an answer may make no progress before
// the job fails: a printer out of paper is waited for that long, a dead
// address or a server that stopped reading no longer.
inline constexpr int kDefaultPrinterTimeoutMs = 30000;

// The name of the default printer into out (size bytes); 0 when there is
// none, or when it does not fit (a cut name would print somewhere else).
// LPDEST, then PRINTER, name it whether or not a print server runs.
int ReadDefaultPrinter(char* out, int size);

struct PrinterSettings {
    int timeoutMs = kDefaultPrinterTimeoutMs;
    // Every page is to reach the printer at its end (an operator loads the
    // next sheet): job-based ways end their job at each page.
    bool pageByPage = false;
};

class PrinterQueue {
public:
    virtual ~PrinterQueue() = default;
    // Creates the job and starts its one raw document; false on failure.
    virtual bool StartDoc(const char* title) = 0;
    // Hands bytes to the document; false unless every byte was taken.
    virtual bool Write(const void* data, int length) = 0;
    // Returns once every byte written so far has reached the printer.
    virtual bool EndPage() { return true; }
    // A report's line (its CR LF included), for a queue that places it (the
    // per-printer offsets); plain bytes else.
    virtual bool WriteLine(const void* data, int length) { return Write(data, length); }
    // Empty lines the report writes at the top of every page first.
    virtual int TopLines() const { return 0; }
    // Ends the job; true only when the printer or server confirmed it.
    virtual bool EndDoc() = 0;
    // Takes back the open job of a run that failed, sending no more of it:
    // true when none of it will print; false, the last error saying what
    // reached the printer, when the way cannot take that back or the server
    // did not cancel it.  Pages handed on as jobs of their own stay printed.
    virtual bool Cancel() = 0;
};

// Null when the name cannot be a printer of any way (a direct name with bad
// settings, say): asking again would not help.  Otherwise the reason.
const char* CheckPrinterName(const char* name);

// Opens the printer; null when it does not exist, cannot be reached or no
// server answers.
std::unique_ptr<PrinterQueue> OpenPrinterQueue(const char* name,
                                               const PrinterSettings& settings = {});

// Cancels the print server jobs that runs have created and not yet ended,
// for a signal that ends the process: the server keeps no empty or part job
// waiting.  Async-signal-safe.
void CancelUnfinishedJobs() noexcept;

}  // namespace kesta

#endif
