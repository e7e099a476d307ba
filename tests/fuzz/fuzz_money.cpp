// SPDX-License-Identifier: Apache-2.0
// convertPrint on arbitrary doubles: never more than its 65 bytes, and for
// every amount in range words that read back as the amount rounded to
// cents.  Input: eight bytes are the double's bits; anything else is read
// as a decimal number.  The text also goes to kesta_money.h as decimal
// text, as a date and as a date format: whatever it holds, the results stay
// inside buffers of exactly the sizes the header gives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KESTA.h"
#include "kesta_money.h"
#include "fuzz_support.h"

using kesta::fuzz::Require;

namespace {

constexpr std::size_t kOut = 65;

// The words read back into cents, or -1 when they are no amount.  An
// independent reading: digit then unit, groups closed by 万 and 亿.
long long ReadBack(const std::string& words, bool* refund) {
    static const char* const digits[] = {"\xd2\xbc", "\xb7\xa1", "\xc8\xfe", "\xcb\xc1", "\xce\xe9",
                                         "\xc2\xbd", "\xc6\xe2", "\xb0\xc6", "\xbe\xc1"};
    std::size_t at = 0;
    auto take = [&](const char* gbk) {
        if (words.compare(at, 2, gbk) != 0) return false;
        at += 2;
        return true;
    };
    *refund = take("\xcd\xcb");  // 退
    long long yi = 0, wan = 0, group = 0, jiao = 0, fen = 0;
    int pending = 0;  // the digit before its unit
    for (;;) {
        if (at + 2 > words.size()) return -1;  // 整 missing
        int d = 0;
        for (int i = 0; i < 9 && !d; ++i)
            if (words.compare(at, 2, digits[i]) == 0) d = i + 1;
        if (d) {
            if (pending) return -1;
            pending = d;
            at += 2;
            continue;
        }
        if (take("\xc1\xe3")) {  // 零
            if (pending) return -1;
            continue;
        }
        if (take("\xca\xb0"))
            group += pending * 10LL;  // 拾
        else if (take("\xb0\xdb"))
            group += pending * 100LL;  // 佰
        else if (take("\xc7\xaa"))
            group += pending * 1000LL;  // 仟
        else if (take("\xcd\xf2")) {    // 万
            // Above 亿 the top 万 is a unit of its own: 壹万...亿.
            wan = (group + pending);
            group = 0;
        } else if (take("\xd2\xda")) {  // 亿
            yi = wan * 10000 + group + pending;
            wan = 0;
            group = 0;
        } else if (take("\xd4\xb2")) {  // 圆
            group += pending;
            pending = 0;
            long long yuan = yi * 100000000LL + wan * 10000 + group;
            yi = yuan;  // parked
            wan = group = 0;
            continue;
        } else if (take("\xbd\xc7"))
            jiao = pending;  // 角
        else if (take("\xb7\xd6"))
            fen = pending;            // 分
        else if (take("\xd5\xfb")) {  // 整
            if (pending || at != words.size()) return -1;
            return yi * 100 + jiao * 10 + fen;
        } else {
            return -1;
        }
        pending = 0;
    }
}

}  // namespace

// The functions of kesta_money.h on text: a result of Ok is terminated
// inside its buffer, anything else is the empty string; decimal text that
// is an amount reads back in the plain style, with 退 when it is negative.
static void Words(const std::string& text) {
    using namespace kesta;
    auto check = [](std::size_t size, auto call) {
        auto out = std::make_unique<char[]>(size);
        std::memset(out.get(), 'Z', size);
        WordsResult result = call(out.get(), size);
        Require(std::memchr(out.get(), '\0', size) != nullptr, "a result left unterminated");
        Require(result == WordsResult::Ok || out[0] == '\0', "a failure left a result");
        return std::make_pair(result, std::string(out.get()));
    };
    for (MoneyStyle style : {MoneyStyle::Plain, MoneyStyle::Cheque})
        for (WordsEncoding encoding : {WordsEncoding::Gbk, WordsEncoding::Utf8})
            check(kMoneyWordsSize, [&](char* out, std::size_t n) {
                return AmountWordsOfDecimal(text.c_str(), style, encoding, out, n);
            });
    auto [result, words] = check(kOut, [&](char* out, std::size_t n) {
        return AmountWordsOfDecimal(text.c_str(), MoneyStyle::Plain, WordsEncoding::Gbk, out, n);
    });
    if (result == WordsResult::Ok) {
        bool refund = false;
        Require(ReadBack(words, &refund) >= 0, "decimal text gave words that are no amount");
        Require(!refund || text[0] == '-', "退 for text that is not negative");
    }
    check(kDateWordsSize, [&](char* out, std::size_t n) {
        return DateCapitals(text.c_str(), WordsEncoding::Utf8, out, n);
    });
    check(64,
          [&](char* out, std::size_t n) { return FormatDate("2026-12-25", text.c_str(), out, n); });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double amount = 0;
    if (size == sizeof amount) {
        std::memcpy(&amount, data, sizeof amount);
    } else {
        std::string text(reinterpret_cast<const char*>(data), size);
        amount = std::strtod(text.c_str(), nullptr);
        Words(text);
    }
    // Exactly the 65 bytes the caller must give, so a byte more is caught.
    auto out = std::make_unique<char[]>(kOut);
    std::memset(out.get(), 'Z', kOut);
    convertPrint(amount, out.get());
    const void* zero = std::memchr(out.get(), '\0', kOut);
    Require(zero != nullptr, "convertPrint left its result unterminated");
    std::string words(out.get());

    char formatted[64];
    const double magnitude = std::fabs(amount);
    if (!(magnitude < 1e13)) return 0;  // outside the contract: any text within the bytes
    std::snprintf(formatted, sizeof formatted, "%.2f", magnitude);
    if (std::strlen(formatted) > 16) return 0;  // rounds up to 10^13
    long long cents = std::llround(std::strtod(formatted, nullptr) * 100);
    bool refund = false;
    long long read = ReadBack(words, &refund);
    if (read != cents || refund != (amount < 0)) {
        std::fprintf(stderr, "amount %.17g (%s): words read back as %lld, refund %d\n", amount,
                     formatted, read, refund);
        Require(false, "convertPrint wrote a wrong amount");
    }
    return 0;
}
