#include "encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kesta::tool {

namespace {

// Converts text; strict stops at the first byte that cannot be converted,
// otherwise such a byte becomes '?' and the conversion goes on.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text,
                                   bool strict) {
    if (std::strcmp(to, from) == 0) return text;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (strict) return std::nullopt;
        return text;
    }
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (strict) {
            ok = false;
            break;
        }
        out.push_back('?');  // EILSEQ or a cut character at the end
        ++in;
        --inLeft;
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

const char* LocaleCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    // The C locale says ANSI_X3.4-1968; GBK text could not be shown at all.
    if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

// GBK bytes of every code point of the BMP as iconv converts it alone: a
// lead byte 0x81-0xFE in the high half and its trail byte, or one byte; 0
// for a code point GBK lacks.  GBK has nothing beyond the BMP.
const std::vector<std::uint16_t>& GbkTable() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(0x10000, 0);
        for (unsigned c = 0; c < 0x80; ++c) t[c] = static_cast<std::uint16_t>(c);
        iconv_t cd = iconv_open("GBK", "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1)) return t;
        for (unsigned c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            char in[3];
            size_t n = c < 0x800 ? 2 : 3;
            if (n == 2) {
                in[0] = static_cast<char>(0xC0 | (c >> 6));
                in[1] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                in[0] = static_cast<char>(0xE0 | (c >> 12));
                in[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                in[2] = static_cast<char>(0x80 | (c & 0x3F));
            }
            char out[8];
            char* ip = in;
            char* op = out;
            size_t inLeft = n, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1)) continue;
            size_t made = sizeof out - outLeft;
            auto byte = [&](size_t i) { return static_cast<unsigned char>(out[i]); };
            if (made == 1 && byte(0) != 0)
                t[c] = byte(0);
            else if (made == 2 && byte(0) >= 0x81)
                t[c] = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
        }
        iconv_close(cd);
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

}  // namespace kesta::tool
