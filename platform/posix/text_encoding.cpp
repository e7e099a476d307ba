// SPDX-License-Identifier: Apache-2.0
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kesta {

std::optional<std::string> ConvertText(const char* to, const char* from, std::string_view text,
                                       bool strict, std::size_t* failedAt) {
    if (std::strcmp(to, from) == 0) return std::string(text);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (strict) return std::nullopt;
        return std::string(text);
    }
    std::string source(text);  // iconv's input is not const
    std::string out;
    char buffer[1024];
    char* in = source.data();
    std::size_t inLeft = source.size();
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (strict) {
            if (failedAt) *failedAt = static_cast<std::size_t>(in - source.data());
            ok = false;
            break;
        }
        out.push_back('?');  // EILSEQ, or a character cut at the end
        ++in;
        --inLeft;
    }
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

int Utf8CharLength(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(0);
    if (c < 0x80) return 1;
    int follow = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (follow < 0 || c == 0xC0 || c == 0xC1 || c > 0xF4) return 0;
    if (text.size() <= static_cast<std::size_t>(follow)) return 0;
    for (int k = 1; k <= follow; ++k)
        if ((byte(static_cast<std::size_t>(k)) >> 6) != 0x2) return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    unsigned char second = byte(1);
    if (c == 0xE0 && second < 0xA0) return 0;
    if (c == 0xED && second >= 0xA0) return 0;
    if (c == 0xF0 && second < 0x90) return 0;
    if (c == 0xF4 && second >= 0x90) return 0;
    return follow + 1;
}

bool LooksLikeUtf8(std::string_view bytes) {
    bool wide = false;
    for (std::size_t i = 0; i < bytes.size();) {
        int n = Utf8CharLength(bytes.substr(i));
        if (n == 0) return false;
        wide = wide || n > 1;
        i += static_cast<std::size_t>(n);
    }
    return wide;
}

namespace {

// GBK bytes of every code point of the BMP as iconv converts it alone: a
// lead byte 0x81-0xFE in the high half and its trail byte, or one byte; 0
// for a code point GBK lacks.  GBK has nothing beyond the BMP.  Made from
// iconv when the library is built (platform/posix/gbk_table_gen.cpp): a
// process converts its first text without some 180 M instructions of iconv
// calls, and tests/format_file checks the table against iconv code point by
// code point.
constexpr std::uint16_t kGbkOfCodePoint[0x10000] = {
#include "gbk_of_code_point.inc"
};

// Which GBK codes iconv decodes: a byte of the high half alone at its own
// index (0x80-0xFF), a pair at lead << 8 | trail.  Made, a lead byte at a
// time, from conversions of every pair on a line of its own: a pair iconv
// refuses comes out with a '?' in its line, which no character holds.
const std::vector<bool>& DecodableGbk() {
    static const std::vector<bool> table = [] {
        std::vector<bool> t(0x10000, false);
        if (!ConvertText("UTF-8", "GBK", "", true)) return t;  // iconv without GBK
        auto decodes = [](const std::string& gbk) {
            std::optional<std::string> utf8 = ConvertText("UTF-8", "GBK", gbk, true);
            return utf8 && !utf8->empty();
        };
        for (unsigned b = 0x80; b <= 0xFF; ++b)
            t[b] = decodes(std::string(1, static_cast<char>(b)));
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            std::string pairs;
            std::vector<unsigned> trails;
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                trails.push_back(trail);
                pairs.push_back(static_cast<char>(lead));
                pairs.push_back(static_cast<char>(trail));
                pairs.push_back('\n');
            }
            std::optional<std::string> utf8 = ConvertText("UTF-8", "GBK", pairs, false);
            if (!utf8) continue;
            std::size_t at = 0;
            for (unsigned trail : trails) {
                std::size_t end = utf8->find('\n', at);
                if (end == std::string::npos) break;
                std::string_view made(utf8->data() + at, end - at);
                at = end + 1;
                if (!made.empty() && made.find('?') == std::string_view::npos)
                    t[lead << 8 | trail] = true;
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

namespace {

// The length of the ASCII run at the start of text, read eight bytes at a time.
std::size_t AsciiPrefix(const char* text, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if (word & 0x8080808080808080u) break;
    }
    while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool AppendUtf8AsGbk(std::string_view utf8, std::string& out) {
    // Most texts of data (dates, numbers, codes) are ASCII throughout: one copy.
    std::size_t i = AsciiPrefix(utf8.data(), utf8.size());
    if (i == utf8.size()) {
        out.append(utf8);
        return true;
    }
    const std::size_t start = out.size();
    // GBK never takes more bytes than UTF-8 for a character (two for two or
    // three): the room is made once and written through a pointer.
    out.resize(start + utf8.size());
    char* o = out.data() + start;
    std::memcpy(o, utf8.data(), i);
    o += i;
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    while (i < size) {
        if (u[i] < 0x80) {
            *o++ = static_cast<char>(u[i++]);
            continue;
        }
        // GBK has nothing beyond the BMP, which UTF-8 writes in 4 bytes.
        // The common forms are read here: two bytes, and three behind a lead
        // with no rule of its own (E0 and ED have); the rest as Utf8CharLength says.
        const unsigned lead = u[i];
        auto follows = [&](std::size_t k) { return i + k < size && (u[i + k] >> 6) == 0x2; };
        int n = lead >= 0xC2 && lead <= 0xDF && follows(1) ? 2
                : lead >= 0xE1 && lead <= 0xEF && lead != 0xED && follows(1) && follows(2)
                    ? 3
                    : Utf8CharLength(utf8.substr(i));
        if (n < 2 || n > 3) {
            out.resize(start);
            return false;
        }
        const unsigned c =
            n == 2 ? (lead & 0x1Fu) << 6 | (u[i + 1] & 0x3Fu)
                   : (lead & 0x0Fu) << 12 | (u[i + 1] & 0x3Fu) << 6 | (u[i + 2] & 0x3Fu);
        const std::uint16_t g = kGbkOfCodePoint[c];
        if (g == 0) {
            out.resize(start);
            return false;
        }
        if (g > 0xFF) *o++ = static_cast<char>(g >> 8);
        *o++ = static_cast<char>(g & 0xFF);
        i += static_cast<std::size_t>(n);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
}

bool IsGbk(std::string_view text, std::size_t* badAt) {
    const std::vector<bool>* table = nullptr;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (!table) table = &DecodableGbk();
        if ((*table)[b]) {
            ++i;
            continue;
        }
        if (i + 1 < text.size() && (*table)[b << 8 | static_cast<unsigned char>(text[i + 1])]) {
            i += 2;
            continue;
        }
        if (badAt) *badAt = i;
        return false;
    }
    return true;
}

}  // namespace kesta
