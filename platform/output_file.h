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

#include "platform/staged_file.h"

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
    // Creates or empties the file at path and writes it in place; append
    // creates a missing file and adds to an existing one (O_APPEND).
    static OutputFile* Create(const char* path, bool append = false);
    // The file of a report that makes path anew, by the policy of
    // platform/staged_file.h: a regular file, or none yet, is written beside
    // it and takes its place at Commit, so that a run that fails leaves it as
    // it was; anything else (a FIFO, a device, standard output named through
    // /dev or /proc) is written in place.
    static OutputFile* CreateBeside(const char* path);
    // Opens an existing file to append to (O_APPEND: every buffer lands at
    // the end, whoever else appends at the same time).  A name of one of the
    // process's descriptors (/dev/stdout) is written through it where it
    // stands, after what the shell wrote before and before what it writes next.
    static OutputFile* OpenExisting(const char* path, Open* result);
    // A descriptor the client holds, written where it stands; it is neither
    // emptied nor closed (a duplicate is).  Null for a descriptor not open.
    static OutputFile* Adopt(int fd);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool SeekEnd();
    // Takes the bytes into the buffer, writing it out when full.  False (errno
    // and the thread's last error tell why) when the bytes could not be taken or an earlier write
    // of the buffer failed: once bytes are lost every later write and flush fails, so that no line
    // lands in the file behind a gap.
    bool Write(const void* data, int length);
    // A line and, with newLine, its CR LF, kept in one write of the buffer:
    // two reports appending at once interleave whole lines only.
    bool WriteLine(const char* text, int length, bool newLine);
    // Hands every buffered byte to the system; false unless all were taken.
    bool Flush();
    // The end of a page: flushed where a reader can follow the file (a pipe,
    // a device, a file appended to or written in place), so that it sees each
    // page as it ends; a file made under a hidden name, which nobody can
    // follow, keeps filling its buffer.  False as Flush, or when bytes were
    // lost before.
    bool EndPage();
    int Descriptor() const { return fd; }

    // The end of a run that succeeded: every byte out and on disk (fsync of
    // a regular file), and a temporary file put in its target's place.  False
    // (errno tells why) when a step failed; the target then is as it was,
    // unless the copy into a hard-linked target failed part-way.
    bool Commit();
    // The end of a run that failed: a temporary file is removed, and its
    // target keeps what it held; a file written in place keeps what reached
    // it, its buffered bytes included.
    void Discard();
    // The start of a run: a file discarded by an earlier run gets a new
    // temporary file.  False (errno) when none can be made.
    bool Resume();
    // True while the bytes go to a temporary file.
    bool Pending() const { return staged.Pending(); }

    // The end of the process (normal, or on a fatal error): every file
    // written in place gets its buffered bytes, so no line committed before
    // is lost; a temporary file that no run finished is removed.
    static void EndAll();
    // For a signal that ends the process: removes every pending temporary
    // file, taking no lock and allocating nothing (async-signal-safe).
    static void RemovePending() noexcept;

    static constexpr std::size_t kBufferSize = 65536;
    // A file made under a hidden name, which no reader can follow, grows its
    // buffer to this once the first one is full: fewer, larger writes for a
    // long report, none of it for a short one.
    static constexpr std::size_t kStagedBufferSize = 1 << 20;

private:
    OutputFile(int fd, const char* path, StagedFile* pending = nullptr);
    bool WriteOut(const char* data, std::size_t length);
    void GrowStagedBuffer();
    void StartWriteBack(std::size_t length);

    int fd;
    std::string path;  // for the messages
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = kBufferSize;  // of buffer
    std::size_t used = 0;
    // Bytes of a hidden file handed to the system: where its next write lands.
    long long flushedBytes = 0;
    int lostErrno = 0;       // set once bytes were lost
    bool written = false;    // bytes were taken since the file was made
    bool discarded = false;  // its temporary file was removed
    bool adopted = false;    // a descriptor written where it stands: never moved
    StagedFile staged;       // the pending file, while there is one
    OutputFile* previous = nullptr;
    OutputFile* next = nullptr;
};

}  // namespace kesta

#endif
