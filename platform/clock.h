// SPDX-License-Identifier: Apache-2.0
// Wall-clock time for the date and time placeholders; tests set it.
#ifndef KESTA_PLATFORM_CLOCK_H
#define KESTA_PLATFORM_CLOCK_H

#include <ctime>

namespace kesta {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t Now() = 0;
};

// The clock of the calling thread (the system clock unless one is installed).
Clock& CurrentClock();
// Installs a clock for the calling thread; null restores the system clock.
void SetThreadClock(Clock* clock);

// Formats the local time of t with strftime into out; returns out.
char* FormatLocalTime(std::time_t t, const char* format, char* out, int size);

}  // namespace kesta

#endif
