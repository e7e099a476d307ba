// SPDX-License-Identifier: Apache-2.0
// The hook-driven job of the C interface: a FormatPrn whose hooks are the C
// client's, and whose commits are checked before the engine sees them, so
// that what would end a C++ client's process is an error code instead.
#ifndef KESTA_CAPI_HOOK_REPORT_H
#define KESTA_CAPI_HOOK_REPORT_H

#include <atomic>
#include <functional>
#include <string>

class FormatPrn;

namespace kesta::capi {

// A value bound by the client: type 'i', 'l', 'd', 's' (UTF-8 text) or 'n'
// (a decimal number's text).
struct Bound {
    char type;
    int i;
    long l;
    double d;
    std::string s;
    bool valid;  // false for a null text
};

struct HookCalls {
    std::function<int(int page)> header;
    std::function<int()> detail;
    std::function<int(int page, int last)> footer;
    std::function<void(int page)> progress;
    const std::atomic<bool>* cancel = nullptr;
    // The job's options given to the report before it runs (page setup, the
    // form); false, the library's last error saying why, stops it.
    std::function<bool(FormatPrn& report)> setup;
};

struct HookResult {
    int code = 0;  // a kesta_code
    std::string message, file, section, placeholder;
    int line = 0;
    bool fromLibrary = false;  // the library's last error says the rest
    int pages = 0;
};

class HookReport;

// Runs the report; output is a kesta::runner::Output, target its target.
// *running points at the report while it runs, for the calls of the hooks.
HookResult RunHookReport(const std::string& format, int output, const std::string& target,
                         const HookCalls& calls, HookReport** running);

class HookReport {
public:
    virtual ~HookReport() = default;
    // Each returns a kesta_code.
    virtual int Begin(const char* section) = 0;
    virtual int Bind(const char* name, Bound value) = 0;
    virtual int Commit() = 0;
    // Why the last of them failed.
    virtual const HookResult& Failure() const = 0;
};

}  // namespace kesta::capi

#endif
