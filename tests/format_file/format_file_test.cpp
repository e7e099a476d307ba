// SPDX-License-Identifier: Apache-2.0
// FormatFile: loading, the line reader, the lookups and the text functions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "format_file/format_file.h"
#include "support/test_support.h"

// The loader's one allocation is the file's size; the test makes the next
// allocation of a chosen size fail, as nothing else can make memory short.
namespace {
// Zero means disarmed. Any other value makes the first allocation of exactly that many bytes
// throw, and that hit sets it back to zero, so one arming fails one allocation and a test can read
// back whether it was used.
std::atomic<std::size_t> failAllocationOfSize{0};
}

// Replaces the global operator new for the whole test program, the test framework's own
// allocations included, so it has to stay cheap and must not allocate anything itself.
void* operator new(std::size_t n) {
    // A failed compare-exchange writes the armed size into its first argument. The copy takes that
    // write, and n still holds the requested size for malloc below.
    std::size_t failing = n;
    // Without the test for zero, a request for 0 bytes would equal the disarmed value and throw
    // although no test asked for a failure.
    if (n != 0 && failAllocationOfSize.compare_exchange_strong(failing, 0)) throw std::bad_alloc();
    // malloc(0) may return null, which would look like short memory, so an empty request takes one
    // byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Goes through the throwing form so that an armed size also hits code that allocates with
// std::nothrow, which then sees null instead of an exception.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
// The replaced operator new takes its memory from malloc, so each of these forms has to give it
// back with free. The array forms need no replacement, as the standard ones call these.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using kesta::ContainsInOrder;
using kesta::FindNth;
using kesta::FormatFile;
using kesta::GetField;
using kesta::test::Gbk;
using kesta::test::RecordingPrompter;
using kesta::test::TempDir;
using kesta::test::Utf8;
using kesta::test::WriteFile;

// Filler for the buffers handed to the reader. It must not be zero, or a missing terminator would
// go unnoticed.
constexpr char kJunk = '\x5a';

// The text up to the buffer's terminator.
std::string Terminated(const std::vector<char>& buffer) {
    // The search is bounded by the vector, so a callee that wrote no terminator gives the marker
    // text, which no test expects, rather than a read past the end.
    auto end = std::find(buffer.begin(), buffer.end(), '\0');
    if (end == buffer.end()) return "<no terminator>";
    return std::string(buffer.begin(), end);
}

// The lookup's result as text, or nothing when not found; the buffer is
// heap-allocated at exactly its size so that the sanitizer sees an overrun.
std::optional<std::string> Lookup(FormatFile& file, const char* section, const char* key,
                                  int size = kesta::kLineBufferSize) {
    std::vector<char> value(static_cast<std::size_t>(size), kJunk);
    int result = file.GetValue(section, key, value.data(), size);
    // The return value and the object's flag must agree after every lookup, found or not, so each
    // test that uses this helper checks that pair too.
    EXPECT_EQ(result, file.ErrorFlag());
    // A failed lookup has to leave the caller's buffer as it was. An empty value that was found
    // comes back as an empty string instead, so callers can tell the two apart.
    if (result != 0) {
        for (char c : value) EXPECT_EQ(c, kJunk) << "buffer touched by a failed lookup";
        return std::nullopt;
    }
    return Terminated(value);
}

// Counterpart of Lookup for template lines, with n counted from 1. After a failure it looks only
// at the result and the flag and makes no demand on what the buffer holds.
std::optional<std::string> NthLine(FormatFile& file, const char* section, int n,
                                   int maxLength = kesta::kLineBufferSize) {
    std::vector<char> line(static_cast<std::size_t>(maxLength), kJunk);
    int result = file.GetNthLine(section, line.data(), n, maxLength);
    EXPECT_EQ(result, file.ErrorFlag());
    if (result != 0) return std::nullopt;
    return Terminated(line);
}

// Every line the reader gives until it reports the end.
std::vector<std::string> AllLines(FormatFile& file, int maxLength) {
    std::vector<std::string> lines;
    // The bound turns a reader that stops advancing into a test failure instead of an endless
    // loop.
    for (int guard = 0; guard < 100000; ++guard) {
        // A new junk-filled buffer for each line keeps the text and terminator of the line before
        // from passing for this one's. maxLength must be at least 1, because the end check reads
        // line[0].
        std::vector<char> line(static_cast<std::size_t>(maxLength), kJunk);
        if (file.ReadLine(line.data(), maxLength) != 0) {
            EXPECT_EQ(line[0], '\0') << "the end leaves the buffer empty";
            EXPECT_EQ(file.ErrorFlag(), 1);
            return lines;
        }
        EXPECT_EQ(file.ErrorFlag(), 0);
        lines.push_back(Terminated(line));
    }
    ADD_FAILURE() << "the reader never reported the end";
    return lines;
}

class FormatFileTest : public ::testing::Test {
protected:
    // The bytes are written as given, so callers choose line ends and encoding themselves. Each
    // call overwrites the same file. The fixture's prompter already exists when the constructor
    // runs and so records a box shown while loading.
    std::unique_ptr<FormatFile> Load(const std::string& bytes) {
        WriteFile(dir / "format.txt", bytes);
        return std::make_unique<FormatFile>((dir / "format.txt").c_str());
    }

    // Exactly one error box with the given UTF-8 text, or none.
    void ExpectShown(const char* utf8) {
        if (!utf8) {
            EXPECT_TRUE(prompter.shown.empty());
            return;
        }
        // This guards shown[0] below. A failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_EQ(prompter.shown.size(), 1u);
        const auto& box = prompter.shown[0];
        EXPECT_EQ(box.caption, Gbk("错误"));
        EXPECT_EQ(box.text, Gbk(utf8)) << Utf8(box.text);
        EXPECT_EQ(box.buttons, kesta::Buttons::Ok);
        EXPECT_TRUE(box.systemModal);
    }

    TempDir dir;
    RecordingPrompter prompter;
};

// --- Loading ---------------------------------------------------------------

// A file of the given size whose first section is readable, padded with
// blank lines.
std::string SizedFile(std::size_t size) {
    // These two lines take 23 bytes. For 30720 the loop adds 15,348 line ends and reaches 30,719,
    // and the single blank after it makes up the odd byte; for 30721 the pairs come out even. A
    // size below 23 still gives 23 bytes.
    std::string bytes = "[PAPER]\r\nPAGE_SIZE=66\r\n";
    while (bytes.size() + 2 <= size) bytes += "\r\n";
    if (bytes.size() < size) bytes += " ";
    return bytes;
}

TEST_F(FormatFileTest, LoadsAFileOfExactlyTheLimit) {
    auto file = Load(SizedFile(30720));
    ExpectShown(nullptr);
    EXPECT_EQ(file->ErrorFlag(), 0);
    ASSERT_EQ(file->Size(), 30720);
    // The data must equal the file byte for byte: loading a file with no declared encoding changes
    // nothing in it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->Data()), 30720), SizedFile(30720));
    EXPECT_EQ(Lookup(*file, "PAPER", "PAGE_SIZE"), "66");
}

TEST_F(FormatFileTest, EmptyFileLoadsAndFindsNothing) {
    auto file = Load("");
    ExpectShown(nullptr);
    // An empty file is a successful load with the flag at 0. It is the lookups afterwards that
    // raise the flag, without showing a box.
    EXPECT_EQ(file->ErrorFlag(), 0);
    EXPECT_EQ(file->Size(), 0);
    EXPECT_EQ(Lookup(*file, "PAPER", "PAGE_SIZE"), std::nullopt);
    EXPECT_EQ(file->GetLines("PAPER"), 0);
    EXPECT_EQ(file->ErrorFlag(), 1);
    EXPECT_EQ(file->GetByte(), 0xFF);
    EXPECT_EQ(file->ErrorFlag(), 1);
}

// Every failed load: its own message, then an empty object in which no
// lookup finds anything.
void ExpectEmptyAfterFailure(FormatFile& file) {
    // The flag has to be read before the lookups, since each of them sets it anew and would hide
    // what the load left.
    EXPECT_EQ(file.ErrorFlag(), 1);
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(Lookup(file, "PAPER", "PAGE_SIZE"), std::nullopt);
    EXPECT_EQ(NthLine(file, "PAPER", 1), std::nullopt);
}

TEST_F(FormatFileTest, OneByteOverTheLimitIsRefused) {
    auto file = Load(SizedFile(30721));
    ExpectShown("打印格式说明文件太长!");
    ExpectEmptyAfterFailure(*file);
}

TEST_F(FormatFileTest, MissingFileCannotBeOpened) {
    FormatFile file((dir / "absent.txt").c_str());
    ExpectShown("无法打开打印格式说明文件!");
    ExpectEmptyAfterFailure(file);
}

TEST_F(FormatFileTest, NullPathCannotBeOpened) {
    FormatFile file(nullptr);
    ExpectShown("无法打开打印格式说明文件!");
    ExpectEmptyAfterFailure(file);
}

TEST_F(FormatFileTest, ShortMemoryIsReportedAsSuch) {
    const std::string bytes = SizedFile(12345);
    WriteFile(dir / "format.txt", bytes);
    // Armed only after the bytes are built and written, so that none of that work can use up the
    // failure before the loader runs.
    failAllocationOfSize = bytes.size();
    FormatFile file((dir / "format.txt").c_str());
    EXPECT_EQ(failAllocationOfSize.load(), 0u) << "the loader never allocated the file's size";
    // If the check above failed, the size is still armed. Clearing it keeps the failure from
    // striking some later allocation in this or another test.
    failAllocationOfSize = 0;
    ExpectShown("内存不足以装下格式说明文件!");
    ExpectEmptyAfterFailure(file);
}

// A folder opens for reading but fails at the read.
TEST_F(FormatFileTest, ReadFailureIsReportedAsSuch) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
    // The read error is expected only where the folder reports a size that a loadable file could
    // have, from 1 byte to the limit. File systems differ in this, so others skip the test.
    if (info.st_size == 0 || info.st_size > kesta::kMaxFormatFileSize) {
        GTEST_SKIP() << "this file system gives a folder no usable size";
    }
    FormatFile file(dir.path().c_str());
    ExpectShown("读格式说明文件时出错!");
    ExpectEmptyAfterFailure(file);
}

// --- Cursor ----------------------------------------------------------------

TEST_F(FormatFileTest, SeekAndGetByteKeepToTheData) {
    auto file = Load("ab\xff");
    EXPECT_EQ(file->GetByte(), 'a');
    // Origin 1 counts from the cursor: the read above moved it to 1, so this lands on 2, the 0xFF
    // byte. Origin 0 counts from the start.
    EXPECT_EQ(file->Seek(1, 1), 0);
    EXPECT_EQ(file->GetByte(), 0xFF);  // a real 0xFF byte...
    EXPECT_EQ(file->ErrorFlag(), 0);
    // The returned byte cannot tell data from the end, as both are 0xFF. Only the flag can, so
    // callers have to look at it.
    EXPECT_EQ(file->GetByte(), 0xFF);  // ...and the end of the data
    EXPECT_EQ(file->ErrorFlag(), 1);
    EXPECT_EQ(file->Position(), 3);

    EXPECT_EQ(file->Seek(3, 0), 0);  // the end itself is a valid cursor
    EXPECT_EQ(file->Seek(4, 0), 1);
    EXPECT_EQ(file->Position(), 4);  // kept although out of range
    EXPECT_EQ(file->GetByte(), 0xFF);
    // A read outside the data does not move the cursor.
    EXPECT_EQ(file->Position(), 4);
    EXPECT_EQ(file->Seek(-1, 0), 1);
    EXPECT_EQ(file->GetByte(), 0xFF);
    EXPECT_EQ(file->Seek(1, 0), 0);
    // The result tells whether the cursor lies within the data, not whether the origin was
    // understood, so it is 0 here with the cursor still at 1.
    EXPECT_EQ(file->Seek(1, 2), 0);  // unknown origin: cursor unchanged
    EXPECT_EQ(file->Position(), 1);
    // From cursor 1 the sum would pass the largest int. It must count as out of range rather than
    // wrap to some position.
    EXPECT_EQ(file->Seek(INT_MAX, 1), 1);  // no overflow
    EXPECT_EQ(file->GetByte(), 0xFF);
}

// --- ReadLine --------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string bytes;
    // Counts the terminator, so 4 leaves room for three bytes of text.
    int maxLength;
    std::vector<std::string> lines;
};

// Running through the alphabet makes neighbouring bytes differ, so a cut that is off by one shows
// up in the comparison.
std::string Pattern(std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

const std::string kLong = Pattern(10500);

// A CR ends a line and takes the next byte with it, whatever that is. A full buffer also ends a
// line and drops one byte: "abcdef" with room for 4 gives "abc", loses d, then gives "ef". In
// "abcd" before a CR the dropped byte is d, so the CR then ends an empty line of its own. With
// room for 1, each call uses up one byte and gives an empty line. kLong must stay defined above,
// as both are built at start-up in file order.
const ReadCase kReadCases[] = {
    {"CrLfEndsLines", "ab\r\ncd", 100, {"ab", "cd"}},
    {"FinalCrLfAddsNoLine", "ab\r\n", 100, {"ab"}},
    {"EmptyLinesAreLines", "\r\n\r\nx", 100, {"", "", "x"}},
    {"ByteAfterCrAlwaysDropped", "ab\rXcd\r\n", 100, {"ab", "cd"}},
    {"CrAsLastByte", "ab\r", 100, {"ab"}},
    {"BareLfIsOrdinary", "a\nb\nc\n", 100, {"a\nb\nc\n"}},
    {"ByteFFIsData",
     "a\xff"
     "b",
     100,
     {"a\xff"
      "b"}},
    {"FitsExactly", "abc\r\nd", 4, {"abc", "d"}},
    {"CutLosesOneByte", "abcdef\r\n", 4, {"abc", "ef"}},
    {"CutJustBeforeCr", "abcd\r\nx", 4, {"abc", "", "x"}},
    {"LongLine", kLong, 10000, {kLong.substr(0, 9999), kLong.substr(10000)}},
    {"OneByteBufferStillEnds", "abc", 1, {"", "", ""}},
    {"NothingAtAll", "", 100, {}},
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadLineTest : public FormatFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadLineTest, GivesTheLinesThenTheEnd) {
    auto file = Load(GetParam().bytes);
    EXPECT_EQ(AllLines(*file, GetParam().maxLength), GetParam().lines);
    // The reader must have consumed every byte, and reporting the end must not push the cursor
    // beyond it.
    EXPECT_EQ(file->Position(), file->Size());
}

// The case names become test names, so they must be unique in their table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormatFileTest, ReadLineWithoutRoomTouchesNothing) {
    auto file = Load("abc\r\n");
    char buffer = kJunk;
    EXPECT_EQ(file->ReadLine(&buffer, 0), 1);
    EXPECT_EQ(file->ReadLine(&buffer, -5), 1);
    EXPECT_EQ(file->ReadLine(nullptr, 10), 1);
    EXPECT_EQ(buffer, kJunk);
    // A refused call consumes nothing, so the line can still be read with a proper buffer.
    EXPECT_EQ(file->Position(), 0);
}

// --- Section headers -------------------------------------------------------

struct HeaderCase {
    const char* name;
    const char* line;
    bool isHeader;
};

// Blanks and tabs around the brackets and around the name do not count. Inside the name they do,
// as do letter case and any other text on the line.
const HeaderCase kHeaderCases[] = {
    {"Plain", "[PAPER]", true},
    {"BlanksInside", "[ PAPER ]", true},
    {"BlanksBefore", "   [PAPER]", true},
    {"TabAfter", "[PAPER]\t", true},
    {"TabsEverywhere", "\t[\tPAPER\t]\t", true},
    {"BlankInName", "[PA PER]", false},
    {"OtherCase", "[paper]", false},
    {"TextAfter", "[PAPER] x", false},
    {"TextBefore", "x[PAPER]", false},
    {"LongerName", "[PAPERS]", false},
    {"DoubleBracket", "[[PAPER]]", false},
    {"NoBrackets", "PAPER", false},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public FormatFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, OpensTheSectionOnlyWhenExact) {
    auto file = Load(std::string(GetParam().line) + "\r\nPAGE_SIZE=66\r\n");
    // The header is tested through a lookup: if the first line does not open the section, the key
    // below it belongs to none and is not found.
    auto expected = GetParam().isHeader ? std::optional<std::string>("66") : std::nullopt;
    EXPECT_EQ(Lookup(*file, "PAPER", "PAGE_SIZE"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- GetValue --------------------------------------------------------------

struct ValueCase {
    const char* name;
    const char* file;  // UTF-8, converted to GBK
    const char* section;
    const char* key;
    // Nothing means the key is not found; an empty string means it is found with an empty value.
    std::optional<std::string> value;  // UTF-8
};

// A line stops the search once the key stands somewhere before an equals sign. With blanks before
// the first equals sign removed, the key must then touch an equals sign, or the lookup fails for
// good: PAGE stops at PAGE_SIZE=66 and never reaches PAGE=1. The key may be the tail of a longer
// one, so WIDTH finds PAGE_WIDTH=80. The value starts after the line's first equals sign, which
// gives "1 KEY=2" for KEY in "A=1 KEY=2". A line in brackets ends the section, even if it is a
// template line.
const ValueCase kValueCases[] = {
    {"Simple", "[PAPER]\r\nPAGE_SIZE=66\r\n", "PAPER", "PAGE_SIZE", "66"},
    {"BlanksBeforeEqualDropped", "[PAPER]\r\n  PAGE_SIZE\t = 66\r\n", "PAPER", "PAGE_SIZE", " 66"},
    {"EmptyValueIsFound", "[PAPER]\r\nPAGE_SIZE=\r\n", "PAPER", "PAGE_SIZE", ""},
    {"LastLineWithoutCr", "[PAPER]\r\nPAGE_SIZE=66", "PAPER", "PAGE_SIZE", "66"},
    {"BlanksAfterEqualKept", "[FONT]\r\nFACE = Arial \r\n", "FONT", "FACE", " Arial "},
    {"DefaultPrinterWithBlank", "[OPTION]\r\nPRINTER_NAME = 缺省\r\n", "OPTION", "PRINTER_NAME",
     " 缺省"},
    {"KeyInsideLongerKey", "[FONT]\r\nPAGE_WIDTH=80\r\nWIDTH=5\r\n", "FONT", "WIDTH", "80"},
    {"LongerKeyStopsTheSearch", "[PAPER]\r\nPAGE_SIZE=66\r\nPAGE=1\r\n", "PAPER", "PAGE",
     std::nullopt},
    {"KeyBeforeEqualNotAdjacent", "[A]\r\nKEY X=1\r\nKEY=2\r\n", "A", "KEY", std::nullopt},
    {"ValueAfterFirstEqual", "[A]\r\nA=1 KEY=2\r\n", "A", "KEY", "1 KEY=2"},
    {"TemplateLineAsFormat", "[Detail]\r\nLINES=1\r\nTotal = @(Total)\r\n", "Detail", "Total",
     " @(Total)"},
    {"KeyAfterEqualPassedOver", "[A]\r\nX=KEY\r\nKEY=2\r\n", "A", "KEY", "2"},
    {"BracketLineHidesKeys", "[Detail]\r\nLINES=1\r\n[@(No)]\r\nNo=%d\r\n", "Detail", "No",
     std::nullopt},
    {"KeysBeforeBracketLineFound", "[Detail]\r\nNo=%d\r\nLINES=1\r\n[@(No)]\r\n", "Detail", "No",
     "%d"},
    {"NextSectionEndsTheSearch", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "A", "Y", std::nullopt},
    {"LaterSection", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "B", "Y", "2"},
    {"OnlyFirstSectionOfAName", "[A]\r\nX=1\r\n[B]\r\n[A]\r\nY=2\r\n", "A", "Y", std::nullopt},
    {"FirstSectionOfANameWins", "[A]\r\nX=1\r\n[A]\r\nX=2\r\n", "A", "X", "1"},
    {"KeyBeforeAnySection", "X=1\r\n[A]\r\nY=2\r\n", "A", "X", std::nullopt},
    {"MissingSection", "[A]\r\nX=1\r\n", "B", "X", std::nullopt},
    {"GbkSectionName", "[填充行]\r\nLINES=1\r\n-----\r\n", "填充行", "LINES", "1"},
    {"GbkValue", "[A]\r\nTITLE=合计：\r\n", "A", "TITLE", "合计："},
    {"CrDropsTheNextByte", "[A]\rKEY=1\r\n", "A", "KEY", std::nullopt},
    {"CrDropsTheNextByteRest", "[A]\rKEY=1\r\n", "A", "EY", "1"},
    {"LfOnlyFileHasOneLine", "[PAPER]\nPAGE_SIZE=66\n", "PAPER", "PAGE_SIZE", std::nullopt},
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueTest : public FormatFileTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, FindsWhatTheScanFinds) {
    const ValueCase& c = GetParam();
    auto file = Load(Gbk(c.file));
    // The key goes in unconverted, so the keys of the table have to be ASCII.
    auto value = Lookup(*file, Gbk(c.section).c_str(), c.key);
    std::optional<std::string> expected;
    if (c.value) expected = Gbk(*c.value);
    EXPECT_EQ(value, expected);
    // A key or section that is not found is an ordinary result and must not bring up an error box.
    ExpectShown(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormatFileTest, ValueIsCutToTheCallersBuffer) {
    auto file = Load("[A]\r\nK=abcdefghij\r\n");
    // Ten characters and the terminator just fit in 11; with 5, four characters remain.
    EXPECT_EQ(Lookup(*file, "A", "K", 11), "abcdefghij");
    EXPECT_EQ(Lookup(*file, "A", "K", 5), "abcd");
    EXPECT_EQ(Lookup(*file, "A", "K", 1), "");

    char untouched = kJunk;
    EXPECT_EQ(file->GetValue("A", "K", &untouched, 0), 0);  // found, nowhere to put it
    EXPECT_EQ(untouched, kJunk);
    // With no buffer, or no room in it, the result still says that the key exists.
    EXPECT_EQ(file->GetValue("A", "K", nullptr, 10), 0);
}

TEST_F(FormatFileTest, LongestValueOfALineFitsTheLineBuffer) {
    const std::string value = Pattern(9997);  // "K=" + value = 9,999 bytes
    auto file = Load("[A]\r\nK=" + value + "\r\n");
    EXPECT_EQ(Lookup(*file, "A", "K"), value);
}

TEST_F(FormatFileTest, LookupLeavesTheCursorBehindTheKeyLine) {
    auto file = Load("[A]\r\nK=1\r\nnext\r\n");
    ASSERT_EQ(Lookup(*file, "A", "K"), "1");
    // The header and the key line take 5 bytes each, so the cursor stands at 10, the first byte of
    // "next". After a LINES line that is where the template lines begin.
    EXPECT_EQ(file->Position(), 10);
}

// --- GetLines and GetNthLine -----------------------------------------------

const char kLinesFile[] =
    "[S]\r\n"
    "LINES=2\r\n"
    "\r\n"
    "abc\r\n"
    "[T]\r\n"
    "LINES = 3\r\n"
    "[X]\r\n"  // template lines are taken by position, whatever they hold
    "K=v\r\n"
    "x\r\n"
    "[N]\r\n"
    "LINES=abc\r\n"
    "[E]\r\n"
    "LINES=1\r\n";

struct NthCase {
    const char* name;
    const char* section;
    int n;
    int maxLength;
    std::optional<std::string> line;
};

// Both the LINES value and the file limit n. Section S has two lines, so its third is refused
// although the file goes on with [T]. LINES=abc counts as 0 and leaves no line at all, while E
// promises one line but the file ends before it.
const NthCase kNthCases[] = {
    {"EmptyFirstLine", "S", 1, 100, ""},
    {"SecondLine", "S", 2, 100, "abc"},
    {"BeyondLines", "S", 3, 100, std::nullopt},
    {"ZeroIsNoLine", "S", 0, 100, std::nullopt},
    {"NegativeIsNoLine", "S", -1, 100, std::nullopt},
    {"CutToMaxLength", "S", 2, 3, "ab"},
    {"HeaderLikeTemplateLine", "T", 1, 100, "[X]"},
    {"KeyLikeTemplateLine", "T", 2, 100, "K=v"},
    {"ThirdLine", "T", 3, 100, "x"},
    {"LinesNotANumber", "N", 1, 100, std::nullopt},
    {"LinesIsLastLine", "E", 1, 100, std::nullopt},
    {"MissingSection", "Z", 1, 100, std::nullopt},
};

void PrintTo(const NthCase& c, std::ostream* os) { *os << c.name; }

class NthLineTest : public FormatFileTest, public ::testing::WithParamInterface<NthCase> {};

TEST_P(NthLineTest, TakesTemplateLinesByPosition) {
    auto file = Load(kLinesFile);
    EXPECT_EQ(NthLine(*file, GetParam().section, GetParam().n, GetParam().maxLength),
              GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, NthLineTest, ::testing::ValuesIn(kNthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormatFileTest, GetLinesConvertsTheValue) {
    auto file = Load(kLinesFile);
    EXPECT_EQ(file->GetLines("S"), 2);
    EXPECT_EQ(file->GetLines("T"), 3);  // leading blank skipped
    // A count of 0 alone does not say whether the section is missing. The flag does: 0 here, 1 for
    // section Z below.
    EXPECT_EQ(file->GetLines("N"), 0);  // found, no digits
    EXPECT_EQ(file->ErrorFlag(), 0);
    EXPECT_EQ(file->GetLines("Z"), 0);
    EXPECT_EQ(file->ErrorFlag(), 1);
}

// --- Text functions --------------------------------------------------------

struct OrderCase {
    const char* text;
    std::vector<const char*> strings;
    int result;
};

// The function takes a count and then that many strings, and a vector cannot be spread into
// arguments at run time, so each length has its own call. The -1 for an unhandled length matches
// no expected result.
int CallContainsInOrder(const char* text, const std::vector<const char*>& s) {
    switch (s.size()) {
    case 0: return ContainsInOrder(text, 0);
    case 1: return ContainsInOrder(text, 1, s[0]);
    case 2: return ContainsInOrder(text, 2, s[0], s[1]);
    case 3: return ContainsInOrder(text, 3, s[0], s[1], s[2]);
    default: ADD_FAILURE() << "add a case"; return -1;
    }
}

TEST(ContainsInOrder, FollowsStartsOfEarlierMatches) {
    // The next search begins one byte after the start of the last match, not after its end. So "b"
    // is found inside the "ab" just matched, while a second "a" in the text "a" starts at the
    // terminator and fails. An empty string matches there, and the search does not step past the
    // terminator, so another empty one matches too.
    const OrderCase cases[] = {
        {"abc", {"a", "c"}, 1},
        {"abc", {"c", "a"}, 0},
        {"abc", {"a", "x"}, 0},
        {"abc", {}, 1},
        {"", {}, 1},
        {"ab", {"ab", "b"}, 1},  // overlapping matches count
        {"aa", {"aa", "a"}, 1},
        {"a", {"a", "a"}, 0},
        {"[X]", {"[", "X", "]"}, 1},
        {"a", {"a", "", ""}, 1},  // empty strings matched at the very end
        {"a", {"a", "", "x"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CallContainsInOrder(c.text, c.strings), c.result);
    }
}

TEST(RemoveBlanks, WorkInPlace) {
    char all[] = " a\tb = c\td ";
    kesta::RemoveBlanks(all, all);
    EXPECT_STREQ(all, "ab=cd");

    // Only the blanks before the first equals sign go; the one before the second sign stays. Text
    // with no equals sign, as further down, loses all its blanks.
    char beforeEqual[] = " a\tb = c\td =e ";
    kesta::RemoveBlanksBeforeEqual(beforeEqual, beforeEqual);
    EXPECT_STREQ(beforeEqual, "ab= c\td =e ");

    char noEqual[] = " a b ";
    kesta::RemoveBlanksBeforeEqual(noEqual, noEqual);
    EXPECT_STREQ(noEqual, "ab");
}

TEST(FindNth, CountsSeparators) {
    const char text[] = "a,b";
    // Separators count from 1, and zero or less gives the start of the text.
    EXPECT_EQ(FindNth(text, ',', 0), text);
    EXPECT_EQ(FindNth(text, ',', -3), text);
    EXPECT_EQ(FindNth(text, ',', 1), text + 1);
    EXPECT_EQ(FindNth(text, ',', 2), nullptr);
    EXPECT_EQ(FindNth(text, '\0', 1), nullptr);  // the terminator is no separator
    const char empties[] = ",,";
    EXPECT_EQ(FindNth(empties, ',', 2), empties + 1);
    EXPECT_EQ(FindNth(empties, ',', 3), nullptr);
}

struct FieldCase {
    const char* text;
    // Fields count from 0, unlike the separators in FindNth.
    int n;
    int size;
    const char* field;  // null: no such field
};

TEST(GetField, CopiesOneFieldCutToSize) {
    // Text with k separators has k + 1 fields, so "a," has an empty field 1 and the empty text an
    // empty field 0. The size includes the terminator, and cutting one field does not shift the
    // next: field 1 of "abcd,e" is "e" even with size 3. INT_MAX has to be refused without
    // overflowing when fields are counted.
    const FieldCase cases[] = {
        {"a,b,c", 0, 10, "a"},     {"a,b,c", 1, 10, "b"},         {"a,b,c", 2, 10, "c"},
        {"a,b,c", 3, 10, nullptr}, {"a,,c", 1, 10, ""},           {"abcd,e", 0, 3, "ab"},
        {"abcd,e", 1, 3, "e"},     {"abc", 0, 4, "abc"},          {"abc", 0, 3, "ab"},
        {"", 0, 10, ""},           {"", 1, 10, nullptr},          {",a", 0, 10, ""},
        {"a,", 1, 10, ""},         {"a,b", -1, 10, nullptr},      {"a,b", 0, 1, ""},
        {"a,b", 0, 0, nullptr},    {"a,b", INT_MAX, 10, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " field " + std::to_string(c.n) + " size " +
                     std::to_string(c.size));
        std::vector<char> destination(static_cast<std::size_t>(c.size), kJunk);
        char* result = GetField(c.text, ',', c.n, destination.data(), c.size);
        if (!c.field) {
            EXPECT_EQ(result, nullptr);
            // A missing field leaves the destination as it was, so null is the only sign of it.
            for (char b : destination) EXPECT_EQ(b, kJunk);
            continue;
        }
        ASSERT_EQ(result, destination.data());
        EXPECT_STREQ(result, c.field);
        // The last byte must be zero even when the field is much shorter than the buffer, where a
        // terminator right after the text alone would leave junk.
        EXPECT_EQ(destination.back(), '\0');
    }
}

TEST(GetField, SplitsGbkTextAtCommas) {
    // The second byte of a GBK character is 0x40 or higher and a comma is 0x2C, so a search by
    // single bytes cannot split a character.
    const std::string text = Gbk("宋体,合计：,12");
    char field[20];
    ASSERT_NE(GetField(text.c_str(), ',', 1, field, sizeof field), nullptr);
    EXPECT_EQ(std::string(field), Gbk("合计："));
}

}  // namespace
