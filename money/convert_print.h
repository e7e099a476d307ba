// SPDX-License-Identifier: Apache-2.0
// Internals of convertPrint, visible to the tests.
#ifndef KESTA_MONEY_CONVERT_PRINT_H
#define KESTA_MONEY_CONVERT_PRINT_H

#include <cstdint>

namespace kesta {

// Longest result: 13 integer digits with all their units, 圆, 角, 分, 整
// (62 bytes) and 退; plus the terminating zero.
inline constexpr int kAmountWordsSize = 65;

// Cents up to 9,999,999,999,999.99.
inline constexpr std::uint64_t kMaxAmountCents = 999'999'999'999'999;

// |amount| rounded to whole cents exactly as "%.2f" prints it (nearest,
// ties to even, from the exact binary value), without the C library's
// locale.  False for not-a-number, infinities and amounts beyond
// kMaxAmountCents after rounding.
bool AmountInCents(double amount, std::uint64_t& cents);

}  // namespace kesta

#endif
