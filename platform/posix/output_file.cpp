// SPDX-License-Identifier: Apache-2.0
#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/fatal.h"
#include "platform/last_error.h"
#include "platform/printers.h"
#include "platform/staged_file.h"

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

// Made with the first file; read by a signal handler, which must not make it.
std::atomic<Registry*> madeRegistry{nullptr};

Registry& Files() {
    static Registry* registry = [] {
        auto* made = new Registry;
        madeRegistry.store(made);
        return made;
    }();
    return *registry;
}

void EndAtExit() { OutputFile::EndAll(); }

// The thread's last error for a failure with errno error; errno stays error.
bool Failed(const std::string& what, int error) {
    SetSystemError(what, error);
    errno = error;
    return false;
}

// The same for a failure the staged file put into words.
bool Failed(const std::string& text) {
    const int error = errno;
    SetPlatformError(PlatformError::System, text);
    errno = error;
    return false;
}

}  // namespace

void SetOutputWriteFunction(WriteFunction write) {
    writeFunction.store(write ? write : SystemWrite);
}

OutputFile::OutputFile(int descriptor, const char* path, StagedFile* pending)
    : fd(descriptor), path(path), buffer(new char[kBufferSize]) {
    // Named before it is listed: a signal's walk of the list finds it whole.
    if (pending) staged = std::move(*pending);
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        AddFatalFlushHook(&OutputFile::EndAll);
        std::atexit(&EndAtExit);
    });
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    next = files.first;
    if (next) next->previous = this;
    files.first = this;
}

OutputFile* OutputFile::Create(const char* path, bool append) {
    int d = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (d < 0) {
        Failed(std::string("cannot create ") + path, errno);
        return nullptr;
    }
    ClearPlatformError();
    return new OutputFile(d, path);
}

OutputFile* OutputFile::CreateBeside(const char* path) {
    HeldSignals held;
    StagedFile staged;
    std::string error;
    // The descriptor stays open until the commit: the file may be unnamed.
    if (!OpenStaged(path, &staged, &error, true)) {
        Failed(error);
        return nullptr;
    }
    ClearPlatformError();
    const int fd = staged.fd;
    const bool descriptor = staged.descriptor;
    auto* file = new OutputFile(fd, path, &staged);
    file->adopted = descriptor;
    return file;
}

OutputFile* OutputFile::Adopt(int descriptor) {
    std::string name =
        descriptor == 1 ? "standard output" : "descriptor " + std::to_string(descriptor);
    int d = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (d < 0) {
        Failed("cannot write " + name, errno);
        return nullptr;
    }
    ClearPlatformError();
    auto* file = new OutputFile(d, name.c_str());
    file->adopted = true;
    return file;
}

OutputFile* OutputFile::OpenExisting(const char* path, Open* result) {
    if (const int named = DescriptorNamed(path); named >= 0) {
        OutputFile* file = Adopt(named);
        *result = file ? Open::Ok : Open::Failed;
        if (file) file->path = path;
        return file;
    }
    int d = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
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
    // Lines written outside any run (no run failed) stand as written.
    if (!Pending() || !written || lostErrno != 0 || !Commit()) Discard();
    ::close(fd);
}

void OutputFile::RemovePending() noexcept {
    // No lock: the interrupted thread may hold it.  A list being changed at
    // that moment may lose one file to the walk, never the walk itself.
    Registry* files = madeRegistry.load();
    for (OutputFile* f = files ? files->first : nullptr; f; f = f->next)
        if (!f->staged.temporary.empty()) ::unlink(f->staged.temporary.c_str());
}

void RemoveUnfinishedOutput() noexcept {
    OutputFile::RemovePending();
    RemoveHeldOnSignal();
    CancelUnfinishedJobs();
}

void OutputFile::EndAll() {
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    for (OutputFile* f = files.first; f; f = f->next) f->Discard();
    RemoveHeldOnSignal();  // files whose runs ended, never put in place
}

bool OutputFile::Commit() {
    if (!Flush()) return false;
    if (!SyncFile(fd)) {
        lostErrno = errno;
        return Failed("cannot write " + path + " to disk", lostErrno);
    }
    std::string error;
    if (!CommitStaged(&staged, &error)) {
        lostErrno = errno;
        return Failed(error);
    }
    return true;
}

void OutputFile::Discard() {
    if (!Pending()) {
        Flush();
        return;
    }
    used = 0;
    DiscardStaged(&staged);
    discarded = true;
}

bool OutputFile::Resume() {
    if (!discarded) return true;
    HeldSignals held;
    StagedFile again;
    std::string error;
    if (!OpenStaged(path, &again, &error, true)) return Failed(error);
    ::close(fd);
    fd = again.fd;
    staged = std::move(again);
    discarded = written = false;
    lostErrno = 0;
    flushedBytes = 0;
    return true;
}

bool OutputFile::SeekEnd() {
    if (!Flush()) return false;
    if (adopted) return true;  // where the shell left it, a pipe too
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
        if (Pending()) StartWriteBack(static_cast<std::size_t>(n));
    }
    return true;
}

// A hidden file is synced before it takes its target's place: its bytes
// start on their way to the disk as they are written, so that the sync at
// the end waits for the last of them only.  A hint: a failure shows in the
// sync.
void OutputFile::StartWriteBack(std::size_t length) {
    ::sync_file_range(fd, flushedBytes, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    flushedBytes += static_cast<long long>(length);
}

void OutputFile::GrowStagedBuffer() {
    if (!Pending() || capacity >= kStagedBufferSize) return;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[kStagedBufferSize]);
    if (!grown) return;  // the buffer it has does
    std::memcpy(grown.get(), buffer.get(), used);
    buffer = std::move(grown);
    capacity = kStagedBufferSize;
}

bool OutputFile::Write(const void* data, int length) {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    if (length <= 0) return true;
    written = true;
    auto n = static_cast<std::size_t>(length);
    if (used + n > capacity) GrowStagedBuffer();
    if (used + n > capacity && !Flush()) return false;
    if (n >= capacity) return WriteOut(static_cast<const char*>(data), n);
    std::memcpy(buffer.get() + used, data, n);
    used += n;
    return true;
}

bool OutputFile::WriteLine(const char* text, int length, bool newLine) {
    if (length < 0) length = 0;
    std::size_t whole = static_cast<std::size_t>(length) + (newLine ? 2 : 0);
    if (lostErrno == 0 && used + whole > capacity) GrowStagedBuffer();
    // The line of a report, as a rule: one copy into the room there is.
    if (lostErrno == 0 && whole > 0 && used + whole <= capacity) {
        char* at = buffer.get() + used;
        std::memcpy(at, text, static_cast<std::size_t>(length));
        if (newLine) std::memcpy(at + length, "\r\n", 2);
        used += whole;
        written = true;
        return true;
    }
    if (lostErrno == 0 && used > 0 && used + whole > capacity && !Flush()) return false;
    if (length > 0 && !Write(text, length)) return false;
    return !newLine || Write("\r\n", 2);
}

bool OutputFile::EndPage() {
    if (!Pending()) return Flush();
    return lostErrno == 0 || Failed("cannot write " + path, lostErrno);
}

bool OutputFile::Flush() {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    std::size_t n = used;
    used = 0;
    return WriteOut(buffer.get(), n);
}

}  // namespace kesta
