// SPDX-License-Identifier: Apache-2.0
/**
 * @file kesta_money.h
 * @brief Amounts of money and dates as cheques, bills and settlement forms
 * write them, and dates in a strftime-like format.
 *
 * Beside convertPrint (KESTA.h), whose words stay as they are, these
 * functions write the money words in either of two styles, from a double or
 * exactly from decimal text, in GBK or UTF-8, into a buffer of the caller's
 * size.  MoneyStyle::Cheque and DateCapitals follow the rules for filling in
 * Chinese bills and settlement forms (中国人民银行《支付结算办法》附件
 * 《正确填写票据和结算凭证的基本规定》).
 *
 * Every function writes a zero-terminated result into out and never more
 * than size bytes.  On any result but WordsResult::Ok, out holds the empty
 * string (when size is at least 1).  None keeps state, reads the locale or
 * the clock, so concurrent calls with different buffers do not interfere.
 */
#ifndef KESTA_MONEY_H
#define KESTA_MONEY_H

#include <cstddef>

#include "kesta_export.h"

namespace kesta {

/** The words an amount is written in. */
enum class MoneyStyle : int {
    /// convertPrint's words: 整 closes every result (陆角柒分整), no 零
    /// before the 角 or 分 digit (100.05: 壹佰圆伍分整), 0 is 整 alone.
    Plain,
    /// As the rules for bills and settlement forms write them: 整 after 圆
    /// only (1409.50: 壹仟肆佰零玖圆伍角); one 零 after 圆 for the zeros
    /// between the last non-zero yuan digit and the 角 or 分 digit that
    /// follows them (100.05: 壹佰圆零伍分, 1680.32: 壹仟陆佰捌拾圆零叁角贰分);
    /// the yuan read by groups of four, so zeros that only end a group are
    /// not read (107000.53: 壹拾万柒仟圆零伍角叁分, where Plain writes
    /// 壹拾万零柒仟); 0 is 零圆整, never with 退.
    Cheque,
};

/** The encoding of a result. */
enum class WordsEncoding : int {
    Gbk,   ///< GBK, like convertPrint and the format file
    Utf8,  ///< UTF-8
};

/** What a function of this header did. */
enum class WordsResult : int {
    Ok,           ///< out holds the result
    NotAnAmount,  ///< not a number, an infinity, or text that is no decimal amount
    OutOfRange,   ///< beyond 9,999,999,999,999.99 either way once rounded to cents
    NotADate,     ///< not YYYY-MM-DD, or no such day (2026-02-30, month 13, year 0000)
    BadFormat,    ///< the date format asks for a conversion FormatDate does not make
    NoRoom,       ///< the result and its terminating zero need more than size bytes
    Unsupported,  ///< a style or encoding this build does not know
};

/** Bytes that hold any amount's words with their zero, in either style and encoding. */
inline constexpr std::size_t kMoneyWordsSize = 97;

/** Bytes that hold any date in capitals with its zero, in either encoding. */
inline constexpr std::size_t kDateWordsSize = 40;

/**
 * Writes amount in money words of the given style.  The amount is rounded
 * to cents as printf's "%.2f" rounds it (to the nearest cent of its exact
 * binary value, ties to even), as convertPrint does; a negative amount gets
 * 退 in front.  In MoneyStyle::Plain the GBK result is convertPrint's, byte
 * for byte, for every amount in range.
 */
KESTA_API WordsResult AmountWords(double amount, MoneyStyle style, WordsEncoding encoding,
                                  char* out, std::size_t size);

/**
 * Writes the amount that decimal text spells, exactly, without going through
 * a double: "9999999999999.99" is that amount to the cent.  The text is an
 * optional sign ('-' or '+'), at least one digit, and optionally a point
 * with at least one digit after it; nothing else, no blanks, no exponent, no
 * thousands separators.  Digits beyond the second decimal are rounded as
 * AmountWords rounds, to the nearest cent and ties to even ("0.125" is
 * 0.12), so that text and double give the same words for the same value.
 * Text with a minus sign and a non-zero digit is negative.
 */
KESTA_API WordsResult AmountWordsOfDecimal(const char* decimal, MoneyStyle style,
                                           WordsEncoding encoding, char* out, std::size_t size);

/**
 * Writes a date, YYYY-MM-DD (years 0001 to 9999 of the Gregorian calendar),
 * in capitals as the rules for bills write the date of issue: the year digit
 * by digit; a leading 零 for a month of 1, 2 or 10 and for a day of 1 to 9,
 * 10, 20 or 30; the tens digit 壹 for 11 to 19.  2026-12-25 is
 * 贰零贰陆年壹拾贰月贰拾伍日, 2026-01-15 贰零贰陆年零壹月壹拾伍日, 2026-10-20
 * 贰零贰陆年零壹拾月零贰拾日.
 */
KESTA_API WordsResult DateCapitals(const char* date, WordsEncoding encoding, char* out,
                                   std::size_t size);

/**
 * Writes a date, YYYY-MM-DD as DateCapitals takes it, in format, as strftime
 * would but with these conversions only, none of which depends on the
 * locale:
 *
 * | Conversion | Writes                        | 2026-01-05 |
 * |------------|-------------------------------|------------|
 * | %Y         | the year, four digits         | 2026       |
 * | %y         | the year's last two digits    | 26         |
 * | %m         | the month, two digits         | 01         |
 * | %-m        | the month, no leading zero    | 1          |
 * | %d         | the day, two digits           | 05         |
 * | %-d        | the day, no leading zero      | 5          |
 * | %e         | the day, a blank for the zero | " 5"       |
 * | %%         | a percent sign                | %          |
 *
 * Any other conversion, and a '%' at the end, is WordsResult::BadFormat:
 * the format is never handed to strftime.  The format's other bytes are
 * copied as they are, so the result is in the format's encoding (GBK and
 * UTF-8 both work, neither has a '%' inside a character): "%Y年%-m月%-d日"
 * gives 2026年1月5日.
 */
KESTA_API WordsResult FormatDate(const char* date, const char* format, char* out, std::size_t size);

}  // namespace kesta

#endif
