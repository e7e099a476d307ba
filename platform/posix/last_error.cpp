#include "platform/last_error.h"

#include <cstring>
#include <utility>

namespace kesta {

namespace {

// Set once the thread's error has been destroyed: the end of the process
// still flushes output files (atexit runs after the main thread's
// thread_local objects are gone), and a failure there has no one to tell.
thread_local bool errorGone = false;

struct LastError {
    PlatformError code = PlatformError::None;
    std::string text;
    ~LastError() { errorGone = true; }
};

LastError* ThreadError() {
    if (errorGone) return nullptr;
    thread_local LastError error;
    return &error;
}

}  // namespace

PlatformError LastPlatformError() {
    const LastError* e = ThreadError();
    return e != nullptr ? e->code : PlatformError::None;
}

const char* LastPlatformErrorString() {
    const LastError* e = ThreadError();
    return e != nullptr ? e->text.c_str() : "";
}

bool SetPlatformError(PlatformError code, std::string text) {
    if (LastError* e = ThreadError()) {
        e->code = code;
        e->text = std::move(text);
    }
    return false;
}

bool SetSystemError(const std::string& what, int error) {
    return SetPlatformError(PlatformError::System, what + ": " + std::strerror(error));
}

void ClearPlatformError() {
    if (LastError* e = ThreadError()) {
        e->code = PlatformError::None;
        e->text.clear();
    }
}

}  // namespace kesta
