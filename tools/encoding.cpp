// SPDX-License-Identifier: Apache-2.0
#include "encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::optional<std::string> Utf8ToGbk(const std::string& utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) ascii = ascii && c < 0x80;
    if (ascii) return utf8;
    return Convert("GBK", "UTF-8", utf8, true);
}

std::string GbkToUtf8(const std::string& gbk) { return *Convert("UTF-8", "GBK", gbk, false); }

std::string GbkToLocale(const std::string& gbk) {
    return *Convert(LocaleCodeset(), "GBK", gbk, false);
}

std::string Utf8ToLocale(const std::string& utf8) {
    return *Convert(LocaleCodeset(), "UTF-8", utf8, false);
}

}  // namespace kesta::tool
