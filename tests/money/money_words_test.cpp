// SPDX-License-Identifier: Apache-2.0
// kesta_money.h: the bills' money words and dates, exact decimal amounts,
// bounded buffers, GBK and UTF-8.
#include "kesta_money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "KESTA.h"
#include "support/test_support.h"

namespace {

using kesta::AmountWords;
using kesta::AmountWordsOfDecimal;
using kesta::DateCapitals;
using kesta::FormatDate;
using kesta::MoneyStyle;
using kesta::WordsEncoding;
using kesta::WordsResult;
using kesta::test::Gbk;
using kesta::test::Utf8;

// A result and what it says, from a heap buffer of exactly size bytes filled
// with junk, so that the sanitizer sees a byte written past it and a missing
// terminator shows.
struct Got {
    WordsResult result;
    std::string text;
};

template <class Call>
Got Run(std::size_t size, Call call) {
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), 0xAA, size);
    WordsResult result = call(buffer.get(), size);
    const void* end = std::memchr(buffer.get(), 0, size);
    if (end == nullptr) return {result, "<no terminator>"};
    return {result, std::string(buffer.get(), static_cast<const char*>(end) - buffer.get())};
}

Got Decimal(const char* text, MoneyStyle style, WordsEncoding encoding = WordsEncoding::Gbk,
            std::size_t size = kesta::kMoneyWordsSize) {
    return Run(size, [&](char* out, std::size_t n) {
        return AmountWordsOfDecimal(text, style, encoding, out, n);
    });
}

Got Double(double amount, MoneyStyle style, WordsEncoding encoding = WordsEncoding::Gbk,
           std::size_t size = kesta::kMoneyWordsSize) {
    return Run(size, [&](char* out, std::size_t n) {
        return AmountWords(amount, style, encoding, out, n);
    });
}

struct ChequeCase {
    const char* amount;
    const char* words;  // UTF-8
};

const ChequeCase kChequeCases[] = {
    // The rules' own examples.
    {"1409.50", "壹仟肆佰零玖圆伍角"},
    {"6007.14", "陆仟零柒圆壹角肆分"},
    {"16409.02", "壹万陆仟肆佰零玖圆零贰分"},
    {"325.04", "叁佰贰拾伍圆零肆分"},
    {"1680.32", "壹仟陆佰捌拾圆零叁角贰分"},
    {"107000.53", "壹拾万柒仟圆零伍角叁分"},
    // 整 after 圆 only.
    {"100.00", "壹佰圆整"},
    {"1000000", "壹佰万圆整"},
    {"1.20", "壹圆贰角"},
    {"0.50", "伍角"},
    {"0.05", "伍分"},  // no 圆, no 零 before the first digit
    {"0.55", "伍角伍分"},
    // One 零 for the zeros between the yuan and the 角 or 分 digit.
    {"100.05", "壹佰圆零伍分"},
    {"10.10", "壹拾圆零壹角"},
    {"10.01", "壹拾圆零壹分"},
    {"1001.50", "壹仟零壹圆伍角"},
    {"100000000.05", "壹亿圆零伍分"},
    {"100010000.10", "壹亿零壹万圆零壹角"},
    // Zeros that only end a group of four are not read (107000.53 above),
    // those of a whole group or at a group's head are.
    {"10001000", "壹仟万壹仟圆整"},
    {"1010000000", "壹拾亿壹仟万圆整"},
    {"100001000", "壹亿零壹仟圆整"},
    {"100100", "壹拾万零壹佰圆整"},
    {"1000100000000", "壹万零壹亿圆整"},
    // Zero is 零圆整, never a refund.
    {"0", "零圆整"},
    {"-0.00", "零圆整"},
    {"-0.004", "零圆整"},
    {"-3.05", "退叁圆零伍分"},
    {"9999999999999.99", "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分"},
    {"-9999999999990.09", "退玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾圆零玖分"},
};

TEST(ChequeWords, WriteAmountsAsTheBillsRulesDo) {
    for (const ChequeCase& c : kChequeCases) {
        Got text = Decimal(c.amount, MoneyStyle::Cheque);
        EXPECT_EQ(text.result, WordsResult::Ok) << c.amount;
        EXPECT_EQ(text.text, Gbk(c.words)) << c.amount << " gave " << Utf8(text.text);
        // A double of the same value gives the same words.
        Got number = Double(std::strtod(c.amount, nullptr), MoneyStyle::Cheque);
        EXPECT_EQ(number.text, Gbk(c.words)) << c.amount << " as a double";
        Got utf8 = Decimal(c.amount, MoneyStyle::Cheque, WordsEncoding::Utf8);
        EXPECT_EQ(utf8.result, WordsResult::Ok) << c.amount;
        EXPECT_EQ(utf8.text, c.words) << c.amount << " in UTF-8";
    }
}

// Decimal text and doubles meet in one rounding, and the plain style is
// convertPrint's words byte for byte.
TEST(AmountWords, PlainStyleIsConvertPrintForDoublesAndTheirDecimalText) {
    std::mt19937_64 random(29);
    for (int i = 0; i < 20000; ++i) {
        double amount = std::uniform_real_distribution<double>(-1e13, 1e13)(random) /
                        std::pow(10.0, static_cast<double>(random() % 14));
        if (i % 3 == 0) amount = std::nearbyint(amount);  // whole yuan: 圆整, zeros
        char expected[65];
        convertPrint(amount, expected);
        if (expected[0] == '\0') continue;
        Got number = Double(amount, MoneyStyle::Plain);
        ASSERT_EQ(number.text, expected) << amount;
        // "%.2f" is the amount convertPrint writes; -0.00 is not negative.
        char text[40];
        std::snprintf(text, sizeof text, "%.2f", amount);
        if (std::strcmp(text, "-0.00") == 0) continue;
        Got decimal = Decimal(text, MoneyStyle::Plain);
        ASSERT_EQ(decimal.text, expected) << text;
        ASSERT_EQ(Decimal(text, MoneyStyle::Cheque).text, Double(amount, MoneyStyle::Cheque).text)
            << text;
    }
    // Those that convertPrint leaves empty.
    EXPECT_EQ(Double(1e13, MoneyStyle::Plain).result, WordsResult::OutOfRange);
    EXPECT_EQ(Double(-1e300, MoneyStyle::Cheque).result, WordsResult::OutOfRange);
    EXPECT_EQ(Double(std::nan(""), MoneyStyle::Plain).result, WordsResult::NotAnAmount);
    EXPECT_EQ(Double(-HUGE_VAL, MoneyStyle::Cheque).result, WordsResult::NotAnAmount);
}

TEST(AmountWordsOfDecimal, IsExactAndRoundsTiesToEven) {
    struct Case {
        const char* text;
        const char* plain;  // UTF-8
    };
    const Case cases[] = {
        // Beyond what a double holds exactly at this size.
        {"9999999999999.99", "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分整"},
        {"9999999999999.994999", "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分整"},
        {"4503599627370.495", "肆万伍仟零叁拾伍亿玖仟玖佰陆拾贰万柒仟叁佰柒拾圆伍角整"},
        // The exact half goes to the even cent; anything past it goes up.
        {"2.675", "贰圆陆角捌分整"},
        {"0.125", "壹角贰分整"},
        {"0.1250000000000000000001", "壹角叁分整"},
        {"0.135", "壹角肆分整"},
        {"0.995", "壹圆整"},
        {"0.0049", "整"},
        {"-0.004", "退整"},  // negative, as convertPrint(-0.004) is
        {"-0", "整"},
        {"+12", "壹拾贰圆整"},
        {"0000000000000000001.5", "壹圆伍角整"},
    };
    for (const Case& c : cases) {
        Got got = Decimal(c.text, MoneyStyle::Plain);
        EXPECT_EQ(got.result, WordsResult::Ok) << c.text;
        EXPECT_EQ(got.text, Gbk(c.plain)) << c.text << " gave " << Utf8(got.text);
    }
}

TEST(AmountWordsOfDecimal, RefusesWhatIsNoAmountAndWhatIsBeyondTheWords) {
    struct Case {
        const char* text;
        WordsResult result;
    };
    const Case cases[] = {
        {nullptr, WordsResult::NotAnAmount},
        {"", WordsResult::NotAnAmount},
        {"-", WordsResult::NotAnAmount},
        {".5", WordsResult::NotAnAmount},
        {"5.", WordsResult::NotAnAmount},
        {"1e3", WordsResult::NotAnAmount},
        {" 1", WordsResult::NotAnAmount},
        {"1 ", WordsResult::NotAnAmount},
        {"1,000.00", WordsResult::NotAnAmount},
        {"0x10", WordsResult::NotAnAmount},
        {"--1", WordsResult::NotAnAmount},
        {"1.2.3", WordsResult::NotAnAmount},
        {"inf", WordsResult::NotAnAmount},
        {"\xa3\xb1", WordsResult::NotAnAmount},  // a full-width 1 in GBK
        {"12345678901234x", WordsResult::NotAnAmount},
        {"10000000000000", WordsResult::OutOfRange},
        {"-10000000000000.00", WordsResult::OutOfRange},
        {"9999999999999.995", WordsResult::OutOfRange},  // rounds to 10^13
        {"123456789012345678901234567890", WordsResult::OutOfRange},
    };
    for (const Case& c : cases) {
        Got got = Decimal(c.text, MoneyStyle::Cheque);
        EXPECT_EQ(got.result, c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(got.text, "") << (c.text ? c.text : "null");
    }
    EXPECT_EQ(Decimal("1", static_cast<MoneyStyle>(7)).result, WordsResult::Unsupported);
    EXPECT_EQ(Decimal("1", MoneyStyle::Plain, static_cast<WordsEncoding>(7)).result,
              WordsResult::Unsupported);
}

// The constants hold the longest results; one byte less is refused whole.
TEST(AmountWords, FitTheCallersBufferOrWriteNothing) {
    const char* longest = "-9999999999999.99";
    Got utf8 = Decimal(longest, MoneyStyle::Plain, WordsEncoding::Utf8);
    ASSERT_EQ(utf8.result, WordsResult::Ok);
    EXPECT_EQ(utf8.text.size() + 1, kesta::kMoneyWordsSize);
    Got tight = Decimal(longest, MoneyStyle::Plain, WordsEncoding::Utf8, utf8.text.size());
    EXPECT_EQ(tight.result, WordsResult::NoRoom);
    EXPECT_EQ(tight.text, "");

    Got gbk = Decimal(longest, MoneyStyle::Cheque, WordsEncoding::Gbk, 63);
    EXPECT_EQ(gbk.result, WordsResult::Ok);  // 退 and 30 characters
    EXPECT_EQ(Decimal(longest, MoneyStyle::Cheque, WordsEncoding::Gbk, 62).result,
              WordsResult::NoRoom);

    EXPECT_EQ(AmountWordsOfDecimal("1", MoneyStyle::Plain, WordsEncoding::Gbk, nullptr, 0),
              WordsResult::NoRoom);
    char untouched = 'x';
    EXPECT_EQ(AmountWords(1, MoneyStyle::Plain, WordsEncoding::Gbk, &untouched, 0),
              WordsResult::NoRoom);
    EXPECT_EQ(untouched, 'x');
}

Got Capitals(const char* date, WordsEncoding encoding = WordsEncoding::Gbk,
             std::size_t size = kesta::kDateWordsSize) {
    return Run(size,
               [&](char* out, std::size_t n) { return DateCapitals(date, encoding, out, n); });
}

TEST(DateCapitals, WritesTheDateOfIssueAsTheBillsRulesDo) {
    struct Case {
        const char* date;
        const char* words;  // UTF-8
    };
    const Case cases[] = {
        {"2026-12-25", "贰零贰陆年壹拾贰月贰拾伍日"},
        {"2026-01-15", "贰零贰陆年零壹月壹拾伍日"},
        {"2026-10-20", "贰零贰陆年零壹拾月零贰拾日"},
        // 零 before the months 1, 2, 10 and the days 1-9, 10, 20, 30.
        {"2026-02-01", "贰零贰陆年零贰月零壹日"},
        {"2026-03-10", "贰零贰陆年叁月零壹拾日"},
        {"2026-09-30", "贰零贰陆年玖月零叁拾日"},
        {"2026-11-11", "贰零贰陆年壹拾壹月壹拾壹日"},
        {"2026-07-21", "贰零贰陆年柒月贰拾壹日"},
        {"2026-05-31", "贰零贰陆年伍月叁拾壹日"},
        {"2000-02-29", "贰零零零年零贰月贰拾玖日"},
        {"0001-01-01", "零零零壹年零壹月零壹日"},
    };
    for (const Case& c : cases) {
        Got got = Capitals(c.date);
        EXPECT_EQ(got.result, WordsResult::Ok) << c.date;
        EXPECT_EQ(got.text, Gbk(c.words)) << c.date << " gave " << Utf8(got.text);
        EXPECT_EQ(Capitals(c.date, WordsEncoding::Utf8).text, c.words) << c.date;
    }
    // The longest date fills kDateWordsSize in UTF-8.
    Got longest = Capitals("2026-10-29", WordsEncoding::Utf8);
    EXPECT_EQ(longest.text.size() + 1, kesta::kDateWordsSize);
    EXPECT_EQ(Capitals("2026-10-29", WordsEncoding::Utf8, longest.text.size()).result,
              WordsResult::NoRoom);
}

const char* const kNotDates[] = {
    "2026-02-30", "2026-02-29", "1900-02-29", "2026-04-31", "2026-13-01",  "2026-00-10",
    "2026-01-00", "0000-01-01", "2026-1-5",   "2026/01/05", "2026-01-05x", " 2026-01-05",
    "20260105",   "",           "2026-0a-05", "+026-01-05",
};

TEST(DateCapitals, RefusesWhatIsNoDay) {
    for (const char* date : kNotDates) {
        Got got = Capitals(date);
        EXPECT_EQ(got.result, WordsResult::NotADate) << date;
        EXPECT_EQ(got.text, "") << date;
    }
    EXPECT_EQ(Capitals(nullptr).result, WordsResult::NotADate);
    EXPECT_EQ(Capitals("2024-02-29").result, WordsResult::Ok);
}

Got Format(const char* date, const char* format, std::size_t size = 64) {
    return Run(size, [&](char* out, std::size_t n) { return FormatDate(date, format, out, n); });
}

TEST(FormatDate, WritesTheSafeConversionsAndCopiesTheRest) {
    struct Case {
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {"%Y年%m月%d日", "2026年01月05日"}, {"%Y年%-m月%-d日", "2026年1月5日"},
        {"%y/%m/%e", "26/01/ 5"},           {"%d.%m.%Y", "05.01.2026"},
        {"100%% %Y", "100% 2026"},          {"", ""},
    };
    for (const Case& c : cases) {
        Got got = Format("2026-01-05", c.format);
        EXPECT_EQ(got.result, WordsResult::Ok) << c.format;
        EXPECT_EQ(got.text, c.text) << c.format;
    }
    // A GBK format gives GBK.
    EXPECT_EQ(Format("2026-12-25", Gbk("%Y年%m月%d日").c_str()).text, Gbk("2026年12月25日"));
    EXPECT_EQ(Format("0009-12-25", "%Y %y").text, "0009 09");
}

TEST(FormatDate, RefusesOtherConversionsBadDatesAndShortBuffers) {
    // What strftime would take from the locale, the clock or the caller's
    // stack, and what is no conversion at all.
    for (const char* format :
         {"%A", "%c", "%s", "%n", "%H", "%5d", "%-Y", "%Ey", "%Od", "%", "%Y%", "%-", "%m%-"}) {
        Got got = Format("2026-12-25", format);
        EXPECT_EQ(got.result, WordsResult::BadFormat) << format;
        EXPECT_EQ(got.text, "") << format;
    }
    EXPECT_EQ(Format("2026-12-25", nullptr).result, WordsResult::BadFormat);
    for (const char* date : kNotDates)
        EXPECT_EQ(Format(date, "%Y").result, WordsResult::NotADate) << date;

    EXPECT_EQ(Format("2026-12-25", "%Y-%m-%d", 11).text, "2026-12-25");
    Got tight = Format("2026-12-25", "%Y-%m-%d", 10);
    EXPECT_EQ(tight.result, WordsResult::NoRoom);
    EXPECT_EQ(tight.text, "");
    std::string wide(5000, 'x');
    EXPECT_EQ(Format("2026-12-25", wide.c_str()).result, WordsResult::NoRoom);
}

}  // namespace
