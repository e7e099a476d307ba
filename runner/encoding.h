// SPDX-License-Identifier: Apache-2.0
// Conversions between the data's UTF-8, the engine's GBK and the terminal's
// encoding, with iconv.
#ifndef KESTA_RUNNER_ENCODING_H
#define KESTA_RUNNER_ENCODING_H

#include <cstddef>
#include <optional>
#include <string>

namespace kesta::runner {

// nullopt when the text is not UTF-8 or holds a character GBK lacks.
std::optional<std::string> Utf8ToGbk(const std::string& utf8);
// The same conversion appended to out: the platform's one pass over the
// bytes (kesta::AppendUtf8AsGbk).  False, with out as it was, when the text
// does not convert.
bool AppendUtf8AsGbk(const char* utf8, size_t size, std::string& out);
// Messages are put together in UTF-8 and converted once, where they are
// written.  Bytes that do not convert become '?'.
std::string GbkToUtf8(const std::string& gbk);
std::string GbkToLocale(const std::string& gbk);
std::string Utf8ToLocale(const std::string& utf8);

}  // namespace kesta::runner

#endif
