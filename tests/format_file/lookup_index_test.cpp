// SPDX-License-Identifier: Apache-2.0
// The remembered and indexed lookups against the scans from the top that
// they stand in for, over many generated files full of the odd cases: every
// answer, the cursor and errorFlag left behind, and every byte of the
// caller's buffer must be the same, first time and remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format_file/format_file.h"
#include "test_support.h"

namespace kesta {
namespace test {
struct ScanTag;
}

template <>
struct Access<test::ScanTag> {
    static int ScanValue(FormatFile& f, const char* s, const char* k, char* v, int size) {
        return f.ScanValue(s, k, v, size);
    }
    static int ScanNthLine(FormatFile& f, const char* s, char* b, int n, int size) {
        return f.ScanNthLine(s, b, n, size);
    }
};

namespace test {
namespace {

using Scan = Access<ScanTag>;

const std::vector<std::string> kLines = {
    "[S]",
    "[ S ]",
    "[\tS]",
    "[S] x",
    "[S",
    "S]",
    "[[S]]",
    "[]",
    "[T]",
    "[S1]",
    "[ST]",
    " [S]",
    "[s]",
    "[T ] ",
    "K=v",
    "K = v",
    " K=",
    "K==x",
    "KX=1",
    "XK=2",
    "=x",
    "K",
    "K =  a b ",
    "K\t=\tt",
    "LINES=2",
    "LINES = 3",
    "LINES=abc",
    "LINES=-1",
    "LINES=0",
    "LINES=99999999999",
    "LINES=1 2",
    "LINES",
    "LIN ES=4",
    "LINES=1",
    "@(K)x=@(S)",
    "\xb2\xe2=\xd6\xb5",
    "x]y[z",
    "text [S] more",
    "K=[S]",
    "",
    "",
    "plain text line",
    "K=\x01\x02",
    std::string("K=a\0b", 5),
    std::string("[S\0]", 4),
    "KK=double",
    "K=v=w",
};
const std::vector<std::string> kEnds = {"\r\n", "\r\n", "\r\n", "\r\n",    "\r",
                                        "\rX",  "\n",   "\r\r", "\r\n\r\n"};
const std::vector<std::string> kSections = {"S", "T", "S1", "", "s", " S", "S]", "[S", "ST"};
const std::vector<std::string> kKeys = {"K",  "LINES",    "X", "",  "=",  "KX",
                                        "K ", "\xb2\xe2", "[", "]", "KK", "v"};
const std::vector<int> kValueSizes = {0, 1, 2, 3, 8, 20, 50, kLineBufferSize};
const std::vector<int> kLineNumbers = {-1, 0, 1, 2, 3, 5, 50, 100000};

std::string GenerateFile(std::mt19937& rng) {
    std::string file;
    int count = std::uniform_int_distribution<int>(0, 60)(rng);
    auto pick = [&rng](const auto& v) -> const auto& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    for (int i = 0; i < count; ++i) {
        int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        if (kind < 2) {
            // Around the line buffer's length: cut lines, the lost byte.
            std::size_t length = std::uniform_int_distribution<std::size_t>(9990, 10010)(rng);
            std::string big(length, 'A');
            if (kind == 0) big[length / 2] = '=';
            big.replace(0, 2, "K=");
            file += big;
        } else {
            file += pick(kLines);
        }
        if (i + 1 < count || std::uniform_int_distribution<int>(0, 1)(rng)) file += pick(kEnds);
    }
    if (file.size() > static_cast<std::size_t>(kMaxFormatFileSize)) file.resize(kMaxFormatFileSize);
    return file;
}

struct Observed {
    int result;
    int errorFlag;
    int position;
    std::string buffer;
    bool operator==(const Observed&) const = default;
};

void PrintTo(const Observed& o, std::ostream* os) {
    *os << "result " << o.result << ", errorFlag " << o.errorFlag << ", position " << o.position
        << ", buffer \"" << o.buffer.substr(0, 40) << "\"";
}

// text: the line as callers read it, up to its terminator (a scan leaves
// the tails of earlier lines behind that; nothing reads them).
template <typename Call>
Observed Observe(FormatFile& file, int size, Call call, bool text = false) {
    std::string buffer(static_cast<std::size_t>(size) + 1, '\x5a');
    int result = call(buffer.data());
    if (text) buffer.resize(std::strlen(buffer.c_str()));
    return {result, file.ErrorFlag(), file.Position(), buffer};
}

class LookupIndex : public ::testing::Test {
protected:
    TempDir dir;
    RecordingPrompter prompter;
};

TEST_F(LookupIndex, AnswersAsTheScanFromTheTopOverGeneratedFiles) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = GenerateFile(rng);
        auto path = dir / ("f" + std::to_string(round) + ".fmt");
        WriteFile(path, bytes);
        FormatFile indexed(path.string().c_str());
        FormatFile scanned(path.string().c_str());
        ASSERT_EQ(indexed.ErrorFlag(), 0);

        // Twice in all: the first answer fills the memory, the second is
        // taken from it; the order is shuffled so both meet every state.
        std::vector<int> order;
        const int values = static_cast<int>(kSections.size() * kKeys.size());
        for (int pass = 0; pass < 2; ++pass)
            for (int q = 0; q < values + static_cast<int>(kSections.size()); ++q)
                order.push_back(q);
        std::shuffle(order.begin(), order.end(), rng);

        for (int q : order) {
            const std::string& section = kSections[static_cast<std::size_t>(q) % kSections.size()];
            SCOPED_TRACE("round " + std::to_string(round) + ", section \"" + section + "\"");
            if (q < values) {
                const std::string& key = kKeys[static_cast<std::size_t>(q) / kSections.size()];
                SCOPED_TRACE("key \"" + key + "\"");
                for (int size : kValueSizes) {
                    auto expected = Observe(scanned, size, [&](char* b) {
                        return Scan::ScanValue(scanned, section.c_str(), key.c_str(), b, size);
                    });
                    auto actual = Observe(indexed, size, [&](char* b) {
                        return indexed.GetValue(section.c_str(), key.c_str(), b, size);
                    });
                    ASSERT_EQ(actual, expected) << "value size " << size;
                }
            } else {
                for (int n : kLineNumbers) {
                    for (int size : {kLineBufferSize, 7}) {
                        auto expected = Observe(
                            scanned, size,
                            [&](char* b) {
                                return Scan::ScanNthLine(scanned, section.c_str(), b, n, size);
                            },
                            true);
                        auto actual = Observe(
                            indexed, size,
                            [&](char* b) {
                                return indexed.GetNthLine(section.c_str(), b, n, size);
                            },
                            true);
                        ASSERT_EQ(actual, expected) << "line " << n << ", size " << size;
                    }
                }
                int lines = indexed.GetLines(section.c_str());
                char text[20] = {};
                int missing = Scan::ScanValue(scanned, section.c_str(), "LINES", text, sizeof text);
                EXPECT_EQ(indexed.ErrorFlag(), missing);
                long long count =
                    std::clamp<long long>(std::strtoll(text, nullptr, 10), INT_MIN, INT_MAX);
                EXPECT_EQ(lines, missing ? 0 : static_cast<int>(count));
            }
        }
    }
}

// Beyond the answers it remembers the file still answers, by scanning.
TEST_F(LookupIndex, ManyDistinctKeysStillAnswerRight) {
    std::string bytes = "[S]\r\n";
    for (int i = 0; i < 200; ++i)
        bytes += "K" + std::to_string(i) + "=" + std::to_string(i * 3) + "\r\n";
    auto path = dir / "many.fmt";
    WriteFile(path, bytes);
    FormatFile file(path.string().c_str());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < static_cast<int>(kMaxRememberedAnswers) + 300; ++i) {
            std::string key =
                "K" + std::to_string(i % 250) + (i >= 250 ? "_" + std::to_string(i) : "");
            char value[20] = "untouched";
            int result = file.GetValue("S", key.c_str(), value, sizeof value);
            bool present = i < 200;
            ASSERT_EQ(result, present ? 0 : 1) << key;
            if (present)
                ASSERT_EQ(std::string(value), std::to_string(i * 3));
            else
                ASSERT_EQ(std::string(value), "untouched");
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace kesta
