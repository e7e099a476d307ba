// SPDX-License-Identifier: Apache-2.0
// A plain amount read once for a number's format and a sum alike: the
// double and the millionths of the two readings it stands for, exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "runner/data.h"

namespace kesta::runner {
namespace {

// Every pairing of 1 to 12 whole digits with 0 to 6 decimals gets 400 random texts, leading zeros
// included, and the two separate readings serve as the reference.
TEST(PlainAmount, TheDoubleAndTheMillionthsOfBothReadings) {
    // The fixed seed draws the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261226);
    int read = 0;
    for (int whole = 1; whole <= 12; ++whole)
        for (int decimals = 0; decimals <= 6; ++decimals)
            for (int k = 0; k < 400; ++k) {
                std::string text = k % 3 == 0 ? "-" : "";
                for (int i = 0; i < whole; ++i) text += static_cast<char>('0' + random() % 10);
                if (decimals > 0) text += '.';
                for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + random() % 10);
                Micros micros = 0, exact = 0;
                double real = 0, parsed = 0;
                const bool plain = PlainAmount(text, &micros, &real);
                // Both references must accept the text even where PlainAmount declines it.
                ASSERT_TRUE(ParseDouble(text, &parsed)) << text;
                ASSERT_EQ(TextToMicros(text, &exact), Amount::Ok) << text;
                // Beyond 2^53 millionths the double of the millionths is not exact.
                const Micros units = exact < 0 ? -exact : exact;
                // Declining is checked as strictly as accepting: the magnitude alone decides,
                // whatever the sign.
                ASSERT_EQ(plain, units < (Micros{1} << 53)) << text;
                if (!plain) continue;
                ++read;
                // Bytes are compared because == would take -0.0 for 0.0.
                EXPECT_EQ(std::memcmp(&real, &parsed, sizeof real), 0)
                    << text << ": " << real << " against " << parsed;
                EXPECT_TRUE(micros == exact) << text;
            }
    // Up to 9 whole digits always stay below the limit, which alone gives 9 * 7 * 400 = 25200
    // reads.
    EXPECT_GT(read, 20000);
}

TEST(PlainAmount, OtherFormsAreLeftToTheirOwnReadings) {
    for (const char* text :
         {"", "-", "+1", " 1", "1 ", "1.", ".5", "1e3", "1.1234567", "1234567890123", "12a",
          "1,000.00", "--1", "0x10", "9007199254.740992"}) {
        Micros micros = 0;
        double real = 0;
        EXPECT_FALSE(PlainAmount(text, &micros, &real)) << '"' << text << '"';
    }
    // Starting at 1 shows that a zero is really written.
    Micros micros = 1;
    double real = 0;
    ASSERT_TRUE(PlainAmount("-0.00", &micros, &real));
    EXPECT_TRUE(std::signbit(real)) << "-0.00 prints as ParseDouble reads it";
    EXPECT_TRUE(micros == 0);
    // One millionth below the last refused text above: 2^53 - 1, the largest magnitude accepted.
    ASSERT_TRUE(PlainAmount("9007199254.740991", &micros, &real));
}

}  // namespace
}  // namespace kesta::runner
