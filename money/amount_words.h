// SPDX-License-Identifier: Apache-2.0
// The money words' characters and the one builder behind convertPrint and
// the functions of kesta_money.h.
#ifndef KESTA_MONEY_AMOUNT_WORDS_H
#define KESTA_MONEY_AMOUNT_WORDS_H

#include <cstdint>

#include "kesta_money.h"

namespace kesta {

// GBK, two bytes each.  kCapital[0] is empty: the digit 0 is never written
// as a numeral in an amount (a date writes it as kLing).
inline constexpr const char* kCapital[10] = {
    "",
    "\xd2\xbc" /* 壹 */,
    "\xb7\xa1" /* 贰 */,
    "\xc8\xfe" /* 叁 */,
    "\xcb\xc1" /* 肆 */,
    "\xce\xe9" /* 伍 */,
    "\xc2\xbd" /* 陆 */,
    "\xc6\xe2" /* 柒 */,
    "\xb0\xc6" /* 捌 */,
    "\xbe\xc1" /* 玖 */,
};
inline constexpr const char* kFen = "\xb7\xd6" /* 分 */;
inline constexpr const char* kJiao = "\xbd\xc7" /* 角 */;
inline constexpr const char* kYuan = "\xd4\xb2" /* 圆 */;
inline constexpr const char* kShi = "\xca\xb0" /* 拾 */;
inline constexpr const char* kBai = "\xb0\xdb" /* 佰 */;
inline constexpr const char* kQian = "\xc7\xaa" /* 仟 */;
inline constexpr const char* kWan = "\xcd\xf2" /* 万 */;
inline constexpr const char* kYi = "\xd2\xda" /* 亿 */;
inline constexpr const char* kLing = "\xc1\xe3" /* 零 */;
inline constexpr const char* kZheng = "\xd5\xfb" /* 整 */;
inline constexpr const char* kTui = "\xcd\xcb" /* 退 */;

// The words of cents (at most kMaxAmountCents) in style into out, which
// holds kAmountWordsSize bytes (convert_print.h); negative puts 退 in front.
void WriteAmountWords(std::uint64_t cents, bool negative, MoneyStyle style, char* out);

}  // namespace kesta

#endif
