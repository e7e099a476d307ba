// SPDX-License-Identifier: Apache-2.0
#include "report/client_text.h"

#include <string_view>

#include "platform/text_encoding.h"

namespace kesta {

const char* ClientTextAsGbk(const char* text, std::string& scratch) {
    if (!text) return "";
    const std::string_view utf8(text);
    std::size_t ascii = 0;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
    if (ascii == utf8.size()) return text;
    scratch.clear();
    if (AppendUtf8AsGbk(utf8, scratch)) return scratch.c_str();
    // Not the whole text converts: each character on its own, which shows
    // whether the text is UTF-8 at all.
    scratch.assign(utf8.substr(0, ascii));
    for (std::size_t i = ascii; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            scratch.push_back(utf8[i++]);
            continue;
        }
        const int n = Utf8CharLength(utf8.substr(i));
        if (n == 0) return text;
        if (!AppendUtf8AsGbk(utf8.substr(i, static_cast<std::size_t>(n)), scratch))
            scratch.push_back('?');
        i += static_cast<std::size_t>(n);
    }
    return scratch.c_str();
}

}  // namespace kesta
