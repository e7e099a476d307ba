// SPDX-License-Identifier: Apache-2.0
#include "platform/clock.h"

#include "platform/thread_state.h"

namespace kesta {

namespace {
// Gives the current time through a clock that a thread may replace for itself, with the system's
// as the fallback, and formats local times into a caller's buffer.
class SystemClock : public Clock {
public:
    std::time_t Now() override { return std::time(nullptr); }
};
}  // namespace

Clock& CurrentClock() {
    static SystemClock system;
    const ThreadState* t = ThisThread();
    return t != nullptr && t->clock != nullptr ? *t->clock : system;
}

void SetThreadClock(Clock* clock) {
    if (ThreadState* t = ThisThread()) t->clock = clock;
}

char* FormatLocalTime(std::time_t t, const char* format, char* out, int size) {
    if (size <= 0) return out;
    std::tm tm{};
    // strftime returns 0 when the result does not fit and leaves the buffer's contents
    // unspecified, so the caller gets an empty string instead.
    if (!localtime_r(&t, &tm) || std::strftime(out, static_cast<size_t>(size), format, &tm) == 0)
        out[0] = '\0';
    return out;
}

}  // namespace kesta
