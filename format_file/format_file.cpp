// SPDX-License-Identifier: Apache-2.0
// The format description file: loaded once, whole.  Lookups answer as a
// scan line by line from the top would (lines end at CR; the byte after a CR
// is always skipped, whatever it is), from an index of the lines and from
// the answers already given.
#include "format_file/format_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kesta {

namespace {

constexpr int kCr = 0x0D;
constexpr int kEndOfData = 0xFF;
constexpr int kLinesValueSize = 20;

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

}  // namespace

FormatFile::FormatFile(const char* path, Quiet) : path(path ? path : "") {
    errorFlag = 1;  // until the whole file is in
    if (text.Load(path) != LoadStatus::Loaded) return;
    size = static_cast<int>(text.bytes().size());
    errorFlag = 0;
}

namespace {

std::size_t HashBytes(std::size_t h, std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;  // FNV-1a
    return h;
}

constexpr std::size_t kHashSeed = 14695981039346656037ull;

}  // namespace

std::size_t FormatFile::KeyHash::operator()(const std::string& k) const {
    return HashBytes(kHashSeed, k);
}

std::size_t FormatFile::KeyHash::operator()(const KeyView& k) const {
    std::size_t h = HashBytes(kHashSeed, k.section);
    h = HashBytes(h, std::string_view("\0", 1));
    return HashBytes(h, k.key);
}

bool FormatFile::KeyEqual::operator()(const KeyView& a, const std::string& b) const {
    std::size_t s = a.section.size();
    return b.size() == s + 1 + a.key.size() && b.compare(0, s, a.section) == 0 && b[s] == '\0' &&
           b.compare(s + 1, std::string::npos, a.key) == 0;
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
    return static_cast<unsigned char>(text.bytes()[static_cast<std::size_t>(position++)]);
}

int FormatFile::ReadLine(char* buffer, int maxLength) {
    int stored = 0;
    return ReadLineCounted(buffer, maxLength, &stored);
}

int FormatFile::ReadLineCounted(char* buffer, int maxLength, int* storedOut) {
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
    *storedOut = stored;
    if (endedAtCr && position < size) GetByte();  // normally the LF
    errorFlag = 0;
    return errorFlag;
}

namespace {

// A value cut to the caller's buffer, as the scan copies it.
void CopyValue(const std::string& found, char* value, int valueSize) {
    if (!value || valueSize <= 0) return;
    std::size_t length = std::min(found.size(), static_cast<std::size_t>(valueSize - 1));
    std::memcpy(value, found.data(), length);
    value[length] = '\0';
}

}  // namespace

int FormatFile::GetValue(const char* section, const char* key, char* value, int valueSize) {
    if (!section || !key) return ScanValue(section, key, value, valueSize);
    auto found = answers.find(KeyView{section, key});
    if (found == answers.end()) {
        Lookup lookup = text.GetValue(section, key);
        Answer answer{};
        answer.errorFlag = lookup.found ? 0 : 1;
        // Where the scan from the top would stand: after the line it stopped at.
        answer.position = lookup.stopLine >= 0
                              ? text.lines()[static_cast<std::size_t>(lookup.stopLine)].next
                              : size;
        answer.value = std::move(lookup.value);
        if (answers.size() >= kMaxRememberedAnswers) {
            position = answer.position;
            errorFlag = answer.errorFlag;
            if (errorFlag == 0) CopyValue(answer.value, value, valueSize);
            return errorFlag;
        }
        std::string key0(section);
        key0.push_back('\0');
        key0 += key;
        found = answers.emplace(std::move(key0), std::move(answer)).first;
    }
    const Answer& answer = found->second;
    position = answer.position;
    errorFlag = answer.errorFlag;
    if (errorFlag == 0) CopyValue(answer.value, value, valueSize);
    return errorFlag;
}

int FormatFile::ScanValue(const char* section, const char* key, char* value, int valueSize) {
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
        if (length > static_cast<std::size_t>(valueSize - 1))
            length = static_cast<std::size_t>(valueSize - 1);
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
    if (maxLength != kLineBufferSize || !buffer) return ScanNthLine(section, buffer, n, maxLength);
    int count = GetLines(section);
    if (errorFlag != 0) return errorFlag;
    if (n < 1 || n > count) {
        errorFlag = 1;
        return errorFlag;
    }
    // The cursor stands at the start of an indexed line (or at the end):
    // GetValue reads whole lines of this length from the top.
    const std::vector<TextLine>& lines = text.lines();
    auto first = std::lower_bound(lines.begin(), lines.end(), position,
                                  [](const TextLine& line, int at) { return line.offset < at; });
    auto left = lines.end() - first;
    const TextLine* last = nullptr;
    if (n <= left) {
        last = &first[n - 1];
    } else if (left > 0) {
        last = &lines.back();
    }
    if (last) position = last->next;
    if (n > left) {
        buffer[0] = '\0';  // what the read past the end leaves
        errorFlag = 1;
        return errorFlag;
    }
    std::memcpy(buffer, text.bytes().data() + last->offset, static_cast<std::size_t>(last->stored));
    buffer[last->stored] = '\0';
    errorFlag = 0;
    return errorFlag;
}

int FormatFile::ScanNthLine(const char* section, char* buffer, int n, int maxLength) {
    char value[kLinesValueSize];
    if (ScanValue(section, "LINES", value, kLinesValueSize) != 0) return errorFlag;
    int count = ClampToInt(std::strtoll(value, nullptr, 10));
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
