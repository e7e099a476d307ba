// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the fuzz targets: the input as a file the library can
// open, a prompter that answers every box at once, and fatal errors that
// unwind to the target instead of ending the process.
#ifndef KESTA_FUZZ_SUPPORT_H
#define KESTA_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fatal.h"
#include "platform/prompter.h"

namespace kesta::fuzz {

// Bytes in a memory-backed file, named by a path that open(2) accepts.
class MemoryFile {
public:
    MemoryFile(const void* data, std::size_t size) {
        fd = memfd_create("kesta-fuzz", MFD_CLOEXEC);
        if (fd < 0) std::abort();
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(fd, p, size);
            if (n <= 0) std::abort();
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { ::close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const char* Path() const { return path.c_str(); }
    int Descriptor() const { return fd; }

private:
    int fd;
    std::string path;
};

// Ok for messages, the safe choice for questions, as a batch job gets.
class QuietPrompter : public Prompter {
public:
    Answer Ask(const Message& m) override {
        ++shown;
        switch (m.buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        case Buttons::RetryCancel: return Answer::Cancel;
        }
        return Answer::Ok;
    }
    int shown = 0;
};

// What a fatal error throws inside a fuzz target: the process would end with
// the message, which is the documented outcome, not a finding.
struct FatalExit {};

inline void ThrowFatal(const char*) { throw FatalExit{}; }

// Installs both for the calling thread's run of one input.
class Quiet {
public:
    Quiet() : scope(prompter) { SetFatalHandler(ThrowFatal); }
    QuietPrompter prompter;

private:
    ScopedPrompter scope;
};

// Deterministic choices drawn from a seed the input carries.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : state(seed | 1) {}
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<unsigned>(n)); }

private:
    std::uint64_t state;
};

// Ends the process loudly on a broken promise, so libFuzzer records it.
inline void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kesta fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace kesta::fuzz

#endif
