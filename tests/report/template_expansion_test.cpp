// SPDX-License-Identifier: Apache-2.0
// Template lines parsed once and expanded from that form, against the
// expansion done on the line itself, searched again after every replacement:
// the same line, and the same replacements asked for at the same columns
// with the same room, over generated lines and replacements of every length
// (the cut at the end of the line buffer included).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "report/section_cache.h"

namespace kesta::test {
namespace {

constexpr int kLineSize = 10000;

struct Call {
    std::string name;
    int column;
    int room;
    bool operator==(const Call&) const = default;
};

// A replacement that depends on the name, the column and the room only, and
// is cut to the room like snprintf's output.
struct Replacements {
    unsigned seed;
    std::vector<Call> calls;
    void operator()(const Placeholder& p, int column, char* out, int room) {
        (*this)(p.name.c_str(), column, out, room);
    }
    void operator()(const char* name, int column, char* out, int room) {
        calls.push_back({name, column, room});
        std::size_t h = std::hash<std::string>{}(name) ^ (seed * 2654435761u) ^
                        static_cast<std::size_t>(column) * 40503u;
        std::string value;
        switch (h % 6) {
        case 0: break;
        case 1: value = "v"; break;
        case 2: value = "@(N)"; break;  // never searched again
        case 3: value = std::string(h % 97, 'r'); break;
        case 4: value = std::string(3000 + h % 4000, 'w'); break;
        default: value = std::string(static_cast<std::size_t>(room) + 5, 'x'); break;
        }
        std::size_t n = std::min(value.size(), static_cast<std::size_t>(room - 1));
        std::memcpy(out, value.data(), n);
        out[n] = '\0';
    }
};

int CountPlaceholders(const char* line) {
    int n = 0;
    for (const char* p = std::strstr(line, "@("); p; p = std::strstr(p + 2, "@(")) ++n;
    return n;
}

// The expansion on the line itself.
void ExpandInPlace(char* line, Replacements& replace) {
    int n = CountPlaceholders(line);
    int length = static_cast<int>(std::strlen(line));
    int scan = 0;
    std::vector<char> name(kLineSize), suffix(kLineSize);
    for (int i = 0; i < n; ++i) {
        char* at = std::strchr(line + scan, '@');
        char* open = at ? std::strchr(at, '(') : nullptr;
        char* close = open ? std::strchr(open + 1, ')') : nullptr;
        if (!close) break;
        int column = static_cast<int>(at - line);
        int nameLength = static_cast<int>(close - open - 1);
        std::memcpy(name.data(), open + 1, static_cast<size_t>(nameLength));
        name[static_cast<size_t>(nameLength)] = '\0';
        int suffixLength = length - static_cast<int>(close + 1 - line);
        std::memcpy(suffix.data(), close + 1, static_cast<size_t>(suffixLength) + 1);
        int room = kLineSize - column;
        replace(name.data(), column, line + column, room);
        int replaced = static_cast<int>(std::strlen(line + column));
        int kept = std::min(suffixLength, room - 1 - replaced);
        std::memcpy(line + column + replaced, suffix.data(), static_cast<size_t>(kept));
        length = column + replaced + kept;
        line[length] = '\0';
        scan = column + replaced;
    }
}

std::string GenerateLine(std::mt19937& rng) {
    static const std::vector<std::string> tokens = {
        "@(",  "@",    "(",         ")",        "A",  "bc ",   "@(N)",     "@(NAME)", "@(N", "x)",
        "@@(", "@(()", "@(-,1,20)", "@(^,t,f)", "))", "@x(y)", "\xb2\xe2", "@()",     "((@"};
    std::string line;
    int count = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < count; ++i) {
        if (std::uniform_int_distribution<int>(0, 30)(rng) == 0)
            line += std::string(std::uniform_int_distribution<std::size_t>(100, 6000)(rng), '.');
        else
            line += tokens[std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(rng)];
    }
    if (line.size() > kLineSize - 1) line.resize(kLineSize - 1);
    return line;
}

TEST(TemplateExpansion, ParsedOnceExpandsAsTheSearchOnTheLine) {
    std::mt19937 rng(1222);
    std::vector<char> expected(kLineSize), actual(kLineSize);
    for (int round = 0; round < 20000; ++round) {
        std::string text = GenerateLine(rng);
        unsigned seed = static_cast<unsigned>(rng());
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text.substr(0, 80));

        std::memcpy(expected.data(), text.c_str(), text.size() + 1);
        Replacements inPlace{seed, {}};
        ExpandInPlace(expected.data(), inPlace);

        TemplateLine parsed = ParseTemplateLine(text.c_str());
        Replacements fromParsed{seed, {}};
        ExpandTemplate(parsed, actual.data(), kLineSize, fromParsed);

        ASSERT_EQ(std::string(actual.data()), std::string(expected.data()));
        ASSERT_EQ(fromParsed.calls, inPlace.calls);
    }
}

}  // namespace
}  // namespace kesta::test
