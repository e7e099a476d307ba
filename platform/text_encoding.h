// SPDX-License-Identifier: Apache-2.0
// Text from one encoding to another, with iconv: the one conversion that the
// engine, the platform's messages and the command share.
#ifndef KESTA_PLATFORM_TEXT_ENCODING_H
#define KESTA_PLATFORM_TEXT_ENCODING_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kesta {

// Strict: nullopt at the first character that does not convert (*failedAt
// its byte offset in text), or when iconv knows neither encoding.  Otherwise
// such a byte becomes '?' and the conversion goes on, and an encoding iconv
// lacks leaves the text as it is.
std::optional<std::string> ConvertText(const char* to, const char* from, std::string_view text,
                                       bool strict, std::size_t* failedAt = nullptr);

// The length of the UTF-8 character at text[0] (1 to 4), 0 when the bytes
// there are no well-formed UTF-8.
int Utf8CharLength(std::string_view text);
// Non-ASCII text that is well-formed UTF-8 throughout (GBK text almost never is).
bool LooksLikeUtf8(std::string_view bytes);

// UTF-8 text appended to out as GBK, as a strict ConvertText("GBK", "UTF-8")
// converts it, but in one pass over the bytes through a table of iconv's
// conversions made when the library is built: no call into iconv at all.  False, with out as it
// was, when the text is not UTF-8 or holds a character GBK lacks.
bool AppendUtf8AsGbk(std::string_view utf8, std::string& out);
// Text that iconv reads as GBK throughout: ASCII, and the characters of one
// byte and the pairs that it decodes.  Otherwise false, *badAt the offset of
// the first byte that is not.
bool IsGbk(std::string_view text, std::size_t* badAt = nullptr);

}  // namespace kesta

#endif
