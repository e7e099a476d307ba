// SPDX-License-Identifier: Apache-2.0
// The printf formats of a format file's value keys: what the engine accepts,
// and the format it hands to printf for a value of a given type.  The engine
// and `kesta check` read formats through this one grammar.
#ifndef KESTA_FORMAT_FILE_FORMAT_GRAMMAR_H
#define KESTA_FORMAT_FILE_FORMAT_GRAMMAR_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kesta {

enum class Conversion { None, Integer, Real, Text, Refused };

// Literal text and "%%", at most one conversion with flags, up to four digits
// of width and of precision, a length modifier and a conversion letter.
struct FormatSpec {
    Conversion kind = Conversion::None;
    const char* why = "";       // what is wrong with a refused format
    std::size_t percent = 0;    // its '%'
    std::size_t end = 0;        // one past its conversion letter
    std::string_view flags;     // flags, width and precision as written
    std::string_view modifier;  // the length modifier as written, or empty
    char letter = '\0';
};
FormatSpec ParseFormat(std::string_view format);

// Only the conversion's kind; why says what is wrong with a refused one.
Conversion ClassifyFormat(std::string_view format, std::string* why = nullptr);

// The format as printf gets it for a value of type ('i' int, 'l' long,
// 'd' double, 's' text), into safe; false when the format does not fit the
// type.  The modifiers that say how wide a long is (l, ll, L, and the rest
// of C99's) are replaced by the bound type's own, since format files
// written for 32-bit longs say "%d" for a long; h and hh keep their meaning
// for whole numbers.  asInt: the value goes to printf as an int (%c, %hd).
struct SafeFormat {
    std::string text;
    char conversion = '\0';  // 0 when the format has none
    bool asInt = false;
};
bool MakeSafeFormat(std::string_view format, char type, SafeFormat* safe);

}  // namespace kesta

#endif
