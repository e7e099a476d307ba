// SPDX-License-Identifier: Apache-2.0
#include "platform/last_error.h"

#include <cstring>
#include <utility>

#include "platform/encoding.h"
#include "platform/thread_state.h"

namespace kesta {

namespace {

// Set once the thread's state has been destroyed; trivially destructible, so
// it can be read to the very end of the thread.
thread_local constinit bool stateGone = false;

// The destructor's body runs before the members of the base are destroyed, so the flag is already
// set while they go, and destructors that run later in the thread get null from ThisThread.
struct OwnedState : ThreadState {
    ~OwnedState() { stateGone = true; }
};

// Read in place of the thread's own record once that is gone, so that Current can return a
// reference in either case.
const ReportError kNoError{};

}  // namespace

// The state is made at a thread's first call. The flag must be tested before the state is named,
// since using a destroyed thread_local is undefined. Callers have to allow for null at the end of
// a thread.
ThreadState* ThisThread() noexcept {
    if (stateGone) return nullptr;
    thread_local OwnedState state;
    return &state;
}

PlatformError LastPlatformError() {
    const ThreadState* t = ThisThread();
    return t != nullptr ? t->platformCode : PlatformError::None;
}

// The pointer is into the thread's own string: the next SetPlatformError or ClearPlatformError on
// this thread may invalidate it.
const char* LastPlatformErrorString() {
    const ThreadState* t = ThisThread();
    return t != nullptr ? t->platformText.c_str() : "";
}

// The result is false whether or not the error could be kept, so that a failing function can
// return this call directly.
bool SetPlatformError(PlatformError code, std::string text) {
    if (ThreadState* t = ThisThread()) {
        t->platformCode = code;
        t->platformText = std::move(text);
    }
    return false;
}

// For example, "cannot open a.txt" with ENOENT becomes "cannot open a.txt: No such file or
// directory".
bool SetSystemError(const std::string& what, int error) {
    return SetPlatformError(PlatformError::System, what + ": " + std::strerror(error));
}

void ClearPlatformError() {
    if (ThreadState* t = ThisThread()) {
        t->platformCode = PlatformError::None;
        t->platformText.clear();
    }
}

// A null path, section or placeholder empties the field, so nothing of an earlier error's place
// remains. Section and placeholder come in GBK and are kept in UTF-8; text and path are stored as
// given.
bool SetLastError(ErrorCode code, std::string text, const ErrorPlace& place) {
    ThreadState* t = ThisThread();
    if (t == nullptr) return false;
    ReportError& e = t->error;
    e.code = code;
    e.text = std::move(text);
    e.path = place.path != nullptr ? place.path : "";
    e.line = place.line;
    e.section = place.section != nullptr ? GbkToUtf8(place.section) : "";
    e.placeholder = place.placeholder != nullptr ? GbkToUtf8(place.placeholder) : "";
    return false;
}

namespace {
const ReportError& Current() {
    const ThreadState* t = ThisThread();
    return t != nullptr ? t->error : kNoError;
}
}  // namespace

ErrorCode LastError() noexcept { return Current().code; }
const char* LastErrorString() noexcept { return Current().text.c_str(); }
const char* LastErrorPath() noexcept { return Current().path.c_str(); }
int LastErrorLine() noexcept { return Current().line; }
const char* LastErrorSection() noexcept { return Current().section.c_str(); }
const char* LastErrorPlaceholder() noexcept { return Current().placeholder.c_str(); }

void ClearLastError() noexcept {
    ThreadState* t = ThisThread();
    // With no error set the record is left untouched, which spares the assignment below.
    if (t == nullptr || t->error.code == ErrorCode::None) return;
    t->error = ReportError{};
}

}  // namespace kesta
