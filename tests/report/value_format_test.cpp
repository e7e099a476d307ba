// SPDX-License-Identifier: Apache-2.0
// The plain conversions formatted without printf against snprintf itself:
// generated formats, the values at the edges (ties of rounding, extremes of
// int and long, texts cut by a precision) and every buffer size that cuts.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cfenv>
#include <cmath>
#include <cstdint>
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

// The scaled path of "%.Nf" on the values it decides by its own arithmetic:
// exact ties (odd multiples of 2^-(N+1)) and their neighbours, cents and
// mills as reports hold them, the carry into a new digit, the edge at 2^53,
// subnormals and negatives that round to zero, and random bit patterns.
TEST(ValueFormat, FixedPrecisionsMatchGlibcOnMillionsOfValues) {
    std::mt19937_64 rng(32);
    auto uniform = [&rng](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const double two53 = 9007199254740992.0;
    std::vector<double> values = {
        0.5,         1.5,          2.5,      0.125,     0.375,      0.0625,
        9.995,       99.995,       999.9995, 0.995,     -0.001,     -0.004999,
        -0.5,        5e-324,       -5e-324,  1e-310,    DBL_MIN,    two53 - 1,
        two53 - 0.5, -(two53 - 1), two53,    two53 + 2, 1e15 + 0.5, 4503599627370495.5};
    // Where the scaled value leaves 64 bits at each precision (2^64 / 10^p),
    // the two ways of writing the digits meet.
    for (int p = 0; p <= 9; ++p) {
        double edge = std::ldexp(1.0, 64) / std::pow(10.0, p);
        for (int step = 0; step < 4; ++step, edge = std::nextafter(edge, 0.0))
            values.insert(values.end(), {edge, -edge, std::nextafter(edge, 1e300)});
    }
    for (int i = 0; i < 50000; ++i) {
        const int precision = static_cast<int>(uniform(0, 9));
        // An exact tie at that precision, in every binade it fits in.
        const std::int64_t odd = 2 * uniform(0, (std::int64_t{1} << uniform(1, 52)) - 1) + 1;
        const double tie = std::ldexp(static_cast<double>(odd), -(precision + 1));
        values.insert(values.end(),
                      {tie, -tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)});
        const std::int64_t cents = uniform(-100000000000, 100000000000);
        values.insert(values.end(),
                      {static_cast<double>(cents) / 100, static_cast<double>(cents) / 1000,
                       static_cast<double>(cents % 100000) / 1e5 + 0.0049999999});
        std::uint64_t bits = rng();
        // Exponents of 2^-80 to 2^60 mostly, where the path decides.
        bits =
            (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(uniform(943, 1083)) << 52);
        double random;
        std::memcpy(&random, &bits, sizeof random);
        values.push_back(random);
        std::uint64_t any = rng();
        std::memcpy(&random, &any, sizeof random);
        values.push_back(random);
    }
    std::size_t taken = 0, compared = 0;
    char expected[512], actual[512];
    for (const char* format :
         {"%.2f", "%.3f", "%14.2f", "%-12.3f", "%.0f", "%.1f", "%f", "%.9f", "%.4f"}) {
        const PlainFormat plain = SplitPlainFormat(format, 'd');
        ASSERT_TRUE(plain.usable) << format;
        for (double v : values) {
            ++compared;
            if (!FormatPlain(plain, v, actual, sizeof actual)) continue;
            ++taken;
            std::snprintf(expected, sizeof expected, format, v);
            ASSERT_STREQ(actual, expected) << format << " of " << std::hexfloat << v;
        }
    }
    EXPECT_GT(taken, compared / 2);
    // Another rounding mode is left to printf, or written as it writes it.
    const PlainFormat plain = SplitPlainFormat("%.2f", 'd');
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (double v : {0.125, 0.375, -0.125, 1.005, 2.675}) {
            if (!FormatPlain(plain, v, actual, sizeof actual)) continue;
            std::snprintf(expected, sizeof expected, "%.2f", v);
            EXPECT_STREQ(actual, expected) << "mode " << mode << ", " << v;
        }
    }
    std::fesetround(FE_TONEAREST);
}

std::string Decimal(const char* format, const char* text, bool* taken = nullptr) {
    char out[256];
    bool t = FormatPlainDecimal(SplitPlainFormat(format, 'd'), text, out, sizeof out);
    if (taken) *taken = t;
    return t ? out : "(not taken)";
}

TEST(ValueFormat, DecimalTextsAreRoundedOnceAsWritten) {
    struct {
        const char *format, *text, *expected;
    } cases[] = {
        {"%8.2f", "1305.10", " 1305.10"},
        {"%.2f", "2.675", "2.68"},  // the double of 2.675 lies below the tie: "2.67"
        {"%.2f", "2.665", "2.66"},  // an exact tie goes to the even digit, as printf's
        {"%.2f", "2.66500001", "2.67"},
        {"%.2f", "9.995", "10.00"},
        {"%.2f", "-0.004", "-0.00"},  // printf's sign of a negative that rounds to zero
        {"%.0f", ".5", "0"},
        {"%.0f", "+1.5", "2"},
        {"%f", "7", "7.000000"},
        {"%-6.1f|", "0012.34", "12.3  |"},
        {"%.2f", "11999999999999999.88", "11999999999999999.88"},  // past a double's digits
    };
    for (const auto& c : cases) EXPECT_EQ(Decimal(c.format, c.text), c.expected) << c.text;
    for (const char* text : {"", "-", ".", "1e5", "1.2.3", " 1", "0x10", "1,5", "inf"})
        EXPECT_EQ(Decimal("%.2f", text), "(not taken)") << text;
    EXPECT_EQ(Decimal("%e", "1.5"), "(not taken)");  // the double's, by snprintf
    EXPECT_EQ(Decimal("%8d", "1"), "(not taken)");

    // Where the double is the text's value exactly, snprintf's own bytes.
    std::mt19937 rng(26);
    for (int i = 0; i < 20000; ++i) {
        long long k = std::uniform_int_distribution<long long>(-(1LL << 40), 1LL << 40)(rng);
        double v = static_cast<double>(k) / 1024;
        char text[64], expected[256];
        std::snprintf(text, sizeof text, "%.10f", v);  // k / 1024 whole in 10 places
        const char* format = i % 3 == 0 ? "%12.2f" : i % 3 == 1 ? "%.0f" : "%-9.3f";
        std::snprintf(expected, sizeof expected, format, v);
        ASSERT_EQ(Decimal(format, text), expected) << text << " in " << format;
    }
}

}  // namespace
}  // namespace kesta::test
