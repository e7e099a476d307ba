// SPDX-License-Identifier: Apache-2.0
// The output file of file mode.  Writes go through a buffer; a write never
// reports success for bytes the system did not take once they leave it.  A
// call that fails sets errno and the thread's last error
// (platform/last_error.h).
#ifndef KESTA_PLATFORM_OUTPUT_FILE_H
#define KESTA_PLATFORM_OUTPUT_FILE_H

#include <cstddef>
#include <memory>
#include <string>

namespace kesta {

// Every byte of file mode is written through this function, ::write unless
// replaced; a test puts its own in to fail or shorten a chosen write.  Null
// restores ::write.  Process-wide: replace it only while no report runs on
// another thread.  The writes are those of the buffer (see OutputFile).
using WriteFunction = long (*)(int fd, const void* data, std::size_t size);
void SetOutputWriteFunction(WriteFunction write);

class OutputFile {
public:
    enum class Open { Ok, Missing, Failed };
    // mode 0 creates or empties; mode 1 opens an existing file for writing.
    static OutputFile* Create(const char* path);
    static OutputFile* OpenExisting(const char* path, Open* result);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool SeekEnd();
    // Takes the bytes into the buffer, writing it out when full.  False (errno
    // and the thread's last error tell why) when the bytes could not be taken or an earlier write
    // of the buffer failed: once bytes are lost every later write and flush fails, so that no line
    // lands in the file behind a gap.
    bool Write(const void* data, int length);
    // Hands every buffered byte to the system; false unless all were taken.
    bool Flush();
    int Descriptor() const { return fd; }

    // Flushes every open output file; the fatal-error path and the end of
    // the process call it, so no line committed before is lost.
    static void FlushAll();

    static constexpr std::size_t kBufferSize = 65536;

private:
    OutputFile(int fd, const char* path);
    bool WriteOut(const char* data, std::size_t length);

    int fd;
    std::string path;  // for the messages
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    int lostErrno = 0;  // set once bytes were lost
    OutputFile* previous = nullptr;
    OutputFile* next = nullptr;
};

}  // namespace kesta

#endif
