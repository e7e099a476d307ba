// SPDX-License-Identifier: Apache-2.0
// An amount of money in Chinese capital money words, as on cheques.
#include "money/convert_print.h"

#include <cmath>
#include <cstring>

#include "KESTA.h"
#include "money/amount_words.h"

namespace kesta {

bool AmountInCents(double amount, std::uint64_t& cents) {
    cents = 0;
    double magnitude = std::fabs(amount);
    if (!(magnitude < 1e13)) return false;  // also not-a-number
    // magnitude = mantissa * 2^exponent exactly, mantissa below 2^53.
    int exponent = 0;
    double fraction = std::frexp(magnitude, &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    std::uint64_t scaled = mantissa * 100;  // below 2^60
    if (exponent >= 0) {
        // Whole numbers below 10^13 need exponent <= 0; kept for clarity.
        cents = scaled << exponent;
    } else if (exponent <= -64) {
        cents = 0;  // below 2^60 / 2^64 cents
    } else {
        int shift = -exponent;
        std::uint64_t quotient = scaled >> shift;
        std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
        cents = quotient;
    }
    // Just below 10^13 a value can still round up to 10^13.
    return cents <= kMaxAmountCents;
}

namespace {

// Appends two-byte GBK characters; never writes past kAmountWordsSize.
class Words {
public:
    explicit Words(char* out) : out(out) { out[0] = 0; }
    void Add(const char* gbk) {
        std::size_t n = std::strlen(gbk);
        if (length + n >= kAmountWordsSize) return;
        std::memcpy(out + length, gbk, n + 1);
        length += n;
    }

private:
    char* out;
    std::size_t length = 0;
};

// Unit after the integer digit of 10^power (power 0 to 12).
constexpr const char* kIntegerUnit[13] = {
    "", kShi, kBai, kQian, kWan, kShi, kBai, kQian, kYi, kShi, kBai, kQian, kWan,
};

}  // namespace

void WriteAmountWords(std::uint64_t cents, bool negative, MoneyStyle style, char* out) {
    Words words(out);
    bool cheque = style == MoneyStyle::Cheque;
    if (cheque && cents == 0) {
        // 整 follows 圆 only, so nothing is 零圆整, whatever its sign.
        words.Add(kLing);
        words.Add(kYuan);
        words.Add(kZheng);
        return;
    }
    if (negative) words.Add(kTui);

    std::uint64_t yuan = cents / 100;
    int digits[13] = {};  // digits[k] is the digit of 10^k
    int top = 0;          // power of the leading digit
    for (std::uint64_t rest = yuan; rest != 0; rest /= 10) digits[top++] = rest % 10;
    if (top > 0) --top;

    // 零 stands once for a run of skipped zeros, and only where a non-zero
    // digit of the yuan follows it.  The bills' rules read the number by its
    // groups of four, where zeros that only end a group are not read:
    // 107000 is 壹拾万柒仟, but 100001000 壹亿零壹仟.
    auto endsGroup = [&](int power) {
        if (power % 4 != 3) return false;
        for (int p = power + 1; p <= power + 4 && p < 13; ++p)
            if (digits[p] != 0) return true;
        return false;
    };
    bool zeroPending = false;
    for (int power = top; power >= 0; --power) {
        int digit = digits[power];
        if (digit == 0) {
            zeroPending = true;
        } else {
            if (zeroPending && !(cheque && endsGroup(power))) words.Add(kLing);
            words.Add(kCapital[digit]);
            zeroPending = false;
        }
        if (power == 8) {
            words.Add(kYi);
        } else if (power == 4) {
            // 万 closes its group even when its own digit is 0 (壹拾万), but an
            // empty group after 亿 is left out: 壹亿圆, not 壹亿万圆.
            bool emptyAfterYi =
                top >= 8 && digits[4] == 0 && digits[5] == 0 && digits[6] == 0 && digits[7] == 0;
            if (!emptyAfterYi) words.Add(kWan);
        } else if (digit != 0) {
            words.Add(kIntegerUnit[power]);
        }
    }
    // From the rounded yuan, so 0.999 (1.00) reads 壹圆, not a bare 壹.
    if (yuan != 0) words.Add(kYuan);

    int jiao = static_cast<int>(cents / 10 % 10);
    int fen = static_cast<int>(cents % 10);
    // The bills' rules: the zeros between the yuan and a 角 or 分 digit are
    // written, once, as 零 (1680.32: 捌拾圆零叁角; 100.05: 壹佰圆零伍分).
    if (cheque && yuan != 0 && (jiao != 0 || fen != 0) && (digits[0] == 0 || jiao == 0))
        words.Add(kLing);
    if (jiao != 0) {
        words.Add(kCapital[jiao]);
        words.Add(kJiao);
    }
    if (fen != 0) {
        words.Add(kCapital[fen]);
        words.Add(kFen);
    }
    if (!cheque || (jiao == 0 && fen == 0)) words.Add(kZheng);
}

}  // namespace kesta

void convertPrint(double amount, char* out) {
    using namespace kesta;
    std::uint64_t cents = 0;
    // Out of range or not a number: an empty result, never a wrong amount.
    if (!AmountInCents(amount, cents)) {
        out[0] = 0;
        return;
    }
    // Negative zero is not negative and comes out as plain zero.
    WriteAmountWords(cents, amount < 0.0, MoneyStyle::Plain, out);
}
