// SPDX-License-Identifier: Apache-2.0
#include "runner/encoding.h"

#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "platform/text_encoding.h"

namespace kesta::runner {

namespace {

// The lossy callers below dereference the result unchecked, so with strict false a value must come
// back.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text,
                                   bool strict) {
    return ConvertText(to, from, text, strict);
}

const char* LocaleCodeset() {
    // Reads the process's current locale: until setlocale has run, that is the C locale, hence
    // UTF-8. The string may be overwritten by a later nl_langinfo or setlocale, so it is used at
    // once.
    const char* codeset = nl_langinfo(CODESET);
    // The C locale says ANSI_X3.4-1968; GBK text could not be shown at all.
    if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

}  // namespace

bool AppendUtf8AsGbk(const char* utf8, size_t size, std::string& out) {
    // The qualification is needed: this function's own name hides the outer one.
    return kesta::AppendUtf8AsGbk(std::string_view(utf8, size), out);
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
