// SPDX-License-Identifier: Apache-2.0
#include "spool/page_spool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/recorded_job.h"
#include "support/test_support.h"

namespace kesta {
namespace {

using test::Gbk;

struct Header : test::JobHeader {
    Header() {
        printer = "Office Laser";
        face = "SimSun";
    }
};

// Records a job as Run and KST_Commit write it: header, pages, end.
void RecordJob(PageSpool& spool, const std::vector<std::vector<std::string>>& pages,
               const Header& h = {}) {
    test::AppendJob(spool, h, pages);
}

std::string Read(PageSpool& spool) {
    char out[kSpoolRecordMax + 1];
    EXPECT_EQ(spool.ReadNext(out, kSpoolRecordMax), 0);
    return out;
}

TEST(PageSpoolTest, CreationHasNoBoundAndClearsCursor) {
    PageSpool spool;
    EXPECT_EQ(spool.ErrorFlag(), 0);
    EXPECT_EQ(spool.Capacity(), kSpoolUnbounded);
    EXPECT_EQ(spool.PageLimit(), 0);
    EXPECT_FALSE(spool.InFile());
    EXPECT_EQ(spool.Position(), 0);
    EXPECT_EQ(spool.Used(), 0);
}

// A spool that can hold nothing: every operation fails or finds nothing.
TEST(PageSpoolTest, NegativeCapacityIsSafe) {
    PageSpool spool(-1);
    EXPECT_EQ(spool.ErrorFlag(), 1);
    EXPECT_EQ(spool.Capacity(), -1);
    EXPECT_EQ(spool.Append("@StartPage"), 1);
    char out[kSpoolRecordMax + 1] = "kept";
    EXPECT_EQ(spool.ReadNext(out, kSpoolRecordMax), 1);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(spool.Seek(0), 0);
    EXPECT_EQ(CountPages(spool), 0);
    EXPECT_EQ(GetPageLen(spool), 0);
    char name[100] = "x";
    GetPrinterName(spool, name);
    EXPECT_STREQ(name, "");
}

TEST(PageSpoolTest, ZeroCapacityStoresNothing) {
    PageSpool spool(0);
    EXPECT_EQ(spool.ErrorFlag(), 0);
    EXPECT_EQ(spool.Append(""), 1);  // even the zero byte needs room
    EXPECT_EQ(spool.Used(), 0);
}

TEST(PageSpoolTest, RecordsAreStoredBackToBackWithTheirZero) {
    PageSpool spool(64);
    const std::string face = Gbk("宋体");
    EXPECT_EQ(spool.Append("@StartPage"), 0);
    EXPECT_EQ(spool.Append(""), 0);
    EXPECT_EQ(spool.Append(face.c_str()), 0);
    const std::string expected = std::string("@StartPage\0\0", 12) + face + '\0';
    ASSERT_EQ(spool.Used(), static_cast<int>(expected.size()));
    EXPECT_EQ(spool.CopyRecords(), expected);
    EXPECT_EQ(spool.Position(), spool.Used());

    spool.Seek(0);
    EXPECT_EQ(Read(spool), "@StartPage");
    EXPECT_EQ(Read(spool), "");
    EXPECT_EQ(Read(spool), face);
}

// Readers cut at 255 characters and go on with the record behind.
TEST(PageSpoolTest, ReadNextCutsLongRecords) {
    const std::string line300(300, 'x');
    struct Case {
        const char* name;
        std::string record;
        std::string expected;
    } cases[] = {
        {"254 whole", std::string(254, 'a'), std::string(254, 'a')},
        {"255 exactly", std::string(255, 'b'), std::string(255, 'b')},
        {"256 cut", std::string(256, 'c'), std::string(255, 'c')},
        {"text record of 300-byte line", "T,12," + line300, ("T,12," + line300).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpool spool(1024);
        spool.Append(c.record.c_str());
        spool.Append("next");
        spool.Seek(0);
        // Exactly maxLength + 1 bytes, so a write past the terminator shows
        // under the sanitizers.
        auto out = std::make_unique<char[]>(kSpoolRecordMax + 1);
        EXPECT_EQ(spool.ReadNext(out.get(), kSpoolRecordMax), 0);
        EXPECT_EQ(std::string(out.get()), c.expected);
        EXPECT_EQ(spool.Position(), static_cast<int>(c.record.size()) + 1);
        EXPECT_EQ(Read(spool), "next");
    }
}

TEST(PageSpoolTest, ReadNextAtEndLeavesOutUnchanged) {
    PageSpool spool(64);
    spool.Append("only");
    spool.Seek(0);
    EXPECT_EQ(Read(spool), "only");
    char out[kSpoolRecordMax + 1] = "before";
    EXPECT_EQ(spool.ReadNext(out, kSpoolRecordMax), 1);
    EXPECT_EQ(spool.ErrorFlag(), 1);
    EXPECT_STREQ(out, "before");
    EXPECT_EQ(spool.Position(), spool.Used());
}

TEST(PageSpoolTest, ReadNextRefusesHostileArguments) {
    PageSpool spool(64);
    spool.Append("abc");
    spool.Append("def");
    spool.Seek(0);
    char out[8] = "same";
    EXPECT_EQ(spool.ReadNext(nullptr, 7), 1);
    EXPECT_EQ(spool.ReadNext(out, -1), 1);
    EXPECT_EQ(spool.ReadNext(out, INT_MIN), 1);
    EXPECT_STREQ(out, "same");
    EXPECT_EQ(spool.Position(), 0);

    // Length 0: only the terminator is written, the record is skipped.
    char one[1] = {'z'};
    EXPECT_EQ(spool.ReadNext(one, 0), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(spool.Position(), 4);
}

// Seek may land inside a record; reading goes on from there to its zero.
TEST(PageSpoolTest, ReadNextFromInsideARecord) {
    PageSpool spool(64);
    spool.Append("@StartPage");
    spool.Append("T,1,x");
    ASSERT_EQ(spool.Seek(6), 0);
    EXPECT_EQ(Read(spool), "Page");
    EXPECT_EQ(Read(spool), "T,1,x");
}

TEST(PageSpoolTest, SeekBounds) {
    PageSpool spool(64);
    spool.Append("abc");
    spool.Append("de");
    ASSERT_EQ(spool.Used(), 7);
    spool.Seek(4);
    struct Case {
        int offset;
        int result;
        int position;
    } cases[] = {
        {7, 0, 7},   // used: the end
        {8, 1, 7},   // used + 1
        {-1, 1, 7},  // unchanged
        {0, 0, 0},       {INT_MAX, 1, 0},
        {INT_MIN, 1, 0}, {64, 1, 0},  // capacity is not the limit, used is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(spool.Seek(c.offset), c.result);
        EXPECT_EQ(spool.ErrorFlag(), c.result);
        EXPECT_EQ(spool.Position(), c.position);
    }
}

// The spool is written once: a read or a seek away from the end stops
// appending until the cursor is put back at used.
TEST(PageSpoolTest, AppendOnlyAtTheEnd) {
    PageSpool spool(64);
    spool.Append("one");
    spool.Append("two");
    const int used = spool.Used();

    spool.Seek(0);
    EXPECT_EQ(spool.Append("three"), 1);
    EXPECT_EQ(spool.Used(), used);

    Read(spool);
    EXPECT_EQ(spool.Append("three"), 1);
    EXPECT_EQ(spool.Used(), used);

    Read(spool);  // the last record: the cursor is back at used
    EXPECT_EQ(spool.Append("three"), 0);

    spool.Seek(0);
    spool.Seek(spool.Used());
    EXPECT_EQ(spool.Append("four"), 0);
    EXPECT_EQ(spool.ErrorFlag(), 0);
    spool.Seek(0);
    for (const char* r : {"one", "two", "three", "four"}) EXPECT_EQ(Read(spool), r);
}

TEST(PageSpoolTest, AppendFillsToTheLastByteAndDropsWhole) {
    PageSpool spool(16);
    spool.Append("abc");  // 12 bytes left
    const std::string before = spool.CopyRecords();

    EXPECT_EQ(spool.Append(std::string(12, 'x').c_str()), 1);  // one byte too many
    EXPECT_EQ(spool.ErrorFlag(), 1);
    EXPECT_EQ(spool.Used(), 4);
    EXPECT_EQ(spool.Position(), 4);
    EXPECT_EQ(spool.CopyRecords(), before);

    EXPECT_EQ(spool.Append(std::string(11, 'y').c_str()), 0);  // length + 1 == free
    EXPECT_EQ(spool.Used(), 16);
    EXPECT_EQ(spool.Append(""), 1);
    EXPECT_EQ(spool.Used(), 16);
    spool.Seek(4);
    EXPECT_EQ(Read(spool), std::string(11, 'y'));
}

TEST(PageSpoolTest, AppendAfterAFailureStoresAShorterRecord) {
    PageSpool spool(10);
    EXPECT_EQ(spool.Append("@StartPage"), 1);
    EXPECT_EQ(spool.Append("T,1,ab"), 0);
    EXPECT_EQ(spool.Used(), 7);
}

TEST(PageSpoolTest, AppendRefusesNull) {
    PageSpool spool(16);
    EXPECT_EQ(spool.Append(nullptr), 1);
    EXPECT_EQ(spool.Used(), 0);
}

TEST(SpoolQueryTest, HeaderValuesOfARecordedJob) {
    PageSpool spool;
    Header h;
    h.printer = Gbk("财务室打印机");
    h.face = Gbk("宋体");
    RecordJob(spool, {{"T,3,hello"}});

    char name[100];
    GetPrinterName(spool, name);
    EXPECT_EQ(std::string(name), "Office Laser");
    EXPECT_EQ(spool.Position(), static_cast<int>(std::strlen("@PinterName=Office Laser")) + 1);

    PageSpool gbk;
    RecordJob(gbk, {{}}, h);
    GetPrinterName(gbk, name);
    EXPECT_EQ(std::string(name), h.printer);
    char face[20];
    EXPECT_EQ(GetFontFace(gbk, face), face);
    EXPECT_EQ(std::string(face), h.face);

    EXPECT_EQ(GetPageLen(spool), 66);
    EXPECT_EQ(GetFirstLineNum(spool), 1);
    EXPECT_EQ(GetFontHeight(spool), 167);
    EXPECT_EQ(GetFontWidth(spool), 83);
    EXPECT_EQ(GetPaperLength(spool), 2799);  // 66 lines of 167 inch/1000
}

// Text values are cut to their buffers: 99 bytes for the printer name, 19
// for the face name, each with its terminator.
TEST(SpoolQueryTest, TextValuesAreCutToTheirBuffers) {
    Header h;
    h.printer = std::string(150, 'p');
    h.face = std::string(40, 'f');
    PageSpool spool(4096);
    RecordJob(spool, {{}}, h);

    auto name = std::make_unique<char[]>(100);
    GetPrinterName(spool, name.get());
    EXPECT_EQ(std::string(name.get()), std::string(99, 'p'));
    auto face = std::make_unique<char[]>(20);
    GetFontFace(spool, face.get());
    EXPECT_EQ(std::string(face.get()), std::string(19, 'f'));
}

TEST(SpoolQueryTest, ValueIsTextBehindTheFirstEqual) {
    struct Case {
        const char* record;
        int pageLen;
    } cases[] = {
        {"@PageLen=72", 72},
        {"@PageLen=  -12lines", -12},
        {"@PageLen=+5", 5},
        {"@PageLen=", 0},
        {"@PageLen=abc", 0},
        {"@PageLen=99999999999", INT_MAX},  // clamped, not undefined
        {"@PageLen=-99999999999", INT_MIN},
        {"x@PageLen=8=9", 8},  // the key anywhere in the record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        PageSpool spool(256);
        spool.Append("@StartDoc");
        spool.Append(c.record);
        spool.Append("@PageLen=1");
        EXPECT_EQ(GetPageLen(spool), c.pageLen);
        EXPECT_EQ(spool.Position(), static_cast<int>(10 + std::strlen(c.record) + 1));
    }

    PageSpool spool(256);
    spool.Append("@PinterName=a=b,c");
    char name[100];
    GetPrinterName(spool, name);
    EXPECT_STREQ(name, "a=b,c");
}

// A missing key reads to the end of the spool and gives 0 or empty text.
TEST(SpoolQueryTest, MissingKeysEndAtTheEnd) {
    PageSpool spool(256);
    for (const char* r : {"@StartDoc", "@StartPage", "T,1,@PageLen", "@EndPage"}) spool.Append(r);

    int (*const numeric[])(PageSpool&) = {GetPageLen, GetFirstLineNum, GetFontHeight, GetFontWidth,
                                          GetPaperLength};
    for (auto query : numeric) {
        spool.Seek(1);
        EXPECT_EQ(query(spool), 0);
        EXPECT_EQ(spool.Position(), spool.Used());
    }
    char name[100] = "stale";
    GetPrinterName(spool, name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(spool.Position(), spool.Used());
    char face[20] = "stale";
    GetFontFace(spool, face);
    EXPECT_STREQ(face, "");

    PageSpool empty(16);
    EXPECT_EQ(GetFontHeight(empty), 0);
}

// L is queried before P, and their product is taken without int overflow.
TEST(SpoolQueryTest, PaperLength) {
    struct Case {
        int pageLen;
        int lineHeight;
        int tenthsMm;
    } cases[] = {
        {66, 167, 2799},
        {1, 1, 0},                  // 0.254 truncated
        {-66, 167, -2799},          // toward zero
        {50000, 50000, 635000000},  // product beyond int
        {INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, INT_MAX, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pageLen << " x " << c.lineHeight);
        Header h;
        h.pageLen = c.pageLen;
        h.lineHeight = c.lineHeight;
        PageSpool spool(1024);
        RecordJob(spool, {{}}, h);
        EXPECT_EQ(GetPaperLength(spool), c.tenthsMm);
        // The last query was @PageLen, the second header record.
        const int after = spool.Position();
        spool.Seek(0);
        Read(spool);
        Read(spool);
        EXPECT_EQ(after, spool.Position());
    }
}

TEST(SpoolPageTest, AJobWithNoLinesHasOnePage) {
    PageSpool spool;
    RecordJob(spool, {{}});
    EXPECT_EQ(CountPages(spool), 1);
    EXPECT_EQ(spool.Position(), spool.Used());
}

TEST(SpoolPageTest, GotoPagePlacesTheCursorBehindItsStart) {
    PageSpool spool;
    RecordJob(spool, {{"T,1,one"}, {"T,1,two", "-,1,1,0,4"}, {"T,1,three"}});
    ASSERT_EQ(CountPages(spool), 3);

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(GotoPage(spool, n), 1);
        EXPECT_EQ(Read(spool), std::string("T,1,") + (n == 1 ? "one" : n == 2 ? "two" : "three"));
    }
    EXPECT_EQ(GotoPage(spool, 4), 0);
    EXPECT_EQ(spool.Position(), spool.Used());
    for (int n : {0, -1, INT_MIN}) {
        spool.Seek(spool.Used());
        EXPECT_EQ(GotoPage(spool, n), 1);
        EXPECT_EQ(spool.Position(), 0);
    }
}

TEST(SpoolPageTest, NextPageReadsOnFromTheCursor) {
    PageSpool spool;
    RecordJob(spool, {{"T,1,@StartPage", "@StartPageX"}, {"T,1,b"}});
    ASSERT_EQ(GotoPage(spool, 1), 1);
    // Only a record that is exactly "@StartPage" starts a page.
    EXPECT_EQ(NextPage(spool), 1);
    EXPECT_EQ(Read(spool), "T,1,b");
    EXPECT_EQ(NextPage(spool), 0);
    EXPECT_EQ(spool.Position(), spool.Used());
    EXPECT_EQ(CountPages(spool), 2);
}

// A full spool lost the last "@EndPage" and everything behind it; the page
// loops still end at the end of the records.
TEST(SpoolPageTest, ASpoolWhoseEndPageWasDropped) {
    PageSpool probe;
    RecordJob(probe, {{"T,1,first"}, {}});
    const int headerAndFirstPage =
        probe.Used() -
        static_cast<int>(sizeof("@StartPage") + sizeof("@EndPage") + sizeof("@EndDoc"));

    const std::string line = "T,2," + std::string(40, 'z');
    PageSpool spool(headerAndFirstPage + static_cast<int>(sizeof("@StartPage") + line.size() + 1) +
                    3);
    RecordJob(spool, {{"T,1,first"}, {line}});
    EXPECT_EQ(spool.Append("T,"), 0);  // a short record still fits the last 3 bytes
    EXPECT_EQ(spool.Used(), spool.Capacity());

    EXPECT_EQ(CountPages(spool), 2);
    EXPECT_EQ(spool.Position(), spool.Used());
    EXPECT_EQ(GotoPage(spool, 3), 0);
    ASSERT_EQ(GotoPage(spool, 2), 1);
    // The renderer's loop: up to "@EndPage" or the end of the records.
    std::vector<std::string> page;
    char out[kSpoolRecordMax + 1];
    while (spool.ReadNext(out, kSpoolRecordMax) == 0 && std::strcmp(out, "@EndPage") != 0)
        page.push_back(out);
    EXPECT_EQ(page, (std::vector<std::string>{line, "T,"}));
    EXPECT_EQ(spool.Position(), spool.Used());
}

}  // namespace
}  // namespace kesta

namespace kesta {
namespace {

// What the readers see of a spool, step by step: every record with each
// cut, a read from every offset, and the queries with where they leave the
// cursor.
std::vector<std::string> Observed(PageSpool& spool) {
    std::vector<std::string> seen;
    char out[301];
    for (int cut : {0, 7, kSpoolRecordMax, 300}) {
        spool.Seek(0);
        while (spool.ReadNext(out, cut) == 0) seen.push_back(out);
        seen.push_back("end " + std::to_string(spool.Position()));
    }
    for (std::int64_t at = 0; at <= spool.Used(); at += 97) {
        spool.Seek(at);
        seen.push_back(spool.ReadNext(out, kSpoolRecordMax) == 0 ? out : "none");
        seen.push_back(std::to_string(spool.Position()));
    }
    char name[100], face[20];
    GetPrinterName(spool, name);
    seen.push_back(std::string(name) + " " + std::to_string(spool.Position()));
    seen.push_back(std::string(GetFontFace(spool, face)) + " " + std::to_string(spool.Position()));
    seen.push_back(std::to_string(GetPaperLength(spool)) + " " + std::to_string(spool.Position()));
    seen.push_back(std::to_string(CountPages(spool)) + " " + std::to_string(spool.ErrorFlag()));
    for (int page : {1, 2, 40}) {
        seen.push_back(std::to_string(GotoPage(spool, page)) + " " +
                       std::to_string(spool.Position()));
    }
    return seen;
}

// Records of every length up to 600 bytes, so that they straddle the file's
// read window and the memory's blocks at every offset: the spool whose
// records went to its file reads exactly as the one that kept them.
TEST(PageSpoolTest, TheFileReadsAsMemoryDoes) {
    PageSpool memory;
    PageSpool file(kSpoolUnbounded, 0);
    std::vector<std::vector<std::string>> pages(40);
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (int n = 0; n < 60; ++n)
            pages[p].push_back(
                "T," + std::to_string(n + 1) + "," +
                std::string(static_cast<std::size_t>(p * 61 + n * 7) % 600, 'a' + n % 26));
    RecordJob(memory, pages);
    RecordJob(file, pages);
    ASSERT_FALSE(memory.InFile());
    ASSERT_TRUE(file.InFile());
    EXPECT_EQ(file.CopyRecords(), memory.CopyRecords());
    EXPECT_EQ(Observed(file), Observed(memory));
}

// The header queries remember what they found, and a key missing so far is
// still found in records appended after the question.
TEST(SpoolQueryTest, AKeyAppendedAfterTheQuestionIsFound) {
    for (std::size_t threshold : {kSpoolMemoryThreshold, std::size_t{0}}) {
        PageSpool spool(kSpoolUnbounded, threshold);
        spool.Append("@StartDoc");
        EXPECT_EQ(GetPageLen(spool), 0);
        EXPECT_EQ(spool.ErrorFlag(), 1);
        spool.Append("T,1,@PageLen=7 in a text");
        spool.Append("@PageLen=9");
        EXPECT_EQ(GetPageLen(spool), 7);  // the first record that holds the key
        EXPECT_EQ(spool.Position(),
                  std::int64_t{sizeof "@StartDoc" + sizeof "T,1,@PageLen=7 in a text"});
        EXPECT_EQ(GetPageLen(spool), 7);
    }
}

}  // namespace
}  // namespace kesta
