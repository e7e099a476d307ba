// SPDX-License-Identifier: Apache-2.0
// Run by the build, not part of the library: writes the GBK of every code
// point of the BMP, as iconv converts it alone, as the elements of a const
// table that platform/posix/text_encoding.cpp includes.  The table was made
// at run time before, by iconv, in every process that converted UTF-8 to
// GBK: some 180 M instructions before its first character.
//
//   kesta_gbk_table_gen OUTPUT
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The GBK of code point c, as the table holds it: a lead byte 0x81-0xFE in
// the high half and its trail byte, or one byte; 0 for a code point that
// GBK lacks (iconv refuses it, or makes a '?' of it, which no GBK pair holds).
std::uint16_t GbkOf(iconv_t cd, unsigned c) {
    if (c < 0x80) return static_cast<std::uint16_t>(c);
    if (c >= 0xD800 && c <= 0xDFFF) return 0;  // no character: UTF-8 cannot hold it
    char utf8[3];
    std::size_t size = 0;
    if (c < 0x800) {
        utf8[size++] = static_cast<char>(0xC0 | (c >> 6));
    } else {
        utf8[size++] = static_cast<char>(0xE0 | (c >> 12));
        utf8[size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    utf8[size++] = static_cast<char>(0x80 | (c & 0x3F));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state, each alone
    char out[16];
    char* in = utf8;
    char* o = out;
    std::size_t inLeft = size, outLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return 0;
    if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1)) return 0;
    const std::string made(out, static_cast<std::size_t>(o - out));
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(made[i]); };
    if (made.find('?') != std::string::npos) return 0;
    if (made.size() == 1 && byte(0) != 0) return byte(0);
    if (made.size() == 2 && byte(0) >= 0x81)
        return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "%s: iconv cannot convert UTF-8 to GBK: %s\n", argv[0],
                     std::strerror(errno));
        return 1;
    }
    std::string text =
        "// Made by platform/posix/gbk_table_gen.cpp from this system's iconv when the\n"
        "// library was built: the GBK of each code point of the BMP, 0 for none.\n";
    unsigned characters = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        const std::uint16_t g = GbkOf(cd, c);
        characters += g != 0 && c >= 0x80;
        char element[16];
        std::snprintf(element, sizeof element, "0x%04X,%s", g, c % 16 == 15 ? "\n" : "");
        text += element;
    }
    iconv_close(cd);
    // GBK holds some 21,900 characters beyond ASCII: far fewer is an iconv
    // without its GBK, whose table would refuse the text that converts today.
    if (characters < 20000) {
        std::fprintf(stderr, "%s: iconv converts only %u code points to GBK\n", argv[0],
                     characters);
        return 1;
    }
    const std::string temporary = std::string(argv[1]) + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!written || !f) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], temporary.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
