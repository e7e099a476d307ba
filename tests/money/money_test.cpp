// SPDX-License-Identifier: Apache-2.0
// convertPrint: amounts in Chinese capital money words.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KESTA.h"
#include "money/convert_print.h"
#include "support/test_support.h"

namespace {

using kesta::test::Gbk;
using kesta::test::Utf8;

constexpr unsigned char kJunk = 0xAA;

// Exactly the 65 bytes a caller must provide, on the heap so that the
// sanitizer sees any byte written past them; filled with junk first so a
// missing terminator shows.
std::string Convert(double amount) {
    auto buffer = std::make_unique<char[]>(kesta::kAmountWordsSize);
    std::memset(buffer.get(), kJunk, kesta::kAmountWordsSize);
    convertPrint(amount, buffer.get());
    const void* end = std::memchr(buffer.get(), 0, kesta::kAmountWordsSize);
    if (end == nullptr) return "<no terminator within 65 bytes>";
    return std::string(buffer.get(), static_cast<const char*>(end) - buffer.get());
}

struct Case {
    double amount;
    const char* words;  // UTF-8
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    // The worked examples.
    {0.05, "伍分整"},
    {0.5, "伍角整"},
    {0, "整"},
    {10, "壹拾圆整"},
    {100.5, "壹佰圆伍角整"},
    {101.05, "壹佰零壹圆伍分整"},
    {1001, "壹仟零壹圆整"},
    {1010.1, "壹仟零壹拾圆壹角整"},
    {100000, "壹拾万圆整"},
    {100001, "壹拾万零壹圆整"},
    {10000001, "壹仟万零壹圆整"},
    {100010000, "壹亿零壹万圆整"},
    {123456789.12, "壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖圆壹角贰分整"},
    {1234567890123, "壹万贰仟叁佰肆拾伍亿陆仟柒佰捌拾玖万零壹佰贰拾叁圆整"},
    {-3, "退叁圆整"},

    // No 零 before the 角 or 分 digit, whatever zeros come before.
    {100.05, "壹佰圆伍分整"},
    {10.01, "壹拾圆壹分整"},
    {0.01, "壹分整"},
    {-0.05, "退伍分整"},
    // A run of zeros spanning 万 still gets one 零.
    {10001000, "壹仟万零壹仟圆整"},
    {1000100000000, "壹万零壹亿圆整"},
    {1010000000, "壹拾亿零壹仟万圆整"},

    // Rounded by the two-decimal formatting first, as "%.2f" rounds the
    // binary value: 0.125 is exact and ties to even, 2.675 and 1.005 lie
    // just below their halves, 0.995 too.
    {1.234, "壹圆贰角叁分整"},
    {0.125, "壹角贰分整"},
    {0.375, "叁角捌分整"},
    {2.675, "贰圆陆角柒分整"},
    {1.005, "壹圆整"},
    {0.995, "玖角玖分整"},
    {0.004, "整"},
    {1e-320, "整"},  // subnormal

    // Longest results: 62 bytes, 64 with 退.
    {9999999999999.99, "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分整"},
    {-9999999999999.99, "退玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分整"},

    // Open case: an empty group below 亿 writes no 万.
    {100000000, "壹亿圆整"},
    {100000001, "壹亿零壹圆整"},
    {100001000, "壹亿零壹仟圆整"},
    {1000000000, "壹拾亿圆整"},
    {1000000000000, "壹万亿圆整"},
    {1000000000001, "壹万亿零壹圆整"},
    {-200000000.5, "退贰亿圆伍角整"},

    // Open case: below 1 but rounded to 1.00 reads as 1 yuan.
    {0.999, "壹圆整"},
    {0.9951, "壹圆整"},
    {-0.999, "退壹圆整"},

    // A negative amount that rounds to zero still is negative.
    {-0.004, "退整"},
    // Open case: negative zero is zero.
    {-0.0, "整"},

    // Open cases: beyond 13 integer digits once rounded, and values that
    // are no amount, give an empty result rather than a wrong amount.
    {1e13, ""},
    {-1e13, ""},
    {9999999999999.996, ""},  // nearest double rounds up to 10^13
    {1e300, ""},
    {-std::numeric_limits<double>::max(), ""},
    {kNaN, ""},
    {-kNaN, ""},
    {kInf, ""},
    {-kInf, ""},
};

TEST(ConvertPrint, WritesEachAmountAsCapitalMoneyWords) {
    for (const Case& c : kCases) {
        std::string got = Convert(c.amount);
        char amount[40];
        std::snprintf(amount, sizeof amount, "%.17g", c.amount);
        EXPECT_EQ(got, Gbk(c.words)) << "amount " << amount << " gave \"" << Utf8(got)
                                     << "\", expected \"" << c.words << "\"";
    }
}

TEST(ConvertPrint, LongestResultsFillTheBufferExactly) {
    EXPECT_EQ(Convert(9999999999999.99).size(), 62u);
    EXPECT_EQ(Convert(-9999999999999.99).size(), 64u);
    // The largest double below 10^13 rounds to 10^13 and is refused.
    EXPECT_EQ(Convert(std::nextafter(1e13, 0.0)), "");
}

// Writes no more than 65 bytes for any amount at all, whatever its bits.
TEST(ConvertPrint, StaysInsideTheBufferForAnyDouble) {
    std::mt19937_64 random(9);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double amount;
        std::memcpy(&amount, &bits, sizeof amount);
        std::string got = Convert(amount);
        ASSERT_LE(got.size(), 64u) << bits;
        ASSERT_EQ(got.size() % 2, 0u) << "not whole GBK characters for bits " << bits;
    }
}

std::string PrintedCents(std::uint64_t cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, cents / 100, cents % 100);
    return text;
}

// The library's own rounding must agree with "%.2f" everywhere, ties and
// near-ties included.
TEST(AmountInCents, RoundsLikePrintfTwoDecimals) {
    std::vector<double> amounts;
    std::mt19937_64 random(5);
    for (int i = 0; i < 100000; ++i) {
        // Near-ties: k/200 is a half cent for odd k; also its neighbours.
        std::uint64_t k = random() % 2'000'000'000'000'000;
        double tie = static_cast<double>(k) / 200.0;
        amounts.push_back(tie);
        amounts.push_back(std::nextafter(tie, 0.0));
        amounts.push_back(std::nextafter(tie, 1e14));
        // Any magnitude from 10^-4 to 10^13.
        double exponent = std::uniform_real_distribution<double>(-4.0, 13.0)(random);
        amounts.push_back(std::pow(10.0, exponent));
    }
    for (double small : {0.125, 0.375, 0.625, 0.875, 0.005, 0.015, 0.045, 1.005, 2.675})
        amounts.push_back(small);

    int mismatches = 0;
    for (double amount : amounts) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.2f", amount);
        std::uint64_t cents = 0;
        bool inRange = kesta::AmountInCents(amount, cents);
        // In range exactly when printf shows at most 13 integer digits.
        bool printfInRange = std::strchr(expected, '.') - expected <= 13;
        EXPECT_EQ(inRange, printfInRange) << expected;
        if (inRange && PrintedCents(cents) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "%.2f of " << expected << " gave " << PrintedCents(cents);
        std::uint64_t negativeCents = 0;
        EXPECT_EQ(kesta::AmountInCents(-amount, negativeCents), inRange);
        EXPECT_EQ(negativeCents, cents) << "sign changed the rounding of " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

// No shared state: threads writing different buffers at once get the same
// words as one thread alone.
TEST(ConvertPrint, ConcurrentCallsDoNotInterfere) {
    std::vector<std::string> expected;
    for (const Case& c : kCases) expected.push_back(Convert(c.amount));

    constexpr int kThreads = 8;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 500; ++round) {
                // Each thread starts at another case, so different amounts
                // are converted at the same moment.
                for (std::size_t i = 0; i < std::size(kCases); ++i) {
                    std::size_t at = (i + t * 7) % std::size(kCases);
                    if (Convert(kCases[at].amount) != expected[at]) ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
