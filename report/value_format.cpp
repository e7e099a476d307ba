// SPDX-License-Identifier: Apache-2.0
#include "report/value_format.h"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace kesta {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Beyond these the fast path gains nothing; snprintf does them.
constexpr int kMaxFastPrecision = 40;
constexpr double kMaxFastMagnitude = 1e40;

// Appends bytes to out up to its last byte, which stays for the terminator.
class Sink {
public:
    Sink(char* out, int size) : out(out), room(size > 0 ? size - 1 : 0), ok(size > 0) {}
    void Put(const char* p, std::size_t n) {
        std::size_t take = n < room - used ? n : room - used;
        std::memcpy(out + used, p, take);
        used += take;
    }
    void Pad(int n) {
        if (n <= 0) return;
        std::size_t take =
            static_cast<std::size_t>(n) < room - used ? static_cast<std::size_t>(n) : room - used;
        std::memset(out + used, ' ', take);
        used += take;
    }
    void End() {
        if (ok) out[used] = '\0';
    }

private:
    char* out;
    std::size_t room;
    std::size_t used = 0;
    bool ok;
};

void Write(const PlainFormat& f, const char* body, std::size_t length, char* out, int size) {
    const std::size_t width = f.width > 0 ? static_cast<std::size_t>(f.width) : 0;
    const std::size_t pad = width > length ? width - length : 0;
    const std::size_t whole = f.prefix.size() + pad + length + f.suffix.size();
    if (size > 0 && whole < static_cast<std::size_t>(size)) {
        // All of it fits, as a line's field does: no cut to watch for.
        char* p = out;
        if (!f.prefix.empty())
            p = static_cast<char*>(std::memcpy(p, f.prefix.data(), f.prefix.size())) +
                f.prefix.size();
        if (!f.left && pad > 0) p = static_cast<char*>(std::memset(p, ' ', pad)) + pad;
        p = static_cast<char*>(std::memcpy(p, body, length)) + length;
        if (f.left && pad > 0) p = static_cast<char*>(std::memset(p, ' ', pad)) + pad;
        if (!f.suffix.empty())
            p = static_cast<char*>(std::memcpy(p, f.suffix.data(), f.suffix.size())) +
                f.suffix.size();
        *p = '\0';
        return;
    }
    Sink sink(out, size);
    sink.Put(f.prefix.data(), f.prefix.size());
    int blanks = f.width - static_cast<int>(length);
    if (!f.left) sink.Pad(blanks);
    sink.Put(body, length);
    if (f.left) sink.Pad(blanks);
    sink.Put(f.suffix.data(), f.suffix.size());
    sink.End();
}

__extension__ typedef unsigned __int128 Wide;

// The scaled path: precisions up to this, magnitudes below 2^53.
constexpr int kMaxScaledPrecision = 9;
constexpr std::uint64_t kPowersOfTen[kMaxScaledPrecision + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// value in "%.*f" with precision digits, for |value| < 2^53 and precision
// <= kMaxScaledPrecision: value is m * 2^e exactly, m * 10^precision fits in
// 128 bits, and one shift with the remainder rounds it to the nearest
// integer, an exact tie to the even one, as printf does in the default
// rounding mode.  Returns the end of what it wrote (at most 27 bytes).
char* ScaledFixed(double value, int precision, char* out) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    const std::uint64_t scale = kPowersOfTen[precision];
    Wide scaled = static_cast<Wide>(mantissa) * scale;
    if (exponent >= 0) {
        scaled <<= exponent;  // below 2^53 this is exponent 0 at most
    } else if (exponent <= -128) {
        scaled = 0;  // below 2^-44 of one unit: rounds to 0
    } else {
        const int shift = -exponent;
        const Wide whole = scaled >> shift;
        const Wide rest = scaled - (whole << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        scaled = whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
    }
    if (bits >> 63) *out++ = '-';
    if ((scaled >> 64) == 0) {
        // Most amounts: the digits of one 64-bit number, from the right,
        // the point precision digits in.
        auto rest = static_cast<std::uint64_t>(scaled);
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        // Two digits a step.
        auto pair = [&p](std::uint64_t two) {
            p -= 2;
            p[0] = static_cast<char>('0' + two / 10);
            p[1] = static_cast<char>('0' + two % 10);
        };
        int left = precision;
        for (; left >= 2; left -= 2, rest /= 100) pair(rest % 100);
        if (left == 1) {
            *--p = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        if (precision > 0) *--p = '.';
        for (; rest >= 100; rest /= 100) pair(rest % 100);
        if (rest >= 10)
            pair(rest);
        else
            *--p = static_cast<char>('0' + rest);
        const auto length = static_cast<std::size_t>(end - p);
        std::memcpy(out, p, length);
        return out + length;
    }
    const auto integer = static_cast<std::uint64_t>(scaled / scale);
    auto fraction = static_cast<std::uint64_t>(scaled % scale);
    out = std::to_chars(out, out + 20, integer).ptr;
    if (precision == 0) return out;
    *out++ = '.';
    for (int i = precision - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return out + precision;
}

}  // namespace

PlainFormat SplitPlainFormat(const char* safe, char type) {
    PlainFormat f;
    const char* percent = std::strchr(safe, '%');
    if (!percent) return f;  // literal text only: snprintf copies it as it is
    const char* p = percent + 1;
    while (*p == '-') {
        f.left = true;
        ++p;
    }
    if (*p == '0' || *p == '+' || *p == ' ' || *p == '#') return f;
    for (; IsDigit(*p); ++p) f.width = f.width * 10 + (*p - '0');
    if (*p == '.') {
        f.precision = 0;
        for (++p; IsDigit(*p); ++p) f.precision = f.precision * 10 + (*p - '0');
    }
    bool isLong = false;
    if (*p == 'l') {
        isLong = true;
        ++p;
    }
    char c = *p;
    bool fits = false;
    switch (type) {
    case 'i': fits = !isLong && (c == 'd' || c == 'i') && f.precision < 0; break;
    case 'l': fits = isLong && (c == 'd' || c == 'i') && f.precision < 0; break;
    case 'd': fits = !isLong && c == 'f' && f.precision <= kMaxFastPrecision; break;
    case 's': fits = !isLong && c == 's'; break;
    default: break;
    }
    if (!fits) return f;
    const char* rest = p + 1;
    if (std::strchr(rest, '%') || std::strchr(safe, '%') != percent) return f;
    f.prefix.assign(safe, percent);
    f.suffix = rest;
    f.conversion = c;
    f.usable = true;
    return f;
}

bool FormatPlain(const PlainFormat& f, long long value, char* out, int size) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    if (error != std::errc()) return false;
    Write(f, digits, static_cast<std::size_t>(end - digits), out, size);
    return true;
}

bool FormatPlain(const PlainFormat& f, double value, char* out, int size) {
    // Another rounding mode than the default is printf's to follow.
    if (!std::isfinite(value) || std::fabs(value) >= kMaxFastMagnitude ||
        (value == 0 && std::signbit(value)) || std::fegetround() != FE_TONEAREST)
        return false;
    char digits[96];
    int precision = f.precision < 0 ? 6 : f.precision;
    // 2^53: from there on a double is an integer of more digits than the
    // scaled path keeps.
    if (precision <= kMaxScaledPrecision && std::fabs(value) < 9007199254740992.0) {
        char* end = ScaledFixed(value, precision, digits);
        Write(f, digits, static_cast<std::size_t>(end - digits), out, size);
        return true;
    }
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    if (error != std::errc()) return false;
    Write(f, digits, static_cast<std::size_t>(end - digits), out, size);
    return true;
}

int FormatInCLocale(char* out, int size, const char* safe, double value) {
    // Made once, never freed: a locale object is thread-safe to share.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
    int written = std::snprintf(out, static_cast<std::size_t>(size), safe, value);
    if (c) uselocale(previous);
    return written;
}

bool FormatPlain(const PlainFormat& f, const char* value, char* out, int size) {
    std::size_t length = f.precision < 0 ? std::strlen(value)
                                         : strnlen(value, static_cast<std::size_t>(f.precision));
    Write(f, value, length, out, size);
    return true;
}

bool FormatPlainDecimal(const PlainFormat& f, const char* decimal, char* out, int size) {
    if ((f.conversion != 'f' && f.conversion != 'F') || std::fegetround() != FE_TONEAREST)
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = decimal;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* whole = p;
    while (digit(*p)) ++p;
    std::string_view units(whole, static_cast<std::size_t>(p - whole)), fraction;
    if (*p == '.') {
        const char* first = ++p;
        while (digit(*p)) ++p;
        fraction = std::string_view(first, static_cast<std::size_t>(p - first));
    }
    if (*p != '\0' || (units.empty() && fraction.empty())) return false;
    const std::size_t precision = f.precision < 0 ? 6 : static_cast<std::size_t>(f.precision);
    // Far past any line, and past the text's own bounds: snprintf's.
    if (precision > 512 || units.size() > 512) return false;
    // The digits kept, the units then precision fraction digits.
    std::string digits(units.empty() ? "0" : units);
    digits.append(fraction.substr(0, std::min(precision, fraction.size())));
    digits.append(precision - std::min(precision, fraction.size()), '0');
    if (fraction.size() > precision) {
        const char next = fraction[precision];
        const bool beyond =
            fraction.find_first_not_of('0', precision + 1) != std::string_view::npos;
        const bool odd = (digits.back() - '0') % 2 == 1;
        if (next > '5' || (next == '5' && (beyond || odd))) {
            std::size_t at = digits.size();
            while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
            if (at == 0)
                digits.insert(digits.begin(), '1');
            else
                ++digits[at - 1];
        }
    }
    const std::size_t unitDigits = digits.size() - precision;
    std::size_t lead = 0;
    while (lead + 1 < unitDigits && digits[lead] == '0') ++lead;
    std::string body(negative ? "-" : "");
    body.append(digits, lead, unitDigits - lead);
    if (precision > 0) {
        body += '.';
        body.append(digits, unitDigits, precision);
    }
    Write(f, body.data(), body.size(), out, size);
    return true;
}

}  // namespace kesta
