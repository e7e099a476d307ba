// SPDX-License-Identifier: Apache-2.0
#include "platform/direct/stream_printer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/direct/fd_io.h"
#include "platform/fatal.h"

namespace kesta::direct {
namespace {

// A line a write costs a system call each; a run of 64 KiB does not (the
// socket benchmark went from 8.7 MB/s to the CUPS queue's speed and past).
constexpr std::size_t kBuffer = 65536;

// The open printers, so that a fatal error and the end of the process hand
// their buffered bytes on as a run that goes on would.  Never destroyed.
struct Open {
    std::mutex lock;
    std::vector<StreamPrinter*> printers;
};

Open& Printers() {
    static Open* open = new Open;
    return *open;
}

void FlushAll() {
    Open& open = Printers();
    std::lock_guard<std::mutex> guard(open.lock);
    for (StreamPrinter* printer : open.printers) printer->Flush();
}

}  // namespace

StreamPrinter::StreamPrinter(std::string name, int fd, int timeoutMs)
    : name(std::move(name)), fd(fd), timeoutMs(timeoutMs) {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        AddFatalFlushHook(&FlushAll);
        std::atexit(&FlushAll);
    });
    buffer.reserve(kBuffer);
    Open& open = Printers();
    std::lock_guard<std::mutex> guard(open.lock);
    open.printers.push_back(this);
}

StreamPrinter::~StreamPrinter() {
    {
        Open& open = Printers();
        std::lock_guard<std::mutex> guard(open.lock);
        std::erase(open.printers, this);
    }
    // What was written is handed on, as a queue finishes its open document.
    Flush();
    if (fd >= 0) ::close(fd);
}

bool StreamPrinter::StartDoc(const char*) {
    if (open) return Fail("a document is already open on " + name);
    if (fd < 0) {
        std::string reason;
        fd = Reopen(&reason);
        if (fd < 0) return Fail("cannot open " + name + ": " + reason);
    }
    open = true;
    lost = false;
    sent = 0;
    buffer.clear();
    return Ok();
}

bool StreamPrinter::Flush() {
    if (lost) return false;
    if (buffer.empty() || fd < 0) return true;
    std::string reason;
    bool ok = WriteAll(fd, buffer.data(), buffer.size(), timeoutMs, &reason);
    if (ok) sent += static_cast<long long>(buffer.size());
    buffer.clear();
    if (ok) return true;
    // Once bytes were lost, none lands behind the gap.
    lost = true;
    return Fail("cannot send data to " + name + ": " + reason);
}

bool StreamPrinter::Write(const void* data, int length) {
    if (!open) return Fail("no document is open on " + name);
    if (length < 0 || (data == nullptr && length > 0)) return Fail("invalid data for " + name);
    if (lost) return false;
    const char* bytes = static_cast<const char*>(data);
    auto n = static_cast<std::size_t>(length);
    if (buffer.size() + n > kBuffer && !Flush()) return false;
    if (n >= kBuffer) {
        std::string reason;
        if (WriteAll(fd, bytes, n, timeoutMs, &reason)) {
            sent += length;
            return Ok();
        }
        lost = true;
        return Fail("cannot send data to " + name + ": " + reason);
    }
    buffer.insert(buffer.end(), bytes, bytes + n);
    return Ok();
}

bool StreamPrinter::EndPage() {
    if (!open) return Fail("no document is open on " + name);
    if (!Flush()) return false;
    std::string reason;
    if (WaitDrained(fd, timeoutMs, &reason)) return Ok();
    lost = true;
    return Fail("the page did not reach " + name + ": " + reason);
}

bool StreamPrinter::EndDoc() {
    if (!open) return Fail("no document is open on " + name);
    open = false;
    bool ok = Flush();
    std::string reason;
    if (ok && !Finish(&reason)) ok = Fail("cannot finish the job on " + name + ": " + reason);
    if (::close(fd) != 0 && ok) ok = SetSystemError("cannot finish the job on " + name, errno);
    fd = -1;
    return ok && Ok();
}

bool StreamPrinter::Cancel() {
    if (!open) return Fail("no document is open on " + name);
    open = false;
    buffer.clear();
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (sent == 0 && !lost) return Ok();
    // A failed write may have handed on part of its bytes: "at least" then.
    std::string what = !lost      ? std::to_string(sent) + " bytes of the job"
                       : sent > 0 ? "at least " + std::to_string(sent) + " bytes of the job"
                                  : "part of the job";
    return Fail(what + " went to " + name + ", which cannot take it back; the rest was not sent");
}

}  // namespace kesta::direct
