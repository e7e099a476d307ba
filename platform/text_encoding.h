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

}  // namespace kesta

#endif
