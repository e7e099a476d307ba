// SPDX-License-Identifier: Apache-2.0
#include "platform/encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/text_encoding.h"

namespace kesta {

namespace {

// Malformed bytes never stop the conversion: each shows as '?'.
std::string Convert(const char* in, const char* to, const char* from) {
    if (!in) return {};
    return *ConvertText(to, from, in, false);
}

std::string LocaleCodeset() {
    // A locale object of its own reads the environment's setting and leaves the locale of the
    // process as the client set it.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return "UTF-8";
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    // ANSI_X3.4-1968 is ASCII's formal name, which the plain C locale reports. ASCII has no
    // Chinese characters, and UTF-8 contains it unchanged.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") return "UTF-8";
    return codeset;
}

}  // namespace

std::string GbkToUtf8(const char* gbk) { return Convert(gbk, "UTF-8", "GBK"); }
std::string Utf8ToGbk(const char* utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string GbkToLocale(const char* gbk) {
    std::string codeset = LocaleCodeset();
    // GB18030 contains GBK, so the bytes go out as they are. A null gives an empty string here
    // too, as it does in Convert.
    if (codeset == "GBK" || codeset == "GB2312" || codeset == "GB18030") return gbk ? gbk : "";
    return Convert(gbk, codeset.c_str(), "GBK");
}

std::string LocaleToGbk(const char* text) {
    std::string codeset = LocaleCodeset();
    return Convert(text, "GBK", codeset.c_str());
}

}  // namespace kesta
