// SPDX-License-Identifier: Apache-2.0
// The one-pass UTF-8 to GBK conversion (its table made when the library is
// built) against iconv itself: every code point of the BMP, and texts that
// are no UTF-8, byte for byte as a strict iconv conversion makes them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace kesta::test {
namespace {

// The UTF-8 of c (no surrogate), 1 to 3 bytes.
std::string Utf8Of(unsigned c) {
    std::string s;
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// What iconv makes of text, strictly; nullopt where it refuses a byte.
std::optional<std::string> ByIconv(iconv_t cd, std::string text) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() * 2 + 8, '\0');
    char* in = text.data();
    char* o = out.data();
    std::size_t inLeft = text.size(), outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

class Utf8ToGbk : public ::testing::Test {
protected:
    void SetUp() override {
        cd = iconv_open("GBK", "UTF-8");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    }
    void TearDown() override { iconv_close(cd); }
    // AppendUtf8AsGbk behind a prefix it must keep, success or not.
    std::optional<std::string> Ours(std::string_view text) {
        std::string out = "<";
        const bool ok = AppendUtf8AsGbk(text, out);
        if (!ok) {
            EXPECT_EQ(out, "<") << "a failed conversion left bytes behind";
            return std::nullopt;
        }
        EXPECT_EQ(out.substr(0, 1), "<");
        return out.substr(1);
    }
    iconv_t cd{};
};

TEST_F(Utf8ToGbk, EveryCodePointOfTheBmpAsIconvConvertsIt) {
    unsigned differ = 0, converted = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string utf8 = Utf8Of(c);
        const std::optional<std::string> expected = ByIconv(cd, utf8);
        const std::optional<std::string> made = Ours(utf8);
        converted += made.has_value();
        if (made != expected && ++differ <= 10)
            ADD_FAILURE() << "U+" << std::hex << c << ": iconv "
                          << (expected ? "converts it" : "refuses it") << ", the table "
                          << (made ? "converts it" : "refuses it") << " (or to other bytes)";
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(converted, 20000u);  // GBK itself, not ASCII alone
}

// Texts of many characters, and bytes that are no UTF-8 or that GBK
// lacks, whose refusal must leave the output as it was.
TEST_F(Utf8ToGbk, TextsAsIconvConvertsThem) {
    const char* const cases[] = {
        "",
        "plain ASCII, 0123456789.,;\t~",
        "日期,凭证,摘要 mixed with ASCII 收到货款 1,234.56",
        "· — ¥ ",
        "\xC2\xA4\xC2\xA7 two-byte forms",
        "\xC0\x80",                 // overlong NUL
        "\xE0\x80\xAF",             // overlong
        "\xED\xA0\x80",             // a surrogate
        "\xF0\x9F\x98\x80",         // beyond the BMP: GBK has nothing there
        "abc\x80",                  // a lone continuation byte
        "收\xE6\x94",               // a character cut at the end
        "\xE6\x94\xB6\xE5",         // cut after a whole one
        "\xFF\xFE",                 // no UTF-8 at all
        "\xC8\xD5\xC6\xDA",         // GBK bytes (日期), not UTF-8
        "\xEF\xBF\xBD",             // U+FFFD, which GBK lacks
        "ascii then \xE2\x82\xAC",  // the euro sign
    };
    for (const char* text : cases) EXPECT_EQ(Ours(text), ByIconv(cd, text)) << '"' << text << '"';
}

}  // namespace
}  // namespace kesta::test
