// SPDX-License-Identifier: Apache-2.0
// Everything KESTA keeps per thread, in one place: the last errors (the
// platform's and the one published in kesta_error.h), the thread's clock and
// prompter, the page-drawn callback, and the scratch of the calls that hand
// out a pointer or reference into it.
#ifndef KESTA_PLATFORM_THREAD_STATE_H
#define KESTA_PLATFORM_THREAD_STATE_H

#include <cstddef>
#include <string>

#include "kesta_error.h"
#include "platform/last_error.h"

namespace kesta {

class Clock;
class Prompter;

// The last error of kesta_error.h.  Section and placeholder are UTF-8.
struct ReportError {
    ErrorCode code = ErrorCode::None;
    std::string text;
    std::string path;
    int line = 0;
    std::string section;
    std::string placeholder;
};

struct ThreadState {
    PlatformError platformCode = PlatformError::None;
    std::string platformText;
    ReportError error;
    Clock* clock = nullptr;        // null: the system clock
    Prompter* prompter = nullptr;  // a ScopedPrompter's; null: the process's
    void (*pageDrawn)(int page, int pages, void* context) = nullptr;
    void* pageDrawnContext = nullptr;
    std::string printerNameReason;  // CheckPrinterName's answer
    int timedOutMs = 0;             // the timeout of the last CUPS call that ran out
    // A value the engine takes and drops (a binding past the table's end).
    alignas(std::max_align_t) unsigned char discard[64];
};

// The calling thread's state; null once it is gone, while the thread ends
// (the end of the process still flushes output files after the main
// thread's thread_local objects are destroyed).
ThreadState* ThisThread() noexcept;

// Where a failure lies in the format file; section and placeholder GBK.
struct ErrorPlace {
    const char* path = nullptr;
    int line = 0;
    const char* section = nullptr;
    const char* placeholder = nullptr;
};

// Sets the calling thread's last error; returns false for a failing call's
// return statement.
bool SetLastError(ErrorCode code, std::string text, const ErrorPlace& place = {});

}  // namespace kesta

#endif
