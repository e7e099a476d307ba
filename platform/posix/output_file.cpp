#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kesta {

namespace {
long SystemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
std::atomic<WriteFunction> writeFunction{SystemWrite};
}  // namespace

void SetOutputWriteFunction(WriteFunction write) {
    writeFunction.store(write ? write : SystemWrite);
}

OutputFile::OutputFile(int descriptor) : fd(descriptor) {}

OutputFile* OutputFile::Create(const char* path) {
    int d = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return d < 0 ? nullptr : new OutputFile(d);
}

OutputFile* OutputFile::OpenExisting(const char* path, Open* result) {
    int d = ::open(path, O_WRONLY | O_CLOEXEC);
    if (d < 0) {
        *result = errno == ENOENT ? Open::Missing : Open::Failed;
        return nullptr;
    }
    *result = Open::Ok;
    return new OutputFile(d);
}

OutputFile::~OutputFile() {
    Flush();
    ::close(fd);
}

bool OutputFile::SeekEnd() { return ::lseek(fd, 0, SEEK_END) != static_cast<off_t>(-1); }

bool OutputFile::Write(const void* data, int length) {
    const char* p = static_cast<const char*>(data);
    const WriteFunction write = writeFunction.load();
    while (length > 0) {
        long n = write(fd, p, static_cast<size_t>(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool OutputFile::Flush() { return true; }

}  // namespace kesta
