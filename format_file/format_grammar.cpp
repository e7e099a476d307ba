// SPDX-License-Identifier: Apache-2.0
#include "format_file/format_grammar.h"

#include <cstring>

#include "format_file/limits.h"

namespace kesta {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// strchr also matches the terminator of set, so without the '\0' test the end of a format would
// count as a flag or a conversion letter.
bool IsOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

FormatSpec Refuse(FormatSpec spec, const char* why) {
    spec.kind = Conversion::Refused;
    spec.why = why;
    return spec;
}

}  // namespace

// One pass over the format. The views in the result point into format's own bytes, so those must
// outlive the FormatSpec.
FormatSpec ParseFormat(std::string_view format) {
    FormatSpec spec;
    std::size_t n = format.size();
    // Reads past the end give '\0', which no test below accepts, so each scan stops there by
    // itself.
    auto at = [&](std::size_t i) { return i < n ? format[i] : '\0'; };
    for (std::size_t i = 0; i < n; ++i) {
        if (format[i] != '%') continue;
        if (at(i + 1) == '%') {
            ++i;
            continue;
        }
        if (spec.kind != Conversion::None) return Refuse(spec, "more than one conversion");
        spec.percent = i;
        std::size_t p = i + 1;
        while (IsOneOf(at(p), "-+ #0")) ++p;
        // Leading zeros were already taken as flags, so they don't count towards the digits.
        for (int digits = 0; IsDigit(at(p)); ++p)
            if (++digits > kMaxFormatDigits)
                return Refuse(spec, "a width of more than four digits");
        if (at(p) == '.') {
            ++p;
            for (int digits = 0; IsDigit(at(p)); ++p)
                if (++digits > kMaxFormatDigits)
                    return Refuse(spec, "a precision of more than four digits");
        }
        // For "%-8.2lf" flags is "-8.2", modifier "l" and letter 'f'.
        spec.flags = format.substr(i + 1, p - i - 1);
        std::size_t modifierAt = p;
        if (at(p) == 'h' || at(p) == 'l') {
            char modifier = at(p++);
            if (at(p) == modifier) ++p;
        } else if (IsOneOf(at(p), "Lqjzt")) {
            ++p;
        }
        spec.modifier = format.substr(modifierAt, p - modifierAt);
        char c = at(p);
        // The test of p tells the end of the format from a NUL byte within it, which is refused as
        // an unknown letter.
        if (c == '\0' && p >= n) return Refuse(spec, "a '%' without a conversion letter");
        if (IsOneOf(c, "diouxXc"))
            spec.kind = Conversion::Integer;
        else if (IsOneOf(c, "fFeEgGaA"))
            spec.kind = Conversion::Real;
        else if (c == 's')
            spec.kind = Conversion::Text;
        else if (c == '*')
            return Refuse(spec, "a width or precision given by '*'");
        else if (c == 'n')
            return Refuse(spec, "the conversion %n");
        else
            return Refuse(spec, "an unknown conversion letter");
        spec.letter = c;
        spec.end = p + 1;
        // The scan goes on after the letter, so that a second conversion is found and refused
        // while a later "%%" passes.
        i = p;
    }
    return spec;
}

Conversion ClassifyFormat(std::string_view format, std::string* why) {
    FormatSpec spec = ParseFormat(format);
    if (spec.kind == Conversion::Refused && why) *why = spec.why;
    return spec.kind;
}

// On false, safe->text keeps what it held before; only conversion and asInt are reset.
bool MakeSafeFormat(std::string_view format, char type, SafeFormat* safe) {
    FormatSpec spec = ParseFormat(format);
    safe->conversion = '\0';
    safe->asInt = false;
    switch (spec.kind) {
    case Conversion::Refused: return false;
    // Text without a conversion fits a value of any type; its "%%" stays doubled for printf to
    // reduce.
    case Conversion::None: safe->text.assign(format); return true;
    case Conversion::Integer:
        if (type != 'i' && type != 'l') return false;
        break;
    case Conversion::Real:
        if (type != 'd') return false;
        break;
    case Conversion::Text:
        if (type != 's') return false;
        break;
    }
    bool narrow = spec.modifier == "h" || spec.modifier == "hh";
    std::string& out = safe->text;
    out.assign(format.substr(0, spec.percent + 1));
    out.append(spec.flags);
    // A modifier is dropped here, since "%lc" would make printf expect a wint_t instead of an int.
    if (spec.letter == 'c') {
        safe->asInt = true;
    } else if (spec.kind == Conversion::Integer && narrow) {
        out.append(spec.modifier);
        // A short or char argument is promoted to int in a variadic call, and printf narrows it
        // again.
        safe->asInt = true;
    } else if (type == 'l') {
        // For a long, "%d" and "%lld" both become "%ld"; for an int, "%ld" becomes "%d".
        out.push_back('l');
    }
    out.push_back(spec.letter);
    out.append(format.substr(spec.end));
    safe->conversion = spec.letter;
    return true;
}

}  // namespace kesta
