// Conversions between the data's UTF-8, the engine's GBK and the terminal's
// encoding, with iconv.
#ifndef KESTA_TOOLS_ENCODING_H
#define KESTA_TOOLS_ENCODING_H

#include <optional>
#include <string>

namespace kesta::tool {

// nullopt when the text is not UTF-8 or holds a character GBK lacks.
std::optional<std::string> Utf8ToGbk(const std::string& utf8);
// For messages: GBK (from the format file or the engine) in the locale's
// encoding; bytes that do not convert become '?'.
std::string GbkToLocale(const std::string& gbk);
// For messages: UTF-8 (our own texts) in the locale's encoding.
std::string Utf8ToLocale(const std::string& utf8);

}  // namespace kesta::tool

#endif
