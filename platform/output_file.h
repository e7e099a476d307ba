// The output file of file mode.  A write never reports success for bytes the
// system did not take.
#ifndef KESTA_PLATFORM_OUTPUT_FILE_H
#define KESTA_PLATFORM_OUTPUT_FILE_H

#include <cstddef>

namespace kesta {

// Every byte of file mode is written through this function, ::write unless
// replaced; a test puts its own in to fail or shorten a chosen write.  Null
// restores ::write.  Process-wide: replace it only while no report runs on
// another thread.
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
    // true only when all length bytes were written; errno tells otherwise.
    bool Write(const void* data, int length);
    bool Flush();
    int Descriptor() const { return fd; }

private:
    explicit OutputFile(int fd);
    int fd;
};

}  // namespace kesta

#endif
