// The format description file: loaded once, whole, then scanned line by line
// from the top for every lookup.  Lines end at CR; the byte after a CR is
// always skipped, whatever it is.
#include "format_file/format_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/prompter.h"

namespace kesta {

namespace {

constexpr char kCannotOpen[] =
    "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xb4\xf2\xd3\xa1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7"
    "\xce\xc4\xbc\xfe!" /* 无法打开打印格式说明文件! */;
constexpr char kTooLong[] =
    "\xb4\xf2\xd3\xa1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7\xce\xc4\xbc\xfe\xcc\xab\xb3\xa4!"
    /* 打印格式说明文件太长! */;
constexpr char kNoMemory[] =
    "\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3\xd2\xd4\xd7\xb0\xcf\xc2\xb8\xf1\xca\xbd\xcb\xb5"
    "\xc3\xf7\xce\xc4\xbc\xfe!" /* 内存不足以装下格式说明文件! */;
constexpr char kReadFailed[] =
    "\xb6\xc1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7\xce\xc4\xbc\xfe\xca\xb1\xb3\xf6\xb4\xed!"
    /* 读格式说明文件时出错! */;

constexpr int kCr = 0x0D;
constexpr int kEndOfData = 0xFF;
constexpr int kLinesValueSize = 20;

// Closes the descriptor on every way out of the constructor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Reads exactly count bytes unless the file ends early or fails.
bool ReadFully(int fd, unsigned char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // shorter than fstat said
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line is "[" + section + "]" once blanks and tabs are gone.  The line
// is changed in place.
bool IsHeaderOf(char* line, const char* section) {
    if (!ContainsInOrder(line, 3, "[", section, "]")) return false;
    RemoveBlanks(line, line);
    std::size_t length = std::strlen(section);
    return line[0] == '[' && std::strncmp(line + 1, section, length) == 0 &&
           line[length + 1] == ']' && line[length + 2] == '\0';
}

// key immediately followed by "=" somewhere in line.
bool ContainsKeyAndEqual(const char* line, const char* key) {
    std::size_t length = std::strlen(key);
    for (const char* p = std::strstr(line, key); p; p = std::strstr(p + 1, key)) {
        if (p[length] == '=') return true;
        if (*p == '\0') break;  // an empty key matched at the end
    }
    return false;
}

int ClampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

FormatFile::FormatFile(const char* path) {
    errorFlag = 1;  // until the whole file is in
    FileDescriptor file(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
    if (file.get() < 0) {
        ShowError(kCannotOpen);
        return;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        ShowError(kReadFailed);
        return;
    }
    if (info.st_size > kMaxFormatFileSize) {
        ShowError(kTooLong);
        return;
    }
    auto length = static_cast<std::size_t>(info.st_size < 0 ? 0 : info.st_size);
    try {
        data.resize(length);
    } catch (const std::bad_alloc&) {
        ShowError(kNoMemory);
        return;
    }
    if (!ReadFully(file.get(), data.data(), length)) {
        std::vector<unsigned char>().swap(data);
        ShowError(kReadFailed);
        return;
    }
    size = static_cast<int>(length);
    errorFlag = 0;
}

int FormatFile::Seek(int offset, int origin) {
    errorFlag = 0;
    long long target;
    if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        target = static_cast<long long>(position) + offset;
    } else {
        return errorFlag;
    }
    position = ClampToInt(target);
    if (target < 0 || target > size) errorFlag = 1;
    return errorFlag;
}

int FormatFile::GetByte() {
    errorFlag = 0;
    if (position < 0 || position >= size) {
        errorFlag = 1;
        return kEndOfData;
    }
    return data[static_cast<std::size_t>(position++)];
}

int FormatFile::ReadLine(char* buffer, int maxLength) {
    errorFlag = 0;
    if (!buffer || maxLength <= 0) {  // not even room for the terminator
        errorFlag = 1;
        return errorFlag;
    }
    int stored = 0;
    bool endedAtCr = false;
    for (;;) {
        int byte = GetByte();
        bool atEnd = errorFlag != 0;
        if (!atEnd && byte == kCr) {
            endedAtCr = true;
            break;
        }
        // Checked before the cut so that a one-byte buffer still sees the end.
        if (atEnd && stored == 0) {
            buffer[0] = '\0';
            errorFlag = 1;
            return errorFlag;
        }
        if (atEnd) break;
        if (stored == maxLength - 1) break;  // full: the byte just taken is lost
        buffer[stored++] = static_cast<char>(byte);
    }
    buffer[stored] = '\0';
    if (endedAtCr && position < size) GetByte();  // normally the LF
    errorFlag = 0;
    return errorFlag;
}

int FormatFile::GetValue(const char* section, const char* key, char* value, int valueSize) {
    Seek(0, 0);
    errorFlag = 1;
    if (!section || !key) return errorFlag;

    char line[kLineBufferSize];
    bool inSection = false;
    while (!inSection) {
        if (ReadLine(line, kLineBufferSize) != 0) return errorFlag;
        inSection = IsHeaderOf(line, section);
    }
    for (;;) {
        if (ReadLine(line, kLineBufferSize) != 0) return errorFlag;
        if (ContainsInOrder(line, 2, key, "=") || ContainsInOrder(line, 2, "[", "]")) break;
    }
    RemoveBlanksBeforeEqual(line, line);
    if (!ContainsKeyAndEqual(line, key)) {
        errorFlag = 1;
        return errorFlag;
    }
    // The value is what follows the line's first "=", not key + "=".
    if (value && valueSize > 0) {
        const char* text = std::strchr(line, '=') + 1;
        std::size_t length = std::strlen(text);
        if (length > static_cast<std::size_t>(valueSize - 1)) length = static_cast<std::size_t>(valueSize - 1);
        std::memcpy(value, text, length);
        value[length] = '\0';
    }
    errorFlag = 0;
    return errorFlag;
}

int FormatFile::GetLines(const char* section) {
    char value[kLinesValueSize];
    if (GetValue(section, "LINES", value, kLinesValueSize) != 0) return 0;
    // Like atoi, without its undefined overflow.
    return ClampToInt(std::strtoll(value, nullptr, 10));
}

int FormatFile::GetNthLine(const char* section, char* buffer, int n, int maxLength) {
    int count = GetLines(section);
    if (errorFlag != 0) return errorFlag;
    // Lines count from 1; a smaller n would report a line never read.
    if (n < 1 || n > count) {
        errorFlag = 1;
        return errorFlag;
    }
    for (int i = 0; i < n; ++i) {
        if (ReadLine(buffer, maxLength) != 0) return errorFlag;
    }
    return errorFlag;
}

int ContainsInOrder(const char* text, int count, ...) {
    if (count <= 0) return 1;
    if (!text) return 0;
    const char* end = text + std::strlen(text);
    const char* from = text;
    int found = 1;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        const char* wanted = va_arg(args, const char*);
        const char* match = wanted ? std::strstr(from, wanted) : nullptr;
        if (!match) {
            found = 0;
            break;
        }
        // Matches may overlap; an empty string matched at the end stays there.
        from = match < end ? match + 1 : end;
    }
    va_end(args);
    return found;
}

void RemoveBlanks(const char* source, char* target) {
    if (!source || !target) return;
    char* out = target;
    for (const char* p = source; *p; ++p) {
        if (!IsBlank(*p)) *out++ = *p;
    }
    *out = '\0';
}

void RemoveBlanksBeforeEqual(const char* source, char* target) {
    if (!source || !target) return;
    char* out = target;
    const char* p = source;
    for (; *p; ++p) {
        if (IsBlank(*p)) continue;
        *out++ = *p;
        if (*p == '=') {
            ++p;
            break;
        }
    }
    while (*p) *out++ = *p++;
    *out = '\0';
}

const char* FindNth(const char* text, char separator, int n) {
    if (!text) return nullptr;
    if (n <= 0) return text;
    if (separator == '\0') return nullptr;  // the terminator is no separator
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        p = std::strchr(i == 0 ? p : p + 1, separator);
        if (!p) return nullptr;
    }
    return p;
}

char* GetField(const char* text, char separator, int n, char* destination, int size) {
    // A negative field does not exist; size 0 leaves no room for the terminator.
    if (!text || !destination || n < 0 || size <= 0) return nullptr;
    const char* start = FindNth(text, separator, n);
    if (!start) return nullptr;
    const char* stop = n == INT_MAX ? nullptr : FindNth(text, separator, n + 1);
    if (!stop) stop = text + std::strlen(text);
    if (n != 0) ++start;
    int copied = 0;
    while (copied < size - 1) {
        if (start + copied == stop) {
            destination[copied] = '\0';
            break;
        }
        destination[copied] = start[copied];
        ++copied;
    }
    destination[size - 1] = '\0';
    return destination;
}

}  // namespace kesta
