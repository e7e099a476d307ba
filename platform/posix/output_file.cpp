// SPDX-License-Identifier: Apache-2.0
#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fatal.h"
#include "platform/last_error.h"

namespace kesta {

namespace {

long SystemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
std::atomic<WriteFunction> writeFunction{SystemWrite};

// The open output files.  Never destroyed: the end of the process flushes
// through it after static objects may be gone.
struct Registry {
    std::mutex lock;
    OutputFile* first = nullptr;
};

Registry& Files() {
    static Registry* registry = new Registry;
    return *registry;
}

void FlushAtExit() { OutputFile::FlushAll(); }

// The thread's last error for a failure with errno error; errno stays error.
bool Failed(const std::string& what, int error) {
    SetSystemError(what, error);
    errno = error;
    return false;
}

}  // namespace

void SetOutputWriteFunction(WriteFunction write) {
    writeFunction.store(write ? write : SystemWrite);
}

OutputFile::OutputFile(int descriptor, const char* path)
    : fd(descriptor), path(path), buffer(new char[kBufferSize]) {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        AddFatalFlushHook(&OutputFile::FlushAll);
        std::atexit(&FlushAtExit);
    });
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    next = files.first;
    if (next) next->previous = this;
    files.first = this;
}

OutputFile* OutputFile::Create(const char* path) {
    int d = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d < 0) {
        Failed(std::string("cannot create ") + path, errno);
        return nullptr;
    }
    ClearPlatformError();
    return new OutputFile(d, path);
}

OutputFile* OutputFile::OpenExisting(const char* path, Open* result) {
    int d = ::open(path, O_WRONLY | O_CLOEXEC);
    if (d < 0) {
        *result = errno == ENOENT ? Open::Missing : Open::Failed;
        Failed(std::string("cannot open ") + path, errno);
        return nullptr;
    }
    *result = Open::Ok;
    ClearPlatformError();
    return new OutputFile(d, path);
}

OutputFile::~OutputFile() {
    {
        Registry& files = Files();
        std::lock_guard<std::mutex> guard(files.lock);
        if (previous)
            previous->next = next;
        else
            files.first = next;
        if (next) next->previous = previous;
    }
    Flush();
    ::close(fd);
}

void OutputFile::FlushAll() {
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    for (OutputFile* f = files.first; f; f = f->next) f->Flush();
}

bool OutputFile::SeekEnd() {
    if (!Flush()) return false;
    if (::lseek(fd, 0, SEEK_END) == static_cast<off_t>(-1))
        return Failed("cannot seek to the end of " + path, errno);
    return true;
}

bool OutputFile::WriteOut(const char* p, std::size_t length) {
    const WriteFunction write = writeFunction.load();
    while (length > 0) {
        long n = write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            lostErrno = errno;
            return Failed("cannot write " + path, lostErrno);
        }
        if (n == 0) {
            lostErrno = ENOSPC;
            return Failed("cannot write " + path, lostErrno);
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Write(const void* data, int length) {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    if (length <= 0) return true;
    auto n = static_cast<std::size_t>(length);
    if (used + n > kBufferSize && !Flush()) return false;
    if (n >= kBufferSize) return WriteOut(static_cast<const char*>(data), n);
    std::memcpy(buffer.get() + used, data, n);
    used += n;
    return true;
}

bool OutputFile::Flush() {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    std::size_t n = used;
    used = 0;
    return WriteOut(buffer.get(), n);
}

}  // namespace kesta
