// SPDX-License-Identifier: Apache-2.0
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace kesta {

std::optional<std::string> ConvertText(const char* to, const char* from, std::string_view text,
                                       bool strict, std::size_t* failedAt) {
    if (std::strcmp(to, from) == 0) return std::string(text);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (strict) return std::nullopt;
        return std::string(text);
    }
    std::string source(text);  // iconv's input is not const
    std::string out;
    char buffer[1024];
    char* in = source.data();
    std::size_t inLeft = source.size();
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (strict) {
            if (failedAt) *failedAt = static_cast<std::size_t>(in - source.data());
            ok = false;
            break;
        }
        out.push_back('?');  // EILSEQ, or a character cut at the end
        ++in;
        --inLeft;
    }
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

int Utf8CharLength(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(0);
    if (c < 0x80) return 1;
    int follow = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (follow < 0 || c == 0xC0 || c == 0xC1 || c > 0xF4) return 0;
    if (text.size() <= static_cast<std::size_t>(follow)) return 0;
    for (int k = 1; k <= follow; ++k)
        if ((byte(static_cast<std::size_t>(k)) >> 6) != 0x2) return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    unsigned char second = byte(1);
    if (c == 0xE0 && second < 0xA0) return 0;
    if (c == 0xED && second >= 0xA0) return 0;
    if (c == 0xF0 && second < 0x90) return 0;
    if (c == 0xF4 && second >= 0x90) return 0;
    return follow + 1;
}

bool LooksLikeUtf8(std::string_view bytes) {
    bool wide = false;
    for (std::size_t i = 0; i < bytes.size();) {
        int n = Utf8CharLength(bytes.substr(i));
        if (n == 0) return false;
        wide = wide || n > 1;
        i += static_cast<std::size_t>(n);
    }
    return wide;
}

}  // namespace kesta
