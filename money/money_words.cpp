// SPDX-License-Identifier: Apache-2.0
// Amounts and dates as bills write them, into a buffer of the caller's size.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kesta_money.h"
#include "money/amount_words.h"
#include "money/convert_print.h"
#include "platform/text_encoding.h"

namespace kesta {

namespace {

// Writes amounts and dates in words, or dates in a given format, into the caller's buffer. Amounts
// come in through AmountInCents from a double or DecimalCents from text, and meet in Words as
// whole cents plus a sign, where WriteAmountWords builds the GBK. Dates pass ParseDate first and
// are put together in a std::string. Finished text leaves through Deliver, which converts it and
// checks the room; a failure found earlier leaves through Fail, which empties the buffer.
constexpr const char* kNian = "\xc4\xea" /* 年 */;
constexpr const char* kYue = "\xd4\xc2" /* 月 */;
constexpr const char* kRi = "\xc8\xd5" /* 日 */;

WordsResult Fail(WordsResult why, char* out, std::size_t size) {
    if (out != nullptr && size > 0) out[0] = 0;
    return why;
}

// Copies text (GBK) into out in the encoding asked for, whole or not at all.
WordsResult Deliver(std::string_view gbk, WordsEncoding encoding, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return WordsResult::NoRoom;
    // Declared outside the branch because gbk is pointed at its bytes below and still reads them
    // in the memcpy.
    std::optional<std::string> converted;
    if (encoding == WordsEncoding::Utf8) {
        converted = ConvertText("UTF-8", "GBK", gbk, true);
        if (!converted) return Fail(WordsResult::Unsupported, out, size);
        gbk = *converted;
    } else if (encoding != WordsEncoding::Gbk) {
        return Fail(WordsResult::Unsupported, out, size);
    }
    // Measured after conversion, with >= to keep a byte for the zero: 零圆整 is 6 bytes in GBK and 9
    // in UTF-8, so it needs a size of 7 or 10.
    if (gbk.size() >= size) return Fail(WordsResult::NoRoom, out, size);
    std::memcpy(out, gbk.data(), gbk.size());
    out[gbk.size()] = 0;
    return WordsResult::Ok;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text to whole cents, rounded to the nearest and ties to even.
WordsResult DecimalCents(const char* text, std::uint64_t& cents, bool& negative) {
    if (text == nullptr) return WordsResult::NotAnAmount;
    const char* p = text;
    bool minus = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* integer = p;
    while (IsDigit(*p)) ++p;
    const char* integerEnd = p;
    const char* fraction = p;
    const char* fractionEnd = p;
    if (*p == '.') {
        fraction = ++p;
        while (IsDigit(*p)) ++p;
        fractionEnd = p;
        if (fraction == fractionEnd) return WordsResult::NotAnAmount;
    }
    // Catches "", "-" and ".5", which have no digit before the point, and anything left over, such
    // as the blank in "5 ".
    if (integer == integerEnd || *p != 0) return WordsResult::NotAnAmount;

    while (integer + 1 < integerEnd && *integer == '0') ++integer;
    // 13 integer digits at most: the words have units up to 10^12.
    if (integerEnd - integer > 13) return WordsResult::OutOfRange;
    std::uint64_t value = 0;
    for (const char* d = integer; d < integerEnd; ++d) value = value * 10 + (*d - '0');
    bool nonZero = value != 0;
    for (int k = 0; k < 2; ++k) {
        int digit = fraction + k < fractionEnd ? fraction[k] - '0' : 0;
        value = value * 10 + digit;
        nonZero = nonZero || digit != 0;
    }
    // What lies beyond the cent, against half a cent.
    if (fraction + 2 < fractionEnd) {
        // "0.125" is a tie on 12, which is even and stays; "0.135" is a tie on 13 and becomes 14;
        // "0.1250001" has a rest and becomes 13.
        int first = fraction[2] - '0';
        bool rest = false;
        for (const char* d = fraction + 3; d < fractionEnd; ++d) rest = rest || *d != '0';
        nonZero = nonZero || first != 0 || rest;
        bool tie = first == 5 && !rest;
        if (first > 5 || (first == 5 && rest) || (tie && value % 2 == 1)) ++value;
    }
    // Checked after rounding, since 9999999999999.995 passes the digit count but rounds up to
    // 10^15 cents.
    if (value > kMaxAmountCents) return WordsResult::OutOfRange;
    cents = value;
    // A value rounded away still keeps its sign, so "-0.001" is negative with 0 cents, as the
    // double -0.001 is, while "-0.00" is not.
    negative = minus && nonZero;
    return WordsResult::Ok;
}

WordsResult Words(std::uint64_t cents, bool negative, MoneyStyle style, WordsEncoding encoding,
                  char* out, std::size_t size) {
    // Needed before the builder, which writes anything that is not Cheque as Plain.
    if (style != MoneyStyle::Plain && style != MoneyStyle::Cheque)
        return Fail(WordsResult::Unsupported, out, size);
    char gbk[kAmountWordsSize];
    WriteAmountWords(cents, negative, style, gbk);
    return Deliver(gbk, encoding, out, size);
}

struct Date {
    int year, month, day;
};

// YYYY-MM-DD exactly, a day of the Gregorian calendar in years 1 to 9999.
std::optional<Date> ParseDate(const char* text) {
    // The length is settled first, so that the fixed positions read below lie inside the text.
    if (text == nullptr || std::strlen(text) != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(text[i])) return std::nullopt;
    auto number = [&](int at, int digits) {
        int n = 0;
        for (int i = at; i < at + digits; ++i) n = n * 10 + (text[i] - '0');
        return n;
    };
    Date d{number(0, 4), number(5, 2), number(8, 2)};
    // The month has to be in range before it indexes kDays; four digits already keep the year to
    // 9999.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    int days = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    if (d.day > days) return std::nullopt;
    return d;
}

// 1 to 31 in capitals: 伍, 壹拾, 壹拾伍, 贰拾.
void AppendCapitalNumber(std::string& out, int n) {
    if (n >= 10) {
        out += kCapital[n / 10];
        out += kShi;
    }
    // Adds nothing for 10, 20 and 30, as kCapital[0] is empty: 20 ends as 贰拾.
    out += kCapital[n % 10];
}

// Collects the digits last first, pads to width, then writes them backwards: 5 with width 2 and
// '0' gives 05. The do loop runs once even for 0, so the year 2000 taken modulo 100 gives 00.
void AppendNumber(std::string& out, int n, int width, char pad) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0 && count < 8);
    for (int i = count; i < width; ++i) out += pad;
    while (count > 0) out += digits[--count];
}

}  // namespace

WordsResult AmountWords(double amount, MoneyStyle style, WordsEncoding encoding, char* out,
                        std::size_t size) {
    std::uint64_t cents = 0;
    // AmountInCents gives the same false for every refusal, so isfinite tells too large from no
    // number.
    if (!AmountInCents(amount, cents))
        return Fail(std::isfinite(amount) ? WordsResult::OutOfRange : WordsResult::NotAnAmount, out,
                    size);
    // Negative zero is not negative, as in convertPrint.
    return Words(cents, amount < 0.0, style, encoding, out, size);
}

WordsResult AmountWordsOfDecimal(const char* decimal, MoneyStyle style, WordsEncoding encoding,
                                 char* out, std::size_t size) {
    std::uint64_t cents = 0;
    bool negative = false;
    WordsResult parsed = DecimalCents(decimal, cents, negative);
    if (parsed != WordsResult::Ok) return Fail(parsed, out, size);
    return Words(cents, negative, style, encoding, out, size);
}

WordsResult DateCapitals(const char* date, WordsEncoding encoding, char* out, std::size_t size) {
    std::optional<Date> d = ParseDate(date);
    if (!d) return Fail(WordsResult::NotADate, out, size);
    std::string gbk;
    for (int i = 0; i < 4; ++i) {
        int digit = date[i] - '0';
        gbk += digit == 0 ? kLing : kCapital[digit];
    }
    gbk += kNian;
    // A leading 零 where a later stroke could add a digit in front.
    if (d->month <= 2 || d->month == 10) gbk += kLing;
    AppendCapitalNumber(gbk, d->month);
    gbk += kYue;
    // Day 5 gives 零伍, 20 gives 零贰拾, and 15 gives 壹拾伍 with no 零.
    if (d->day < 10 || d->day % 10 == 0) gbk += kLing;
    AppendCapitalNumber(gbk, d->day);
    gbk += kRi;
    return Deliver(gbk, encoding, out, size);
}

WordsResult FormatDate(const char* date, const char* format, char* out, std::size_t size) {
    std::optional<Date> d = ParseDate(date);
    if (!d) return Fail(WordsResult::NotADate, out, size);
    if (format == nullptr) return Fail(WordsResult::BadFormat, out, size);
    std::string text;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        ++p;
        bool unpadded = *p == '-';
        if (unpadded) ++p;
        // Bit 0x100 marks a '-' after the percent sign, so %-d and %d are separate cases and %-Y
        // matches none. A zero after '%' or '%-' falls to default as well, whose return keeps the
        // loop from stepping past the end of the format.
        switch (unpadded ? *p | 0x100 : *p) {
        case 'Y': AppendNumber(text, d->year, 4, '0'); break;
        case 'y': AppendNumber(text, d->year % 100, 2, '0'); break;
        case 'm': AppendNumber(text, d->month, 2, '0'); break;
        case 'd': AppendNumber(text, d->day, 2, '0'); break;
        case 'e': AppendNumber(text, d->day, 2, ' '); break;
        case '%': text += '%'; break;
        case 'm' | 0x100: AppendNumber(text, d->month, 1, '0'); break;
        case 'd' | 0x100: AppendNumber(text, d->day, 1, '0'); break;
        default: return Fail(WordsResult::BadFormat, out, size);  // also a '%' at the end
        }
    }
    // Gbk here only means no conversion: the bytes go out in whatever encoding the format has.
    return Deliver(text, WordsEncoding::Gbk, out, size);
}

}  // namespace kesta
