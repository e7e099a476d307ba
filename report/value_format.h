// SPDX-License-Identifier: Apache-2.0
// Bound values formatted without printf for the plain conversions that
// reports use most ("%-20s", "%8d", "%12.2f"), with exactly the bytes that
// snprintf writes; anything else is left to snprintf.
#ifndef KESTA_REPORT_VALUE_FORMAT_H
#define KESTA_REPORT_VALUE_FORMAT_H

#include <string>

namespace kesta {

// A safe format (one conversion at most, length modifiers already set to the
// bound type) split for the fast path: literal text, the conversion with its
// '-' flag, width and precision, literal text.
struct PlainFormat {
    bool usable = false;
    std::string prefix;
    std::string suffix;
    bool left = false;
    int width = 0;
    int precision = -1;  // none written
    char conversion = '\0';
};

// usable only for 'd'/'i' on 'i' and 'l', 'f' on 'd', 's' on 's', the '-'
// flag alone, and literal text without '%'.
PlainFormat SplitPlainFormat(const char* safe, char type);

// Write as snprintf(out, size, safe, value) would and return true, or
// return false and write nothing where snprintf must do it (a double that
// is not finite, a negative zero, very large values or precisions).
bool FormatPlain(const PlainFormat& f, long long value, char* out, int size);
bool FormatPlain(const PlainFormat& f, double value, char* out, int size);
bool FormatPlain(const PlainFormat& f, const char* value, char* out, int size);
// A decimal text ("-1305.105") in 'f': its digits rounded once to the
// precision, an exact tie to the even digit, as snprintf rounds the exact
// value; false, writing nothing, for another conversion or a text that is
// no such number.
bool FormatPlainDecimal(const PlainFormat& f, const char* decimal, char* out, int size);

// snprintf(out, size, safe, value) in the C locale, whatever the client's
// LC_NUMERIC says: "." is the decimal point on both paths, as the fast path
// writes it (a Qt client sets the locale from the environment).
int FormatInCLocale(char* out, int size, const char* safe, double value);

}  // namespace kesta

#endif
