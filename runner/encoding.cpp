// SPDX-License-Identifier: Apache-2.0
#include "runner/encoding.h"

#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text_encoding.h"

namespace kesta::runner {

namespace {

std::optional<std::string> Convert(const char* to, const char* from, const std::string& text,
                                   bool strict) {
    return ConvertText(to, from, text, strict);
}

const char* LocaleCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    // The C locale says ANSI_X3.4-1968; GBK text could not be shown at all.
    if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

// GBK bytes of every code point of the BMP as iconv converts it alone: a
// lead byte 0x81-0xFE in the high half and its trail byte, or one byte; 0
// for a code point GBK lacks.  GBK has nothing beyond the BMP.  Made by
// conversions of the code points, each on a line of its own: a GBK trail
// byte is never LF, and a character GBK lacks comes out as '?', which no
// GBK character of two bytes holds.  A conversion takes a short run of them:
// iconv reads far ahead of a character it cannot convert, at every one.
const std::vector<std::uint16_t>& GbkTable() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(0x10000, 0);
        for (unsigned c = 0; c < 0x80; ++c) t[c] = static_cast<std::uint16_t>(c);
        if (!ConvertText("GBK", "UTF-8", "", true)) return t;  // iconv without GBK
        constexpr unsigned kRun = 64;
        for (unsigned first = 0x80; first < 0x10000; first += kRun) {
            std::vector<unsigned> points;
            std::string utf8;
            for (unsigned c = first; c < first + kRun; ++c) {
                if (c >= 0xD800 && c <= 0xDFFF) continue;
                points.push_back(c);
                if (c < 0x800) {
                    utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
                } else {
                    utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
                    utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                }
                utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                utf8.push_back('\n');
            }
            std::optional<std::string> gbk = ConvertText("GBK", "UTF-8", utf8, false);
            if (!gbk) continue;
            std::size_t at = 0;
            for (unsigned c : points) {
                std::size_t end = gbk->find('\n', at);
                if (end == std::string::npos) break;
                std::string_view made(gbk->data() + at, end - at);
                at = end + 1;
                auto byte = [&](std::size_t i) { return static_cast<unsigned char>(made[i]); };
                if (made.find('?') != std::string_view::npos) continue;
                if (made.size() == 1 && byte(0) != 0)
                    t[c] = byte(0);
                else if (made.size() == 2 && byte(0) >= 0x81)
                    t[c] = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

bool AppendUtf8AsGbk(const char* utf8, size_t size, std::string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = s + size;
    size_t start = out.size();
    const std::vector<std::uint16_t>* table = nullptr;
    while (s < end) {
        const unsigned char* ascii = s;
        while (s < end && *s < 0x80) ++s;
        out.append(reinterpret_cast<const char*>(ascii), static_cast<size_t>(s - ascii));
        if (s == end) break;
        // A strict decoder, as iconv's: no overlong forms, no surrogates.
        unsigned c;
        size_t n;
        if (*s >= 0xC2 && *s <= 0xDF) {
            c = *s & 0x1Fu;
            n = 2;
        } else if (*s >= 0xE0 && *s <= 0xEF) {
            c = *s & 0x0Fu;
            n = 3;
        } else {
            out.resize(start);
            return false;  // a stray byte, or beyond the BMP
        }
        if (static_cast<size_t>(end - s) < n) {
            out.resize(start);
            return false;
        }
        for (size_t i = 1; i < n; ++i) {
            if ((s[i] & 0xC0) != 0x80) {
                out.resize(start);
                return false;
            }
            c = c << 6 | (s[i] & 0x3Fu);
        }
        if ((n == 3 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) {
            out.resize(start);
            return false;
        }
        if (!table) table = &GbkTable();
        std::uint16_t g = (*table)[c];
        if (g == 0) {
            out.resize(start);
            return false;
        }
        if (g > 0xFF) out.push_back(static_cast<char>(g >> 8));
        out.push_back(static_cast<char>(g & 0xFF));
        s += n;
    }
    return true;
}

std::optional<std::string> Utf8ToGbk(const std::string& utf8) {
    std::string gbk;
    if (!AppendUtf8AsGbk(utf8.data(), utf8.size(), gbk)) return std::nullopt;
    return gbk;
}

std::string GbkToUtf8(const std::string& gbk) { return *Convert("UTF-8", "GBK", gbk, false); }

std::string GbkToLocale(const std::string& gbk) {
    return *Convert(LocaleCodeset(), "GBK", gbk, false);
}

std::string Utf8ToLocale(const std::string& utf8) {
    return *Convert(LocaleCodeset(), "UTF-8", utf8, false);
}

}  // namespace kesta::runner
