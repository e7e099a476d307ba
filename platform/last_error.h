// The platform's one way of saying why a call failed, in the manner of
// libcups' cupsLastError()/cupsLastErrorString(): every call of the printer,
// print-target and output-file interfaces that fails sets the calling
// thread's last error (a code and a text); the calls that open or start
// something clear it when they succeed.  Read it right after the call that
// failed, before the next platform call.
#ifndef KESTA_PLATFORM_LAST_ERROR_H
#define KESTA_PLATFORM_LAST_ERROR_H

#include <string>

namespace kesta {

enum class PlatformError {
    None = 0,
    InvalidArgument,  // no name, no open document, bad data
    NotFound,         // no such printer or file
    Unreachable,      // no print server answers
    Refused,          // the print system or Qt refused the job or page
    System,           // the system refused (the text carries strerror)
    Unavailable,      // the library's drawing part cannot be loaded
};

// The code and text of the calling thread's last failure; None and "" after
// a success.  Texts are UTF-8 or ASCII, as the system gives them.
PlatformError LastPlatformError();
const char* LastPlatformErrorString();

// Sets the calling thread's last error; returns false for a failing call's
// return statement.
bool SetPlatformError(PlatformError code, std::string text);
// The system's reason for errno error after what: "what: strerror".
bool SetSystemError(const std::string& what, int error);
void ClearPlatformError();

}  // namespace kesta

#endif
