// SPDX-License-Identifier: Apache-2.0
// The plain conversions formatted without printf against snprintf itself:
// generated formats, the values at the edges (ties of rounding, extremes of
// int and long, texts cut by a precision) and every buffer size that cuts.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "report/value_format.h"

namespace kesta::test {
namespace {

std::string Generate(std::mt19937& rng, const char* conversion) {
    static const std::vector<std::string> literals = {"",    "",         "x", "Page ",
                                                      " of", "\xb5\xda", "[", "  "};
    auto pick = [&rng](const auto& v) -> const auto& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    std::string f = pick(literals) + "%";
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) f += "-";
    int width = std::uniform_int_distribution<int>(-1, 25)(rng);
    if (width >= 0) f += std::to_string(width);
    int precision = std::uniform_int_distribution<int>(-2, 20)(rng);
    bool integer = conversion[std::strlen(conversion) - 1] == 'd' || conversion[0] == 'i';
    if (integer && std::uniform_int_distribution<int>(0, 4)(rng) != 0) precision = -1;
    if (precision == -2)
        f += ".";
    else if (precision >= 0)
        f += "." + std::to_string(precision);
    return f + conversion + pick(literals);
}

template <typename T>
void Compare(const std::string& format, char type, T value) {
    PlainFormat plain = SplitPlainFormat(format.c_str(), type);
    if (!plain.usable) return;
    for (int size : {1, 2, 3, 7, 12, 100, 10000}) {
        std::string expected(static_cast<std::size_t>(size) + 4, '\x5a');
        std::string actual = expected;
        std::snprintf(expected.data(), static_cast<std::size_t>(size), format.c_str(), value);
        bool taken;
        if constexpr (std::is_integral_v<T>)
            taken = FormatPlain(plain, static_cast<long long>(value), actual.data(), size);
        else
            taken = FormatPlain(plain, value, actual.data(), size);
        if (!taken) return;  // left to snprintf
        ASSERT_EQ(actual, expected) << "format \"" << format << "\", size " << size;
    }
}

TEST(ValueFormat, PlainConversionsWriteWhatSnprintfWrites) {
    std::mt19937 rng(31);
    const std::vector<long long> ints = {0, 1, -1, 7, -42, 9999, 100000, INT_MAX, INT_MIN};
    const std::vector<long> longs = {0, -5, LONG_MAX, LONG_MIN, 1234567890123L};
    std::vector<double> doubles = {0.0,        0.5,   1.5,       2.5,    0.125,   0.375,
                                   2.675,      1.005, 0.0049999, 0.005,  -0.005,  999.995,
                                   1e15 + 0.5, 1e39,  -1e39,     1e-300, DBL_MIN, 5e-324,
                                   123456.789, -7.25, 20986.5,   0.045,  1.0 / 3};
    std::uniform_real_distribution<double> spread(-1e7, 1e7);
    for (int i = 0; i < 200; ++i) doubles.push_back(std::round(spread(rng)) / 100);  // cents
    for (int i = 0; i < 200; ++i) doubles.push_back(spread(rng));
    const std::vector<std::string> texts = {"", "a", "ITEM-0000001", "\xb2\xe2\xca\xd4",
                                            std::string(300, 't')};
    for (int round = 0; round < 400; ++round) {
        std::string d = Generate(rng, "d"), i = Generate(rng, "i"), ld = Generate(rng, "ld");
        std::string f = Generate(rng, "f"), s = Generate(rng, "s");
        for (long long v : ints) {
            Compare(d, 'i', static_cast<int>(v));
            Compare(i, 'i', static_cast<int>(v));
        }
        for (long v : longs) Compare(ld, 'l', v);
        for (double v : doubles) Compare(f, 'd', v);
        for (const std::string& t : texts) Compare(s, 's', t.c_str());
    }
}

// The formats the fast path leaves to snprintf.
TEST(ValueFormat, FlagsAndConversionsBeyondThePlainOnesAreNotTaken) {
    for (const char* f :
         {"%05d", "%+d", "% d", "%#x", "%x", "%.3d", "%d%%", "%%d", "text", "%c", "%e", "%g"}) {
        EXPECT_FALSE(SplitPlainFormat(f, 'i').usable) << f;
        EXPECT_FALSE(SplitPlainFormat(f, 'd').usable) << f;
    }
    EXPECT_FALSE(SplitPlainFormat("%d", 'l').usable);  // a long has "%ld" by then
    EXPECT_TRUE(SplitPlainFormat("%-8ld", 'l').usable);
    PlainFormat f = SplitPlainFormat("%.2f", 'd');
    char out[16];
    EXPECT_FALSE(FormatPlain(f, std::nan(""), out, sizeof out));
    EXPECT_FALSE(FormatPlain(f, -0.0, out, sizeof out));
    EXPECT_FALSE(FormatPlain(f, HUGE_VAL, out, sizeof out));
}

}  // namespace
}  // namespace kesta::test
