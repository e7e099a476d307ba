// SPDX-License-Identifier: Apache-2.0
#include "format_file/format_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#include "format_file/limits.h"
#include "platform/text_encoding.h"

namespace kesta {

namespace {

constexpr char kCr = '\r';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A LF that no CR stands before gets one: the line ends an editor writes,
// as the engine's reader ends its lines.  GBK puts no 0x0A or 0x0D inside a
// character, so the bytes around are never split.
bool HasBareLf(std::string_view text) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != kCr) return true;
    return false;
}

std::string WithCrBeforeLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != kCr)) out.push_back(kCr);
        out.push_back(text[i]);
    }
    return out;
}

int LineOfOffset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

}  // namespace

LoadStatus FormatText::Load(const char* path) {
    status_ = LoadStatus::CannotOpen;
    Descriptor file(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
    if (file.get() < 0) {
        systemError_ = errno;
        return status_;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        systemError_ = errno;
        return status_ = LoadStatus::ReadFailed;
    }
    if (S_ISDIR(info.st_mode)) {
        systemError_ = EISDIR;
        return status_ = LoadStatus::ReadFailed;
    }
    // A regular file is read as long as fstat says; a pipe or a FIFO, whose
    // size says nothing, to its end, where one byte past the limit says the
    // file is too long.  So is a file that says it is empty: those of /proc
    // and /sys have their bytes, or their read error, all the same.
    bool regular = S_ISREG(info.st_mode) && info.st_size > 0;
    if (regular && info.st_size > static_cast<off_t>(kMaxUtf8FormatFileSize)) {
        rawSize_ = static_cast<std::size_t>(info.st_size);
        return status_ = LoadStatus::TooLong;
    }
    std::size_t want = regular ? static_cast<std::size_t>(info.st_size < 0 ? 0 : info.st_size)
                               : static_cast<std::size_t>(kMaxUtf8FormatFileSize) + 1;
    std::vector<char> raw;
    try {
        raw.resize(want);
    } catch (const std::bad_alloc&) {
        return status_ = LoadStatus::NoMemory;
    }
    std::size_t done = 0;
    while (done < want) {
        ssize_t n = ::read(file.get(), raw.data() + done, want - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            systemError_ = errno;
            return status_ = LoadStatus::ReadFailed;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (regular && done < want) {  // shorter than fstat said
        systemError_ = EIO;
        return status_ = LoadStatus::ReadFailed;
    }
    return LoadBytes(std::string(raw.data(), done));
}

LoadStatus FormatText::LoadBytes(std::string raw) {
    raw_.clear();
    bytes_.clear();
    lines_.clear();
    fromUtf8_ = false;
    errorLine_ = 0;
    rawSize_ = raw.size();
    if (raw.size() > static_cast<std::size_t>(kMaxUtf8FormatFileSize))
        return status_ = LoadStatus::TooLong;
    bool marked = raw.size() >= kByteOrderMark.size() &&
                  std::string_view(raw).substr(0, kByteOrderMark.size()) == kByteOrderMark;
    raw_ = raw;
    bytes_ = std::move(raw);
    Split();
    bool declared = !marked && DeclaresUtf8();
    if (!marked && !declared && HasBareLf(bytes_)) {
        // A file written with LF ends reads as one line, whose [OPTION] no
        // lookup finds: its declaration is looked for on its editor's lines.
        FormatText lfLines;
        lfLines.bytes_ = WithCrBeforeLf(bytes_);
        lfLines.Split();
        declared = lfLines.DeclaresUtf8();
    }
    if (marked || declared) {
        std::string source = std::move(bytes_);
        if (!ConvertFromUtf8(source, marked ? kByteOrderMark.size() : 0)) {
            raw_.clear();
            bytes_.clear();
            lines_.clear();
            return status_ = LoadStatus::NotGbk;
        }
        fromUtf8_ = true;
        // A UTF-8 file may end its lines in LF alone (every Linux editor
        // does); the engine reads them as CR LF.  A GBK file keeps its bytes.
        if (HasBareLf(bytes_)) bytes_ = WithCrBeforeLf(bytes_);
        Split();
    }
    if (bytes_.size() > static_cast<std::size_t>(kMaxFormatFileSize)) {
        raw_.clear();
        bytes_.clear();
        lines_.clear();
        return status_ = LoadStatus::TooLong;
    }
    return status_ = LoadStatus::Loaded;
}

bool IsUtf8EncodingName(std::string_view name) {
    std::string_view value = Trimmed(name);
    return EqualsIgnoringCase(value, "UTF-8") || EqualsIgnoringCase(value, "UTF8");
}

bool FormatText::DeclaresUtf8() const {
    Lookup encoding = GetValue("OPTION", kEncodingKey);
    return encoding.found && IsUtf8EncodingName(encoding.value);
}

bool FormatText::ConvertFromUtf8(std::string_view raw, std::size_t skip) {
    std::size_t failedAt = 0;
    std::optional<std::string> gbk = ConvertText("GBK", "UTF-8", raw.substr(skip), true, &failedAt);
    if (!gbk) {
        errorLine_ = LineOfOffset(raw, skip + failedAt);
        errorIsMalformed_ = Utf8CharLength(raw.substr(skip + failedAt)) == 0;
        return false;
    }
    bytes_ = std::move(*gbk);
    return true;
}

// The engine's line reader over the whole file: a CR ends a line and the
// byte after it is dropped whatever it is; a bare LF is part of the line; a
// line beyond kMaxLineBytes loses one byte and goes on as a line of its own.
void FormatText::Split() {
    lines_.clear();
    const std::size_t size = bytes_.size();
    std::size_t pos = 0;
    int lfBefore = 0;
    std::size_t counted = 0;
    while (pos < size) {
        lfBefore += static_cast<int>(std::count(bytes_.begin() + static_cast<long>(counted),
                                                bytes_.begin() + static_cast<long>(pos), '\n'));
        counted = pos;
        TextLine line{{}, static_cast<int>(pos), 0, 0, lfBefore + 1, false, false};
        std::size_t stored = 0;
        for (;;) {
            if (pos >= size) break;
            char b = bytes_[pos++];
            if (b == kCr) {
                line.endsInCr = true;
                break;
            }
            if (stored == static_cast<std::size_t>(kMaxLineBytes)) break;  // b is lost
            ++stored;
        }
        if (line.endsInCr && pos < size) ++pos;
        line.stored = static_cast<int>(stored);
        line.next = static_cast<int>(pos);
        std::string_view all(bytes_.data() + line.offset, stored);
        std::size_t nul = all.find('\0');
        line.hasNul = nul != std::string_view::npos;
        line.text.assign(all.substr(0, nul));
        lines_.push_back(std::move(line));
    }
}

int FormatText::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (IsHeaderOf(lines_[i].text, section)) return static_cast<int>(i);
    return -1;
}

Lookup FormatText::GetValue(std::string_view section, std::string_view key) const {
    Lookup r;
    int header = FindSection(section);
    if (header < 0) return r;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < lines_.size(); ++i) {
        const std::string& text = lines_[i].text;
        if (!ContainsInOrder(text, {key, "="}) && !ContainsInOrder(text, {"[", "]"})) continue;
        r.stopLine = static_cast<int>(i);
        std::string squeezed = RemoveBlanksBeforeEqual(text);
        if (ContainsKeyAndEqual(squeezed, key)) {
            r.found = true;
            r.value = squeezed.substr(squeezed.find('=') + 1);
        }
        return r;
    }
    return r;
}

std::optional<int> FormatText::GetLines(std::string_view section, int* at) const {
    Lookup l = GetValue(section, "LINES");
    if (at) *at = l.stopLine;
    if (!l.found) return std::nullopt;
    return ToInt(l.value);
}

std::optional<std::string> FormatText::GetNthLine(std::string_view section, int n) const {
    int at = -1;
    std::optional<int> count = GetLines(section, &at);
    if (!count || n > *count || n < 1) return std::nullopt;
    std::size_t index = static_cast<std::size_t>(at) + static_cast<std::size_t>(n);
    if (index >= lines_.size()) return std::nullopt;
    return lines_[index].text;
}

std::string RemoveBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!IsBlank(c)) out.push_back(c);
    return out;
}

std::string RemoveBlanksBeforeEqual(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (IsBlank(text[i])) continue;
        out.push_back(text[i]);
        if (text[i] == '=') break;
    }
    if (i < text.size()) out.append(text.substr(i + 1));
    return out;
}

bool ContainsInOrder(std::string_view text, std::initializer_list<std::string_view> parts) {
    std::size_t from = 0;
    for (std::string_view part : parts) {
        std::size_t at = text.find(part, from);
        if (at == std::string_view::npos) return false;
        // An empty part matched at the end stays there.
        from = std::min(at + 1, text.size());
    }
    return true;
}

std::optional<std::string> HeaderShape(std::string_view line) {
    std::string squeezed = RemoveBlanks(line);
    if (squeezed.size() < 2 || squeezed.front() != '[' || squeezed.back() != ']')
        return std::nullopt;
    std::string name = squeezed.substr(1, squeezed.size() - 2);
    if (name.find_first_of("[]") != std::string::npos) return std::nullopt;
    return name;
}

bool IsHeaderOf(std::string_view line, std::string_view section) {
    if (!ContainsInOrder(line, {"[", section, "]"})) return false;
    std::string squeezed = RemoveBlanks(line);
    return squeezed.size() == section.size() + 2 && squeezed.front() == '[' &&
           squeezed.back() == ']' && squeezed.compare(1, section.size(), section) == 0;
}

bool ContainsKeyAndEqual(std::string_view line, std::string_view key) {
    for (std::size_t at = line.find(key); at != std::string_view::npos;
         at = line.find(key, at + 1)) {
        if (at + key.size() < line.size() && line[at + key.size()] == '=') return true;
        if (at >= line.size()) break;  // an empty key matched at the end
    }
    return false;
}

int ToInt(std::string_view text) {
    std::string copy(text);  // strtoll needs the terminator
    return ClampToInt(std::strtoll(copy.c_str(), nullptr, 10));
}

}  // namespace kesta
