// SPDX-License-Identifier: Apache-2.0
// The CSV reader's records, each case read alone and again with every byte
// of it placed at the end of the reader's buffer, where a record is read
// byte by byte in place of whole: the fields and their lines are the same.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runner/data.h"
#include "runner/encoding.h"
#include "test_support.h"

namespace kesta::runner {
namespace {

struct Record {
    long line;                        // of the case's first line, 1
    std::vector<std::string> fields;  // UTF-8
};

struct Case {
    const char* name;
    std::string text;  // behind a header of three columns
    std::vector<Record> records;
    const char* error = nullptr;  // what the reading throws, if it does
};

std::vector<Case> Cases() {
    using namespace std::string_literals;
    return {
        {"LF", "1,2,3\n4,5,6\n", {{1, {"1", "2", "3"}}, {2, {"4", "5", "6"}}}},
        {"CR LF", "1,2,3\r\n4,5,6\r\n", {{1, {"1", "2", "3"}}, {2, {"4", "5", "6"}}}},
        {"CR alone", "1,2,3\r4,5,6\r", {{1, {"1", "2", "3"}}, {2, {"4", "5", "6"}}}},
        {"no line end at the end", "1,2,3", {{1, {"1", "2", "3"}}}},
        {"blank lines skipped", "\n\r\n1,,3\n\n", {{3, {"1", "", "3"}}}},
        {"a comma and doubled quotes quoted",
         "\"a,b\",\"say \"\"hi\"\"\",\"\"\"\"\n",
         {{1, {"a,b", "say \"hi\"", "\""}}}},
        {"quotes that start no field are text",
         "\"\",x\"y,\"z\"tail \"q\"\n",
         {{1, {"", "x\"y", "ztail \"q\""}}}},
        {"a quoted field over lines",
         "\"two\nlines\",b,\"c\r\nd\"\n5,6,7\n",
         {{1, {"two\nlines", "b", "c\r\nd"}}, {4, {"5", "6", "7"}}}},
        {"a CR alone in a quoted field counts a line",
         "\"a\rb\",2,3\n4,5,6\n",
         {{1, {"a\rb", "2", "3"}}, {3, {"4", "5", "6"}}}},
        {"a short row and a long one",
         "1,2\n1,2,3,4\n",
         {{1, {"1", "2"}}, {2, {"1", "2", "3", "4"}}}},
        {"UTF-8 to GBK",
         "表,记000001,\"调整, 含逗号\"\n",
         {{1, {"表", "记000001", "调整, 含逗号"}}}},
        {"a NUL in a field", "a\0b,2,3\n"s, {{1, {"a\0b"s, "2", "3"}}}},
        {"a quote open at the end",
         "1,2,3\n\"abc,2,3\n",
         {{1, {"1", "2", "3"}}},
         "a quoted field is not closed"},
        {"text that is not UTF-8", "1,2,3\n\xFF,2,3\n", {{1, {"1", "2", "3"}}}, ":"},
    };
}

class CsvReader : public ::testing::Test {
protected:
    // Reads header + filler + text; the lines of the case are counted from
    // its first.  A failure names the case and where its text began.
    void Check(const Case& c, const std::string& filler, long fillerLines) {
        std::string path = (dir.path() / "t.csv").string();
        std::ofstream(path, std::ios::binary) << "h1,h2,h3\n" << filler << c.text;
        CsvSource csv(std::make_unique<BlockInput>(path), "D", CsvSource::Encoding::Utf8);
        ASSERT_EQ(csv.columns().size(), 3u);
        for (long i = 0; i < fillerLines; ++i) ASSERT_TRUE(csv.NextRecord());
        std::size_t n = 0;
        try {
            for (; csv.NextRecord(); ++n) {
                ASSERT_LT(n, c.records.size()) << "a record too many";
                const Record& want = c.records[n];
                EXPECT_EQ(csv.line() - 1 - fillerLines, want.line) << "record " << n;
                ASSERT_EQ(csv.size(), want.fields.size()) << "record " << n;
                for (std::size_t f = 0; f < csv.size(); ++f)
                    EXPECT_EQ(csv.field(f), *Utf8ToGbk(want.fields[f]))
                        << "record " << n << " field " << f;
            }
            EXPECT_EQ(c.error, nullptr) << "no error";
        } catch (const DataError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(n, c.records.size());
    }
    test::TempDir dir;
};

TEST_F(CsvReader, RecordsAreTheSameWhereverTheBufferEnds) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Check(c, "", 0);
        // A filler record that ends the case's text shift bytes before the
        // buffer's end, at every byte of the text and just behind it.
        for (std::size_t shift = 0; shift <= c.text.size() + 1; ++shift) {
            SCOPED_TRACE("the text begins " + std::to_string(shift) +
                         " bytes before the buffer's end");
            std::string filler = "x,y,";
            filler.append(BlockInput::kBufferSize - 9 - filler.size() - 1 - shift, 'z');
            filler += '\n';
            Check(c, filler, 1);
            if (HasFatalFailure()) return;
        }
    }
}

// CR line ends only, over several buffers: no record is read whole, each
// is read byte by byte behind a look for an LF that is not there.
TEST_F(CsvReader, ALongFileOfCrLineEndsIsReadWhole) {
    std::string path = (dir.path() / "cr.csv").string();
    std::string text = "h1,h2,h3\r";
    for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",b,c\r";
    std::ofstream(path, std::ios::binary) << text;
    CsvSource csv(std::make_unique<BlockInput>(path), "D", CsvSource::Encoding::Utf8);
    long n = 0;
    while (csv.NextRecord()) {
        ASSERT_EQ(csv.field(0), std::to_string(n));
        ++n;
    }
    EXPECT_EQ(n, 200000);
    EXPECT_EQ(csv.line(), 200001);
}

}  // namespace
}  // namespace kesta::runner
