#include "platform/last_error.h"

#include <cstring>
#include <utility>

namespace kesta {

namespace {

struct LastError {
    PlatformError code = PlatformError::None;
    std::string text;
};

LastError& ThreadError() {
    thread_local LastError error;
    return error;
}

}  // namespace

PlatformError LastPlatformError() { return ThreadError().code; }
const char* LastPlatformErrorString() { return ThreadError().text.c_str(); }

bool SetPlatformError(PlatformError code, std::string text) {
    LastError& e = ThreadError();
    e.code = code;
    e.text = std::move(text);
    return false;
}

bool SetSystemError(const std::string& what, int error) {
    return SetPlatformError(PlatformError::System, what + ": " + std::strerror(error));
}

void ClearPlatformError() {
    LastError& e = ThreadError();
    e.code = PlatformError::None;
    e.text.clear();
}

}  // namespace kesta
