// SPDX-License-Identifier: Apache-2.0
#include "format_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kesta::tool {

namespace {

// Holds a format file as raw bytes, cuts it into lines as the engine does and answers lookups on
// them. Split fills the line list once, from a file or from given bytes, noting the byte offset
// and editor line of each; the section and key lookups build on one another over that list and
// change nothing. The free functions judge single texts: header lines, numbers, placeholders and
// printf-style formats.
constexpr size_t kMaxLineBytes = 9999;  // the engine's 10,000-byte line buffer

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// On failure error_ holds the reason and Split does not run, so there are no lines to look up.
FormatReader::FormatReader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error_ = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error_ = "read error";
        return;
    }
    Split();
}

FormatReader FormatReader::FromBytes(std::string bytes) {
    FormatReader r;
    r.bytes_ = std::move(bytes);
    r.Split();
    return r;
}

// The engine's ReadLine over the whole file: a CR ends a line and the byte
// after it is dropped whatever it is; a bare LF is part of the line; a line
// beyond 9,999 bytes loses one byte and goes on as a line of its own.
void FormatReader::Split() {
    const size_t size = bytes_.size();
    size_t pos = 0;
    int lfBefore = 0;
    size_t counted = 0;
    // Counts just the LFs since the previous call, so numbering the whole file takes one pass.
    // Offsets must not go down from call to call.
    auto numberAt = [&](size_t offset) {
        lfBefore += static_cast<int>(std::count(bytes_.begin() + static_cast<long>(counted),
                                                bytes_.begin() + static_cast<long>(offset), '\n'));
        counted = offset;
        return lfBefore + 1;
    };
    while (pos < size) {
        Line line{{}, static_cast<long>(pos), numberAt(pos), false};
        for (;;) {
            if (pos >= size) break;
            char b = bytes_[pos++];
            if (b == '\r') {
                line.endsInCr = true;
                break;
            }
            // The CR test comes first, so a line of exactly 9,999 bytes is still whole. Of 10,005
            // bytes without a CR, 9,999 are kept, one is lost and five form the next line.
            if (line.text.size() == kMaxLineBytes) break;  // b is lost
            line.text.push_back(b);
        }
        if (line.endsInCr && pos < size) ++pos;
        lines_.push_back(std::move(line));
    }
}

int FormatReader::FindSection(const std::string& section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (IsHeaderOf(lines_[i].text, section)) return static_cast<int>(i);
    return -1;
}

// The search ends at the first line below the header that holds the key and a later '=', or a '['
// and a later ']'. stopLine records that line even when it is not the key, so the next header ends
// the search with found unset. "LINES = 3" gives the value " 3", blank included.
Lookup FormatReader::GetValue(const std::string& section, const std::string& key) const {
    Lookup r;
    int header = FindSection(section);
    if (header < 0) return r;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
        const std::string& text = lines_[i].text;
        if (!ContainsInOrder(text, {key, "="}) && !ContainsInOrder(text, {"[", "]"})) continue;
        r.stopLine = static_cast<int>(i);
        std::string squeezed = RemoveBlanksBeforeEqual(text);
        if (squeezed.find(key + "=") != std::string::npos) {
            r.found = true;
            r.value = squeezed.substr(squeezed.find('=') + 1);
        }
        return r;
    }
    return r;
}

std::optional<int> FormatReader::GetLines(const std::string& section, int* linesLine) const {
    Lookup l = GetValue(section, "LINES");
    // Set even when no count is found, so a caller can point at the line that ended the search.
    if (linesLine) *linesLine = l.stopLine;
    if (!l.found) return std::nullopt;
    return ToInt(l.value);
}

std::optional<std::string> FormatReader::GetNthLine(const std::string& section, int n) const {
    int at = -1;
    std::optional<int> count = GetLines(section, &at);
    if (!count || n > *count || n < 1) return std::nullopt;
    size_t index = static_cast<size_t>(at) + static_cast<size_t>(n);
    if (index >= lines_.size()) return std::nullopt;
    return lines_[index].text;
}

std::string RemoveBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!IsBlank(c)) out.push_back(c);
    return out;
}

// Text after the first '=' keeps its blanks; without a '=' all blanks go.
std::string RemoveBlanksBeforeEqual(const std::string& text) {
    std::string out;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (IsBlank(text[i])) continue;
        out.push_back(text[i]);
        if (text[i] == '=') break;
    }
    if (i < text.size()) out.append(text, i + 1, std::string::npos);
    return out;
}

bool ContainsInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    bool first = true;
    for (const std::string& part : parts) {
        size_t at = text.find(part, first ? 0 : from);
        if (at == std::string::npos) return false;
        // The next search starts one byte on, not behind the whole part, so parts may overlap:
        // "aa" and "ab" are both found in "aab".
        from = at + 1;
        first = false;
    }
    return true;
}

// Gives the name without its blanks: "[ Page Header ]" yields "PageHeader" and "[]" an empty name.
std::optional<std::string> HeaderShape(const std::string& line) {
    std::string squeezed = RemoveBlanks(line);
    if (squeezed.size() < 2 || squeezed.front() != '[' || squeezed.back() != ']')
        return std::nullopt;
    std::string name = squeezed.substr(1, squeezed.size() - 2);
    if (name.find_first_of("[]") != std::string::npos) return std::nullopt;
    return name;
}

// The first test wants the name unbroken in the raw line, the second allows nothing but blanks
// around it. "[ Detail ]" is a header of Detail; "[De tail]" is not.
bool IsHeaderOf(const std::string& line, const std::string& section) {
    return ContainsInOrder(line, {"[", section, "]"}) && RemoveBlanks(line) == "[" + section + "]";
}

// Plain ASCII gives false: it takes at least one well-formed multi-byte character to say yes.
bool LooksLikeUtf8(const std::string& bytes) {
    bool wide = false;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        int follow = c < 0x80           ? 0
                     : (c >> 5) == 0x6  ? 1
                     : (c >> 4) == 0xE  ? 2
                     : (c >> 3) == 0x1E ? 3
                                        : -1;
        if (follow < 0 || (follow == 1 && c < 0xC2)) return false;
        if (i + static_cast<size_t>(follow) >= bytes.size() + (follow ? 0 : 1)) return false;
        for (int k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]) >> 6) != 0x2)
                return false;
        wide = wide || follow > 0;
        i += static_cast<size_t>(follow) + 1;
    }
    return wide;
}

// Leading white space is skipped and the rest after the digits ignored: " 12 rows" gives 12, a
// text without digits 0. Values beyond int are clamped to its limits.
int ToInt(const std::string& text) {
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The number of "@(" sets how many to look for, but each search takes the next '@' and then the
// next '(' wherever it stands. "a@b @(X)" thus gives the name X at position 1, not 4.
std::vector<Placeholder> Placeholders(const std::string& line) {
    std::vector<Placeholder> out;
    int n = 0;
    for (size_t p = line.find("@("); p != std::string::npos; p = line.find("@(", p + 2)) ++n;
    size_t scan = 0;
    for (int i = 0; i < n; ++i) {
        size_t at = line.find('@', scan);
        size_t open = at == std::string::npos ? at : line.find('(', at);
        size_t close = open == std::string::npos ? open : line.find(')', open + 1);
        if (close == std::string::npos) break;
        out.push_back({line.substr(open + 1, close - open - 1), static_cast<int>(at)});
        scan = close + 1;
    }
    return out;
}

namespace {
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Bytes from 0x80 up are compared as they are, since folding could alter half of a
        // double-byte character.
        if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
        if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
        if (x != y) return false;
    }
    return true;
}
}  // namespace

PlaceholderKind KindOf(const std::string& name) {
    if (EqualsIgnoringCase(name, "PageNumber")) return PlaceholderKind::PageNumber;
    if (EqualsIgnoringCase(name, "PrintDate")) return PlaceholderKind::Date;
    if (EqualsIgnoringCase(name, "PrintTime")) return PlaceholderKind::Time;
    if (!name.empty() && std::strchr("-=|", name[0])) return PlaceholderKind::Rule;
    if (!name.empty() && name[0] == '^') return PlaceholderKind::FontText;
    return PlaceholderKind::Value;
}

std::optional<std::string> ValueName(const std::string& name) {
    switch (KindOf(name)) {
    case PlaceholderKind::Value: return name;
    case PlaceholderKind::FontText: {
        // Field 1, cut to 49 bytes as the engine's item text is.
        size_t comma = name.find(',');
        if (comma == std::string::npos) return std::nullopt;
        size_t end = name.find(',', comma + 1);
        std::string text = name.substr(comma + 1, end == std::string::npos ? end : end - comma - 1);
        // The cut comes before the brace test: a 48-byte name in braces makes 50 bytes, loses its
        // '}' and yields no name.
        if (text.size() > 49) text.resize(49);
        if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
            return text.substr(1, text.size() - 2);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// Walks the format as printf would and names the kind of argument it takes: "%-8.2f" is Real,
// "100%%" is None. why may be null and is written on refusal only.
Conversion ClassifyFormat(const std::string& format, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return Conversion::Refused;
    };
    Conversion found = Conversion::None;
    const char* p = format.c_str();
    for (; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (found != Conversion::None) return refuse("more than one conversion");
        ++p;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits > 4) return refuse("a width of more than four digits");
        if (*p == '.') {
            ++p;
            for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 4) return refuse("a precision of more than four digits");
        }
        if (*p == 'h' || *p == 'l') {
            char modifier = *p++;
            if (*p == modifier) ++p;
        } else if (*p && std::strchr("Lqjzt", *p)) {
            ++p;
        }
        // Must precede the strchr tests, because strchr also finds the terminating zero and would
        // report Integer.
        if (*p == '\0') return refuse("a '%' without a conversion letter");
        if (std::strchr("diouxXc", *p))
            found = Conversion::Integer;
        else if (std::strchr("fFeEgGaA", *p))
            found = Conversion::Real;
        else if (*p == 's')
            found = Conversion::Text;
        else if (*p == '*')
            return refuse("a width or precision given by '*'");
        else if (*p == 'n')
            return refuse("the conversion %n");
        else
            return refuse("an unknown conversion letter");
    }
    return found;
}

}  // namespace kesta::tool
