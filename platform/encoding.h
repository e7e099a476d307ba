// GBK text converted for showing it: to the locale's encoding on a terminal,
// to UTF-8 for Qt.  Malformed bytes never stop the conversion.
#ifndef KESTA_PLATFORM_ENCODING_H
#define KESTA_PLATFORM_ENCODING_H

#include <string>

namespace kesta {

std::string GbkToUtf8(const char* gbk);
std::string Utf8ToGbk(const char* utf8);
// To the encoding of the environment's LC_CTYPE (UTF-8 in the C locale,
// where GBK text could not be shown at all).
std::string GbkToLocale(const char* gbk);
std::string LocaleToGbk(const char* text);

}  // namespace kesta

#endif
