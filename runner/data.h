// SPDX-License-Identifier: Apache-2.0
// The data of a report: which sections to commit with which values in the
// page header, the body and the page footer.  A small report is one JSON
// file; a long body streams from CSV or JSON Lines, one row at a time.
#ifndef KESTA_RUNNER_DATA_H
#define KESTA_RUNNER_DATA_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "money/convert_print.h"
#include "runner/database_query.h"

namespace kesta::runner {

// A body record (a CSV record, a JSON line) is read no further than this: a
// file without line ends, or /dev/zero, must not fill the memory.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;
// A JSON report, or a format file as the command reads it, no further than this.
inline constexpr std::size_t kMaxJsonReportBytes = std::size_t{64} << 20;

struct Value {
    enum class Kind { Text, Integer, Real, Capitals, Sum, PageSum, GroupSum, GroupCount };
    Kind kind = Kind::Text;
    std::string text;  // GBK; for Sum and PageSum (and Capitals of one) the column;
                       // for a number of the data, the number as written
    long integer = 0;
    double real = 0;
    bool numberIsText = false;  // a CSV cell: text that may be read as a number
    bool capitalsOfSum = false, capitalsOfPageSum = false;
    // Groups and cheques: capitals in the words bills write ({"style":
    // "cheque"}), of text (a literal amount, as written) or of a sum.
    bool cheque = false;
    bool capitalsOfGroupSum = false;  // of the group's sum
};

// What an empty cell (blanks or nothing) of a value whose format is a
// number's becomes: an error, as it always was, zero printed as zero, or
// zero printed blank (as wide as the format prints zero).
enum class EmptyNumbers { Error, Zero, Blank };

struct Commit {
    std::string section;                                // GBK
    std::vector<std::pair<std::string, Value>> values;  // names in GBK
    std::string where;  // "file:line" for messages (locale encoding)
};

// Thrown for data that cannot be read; what() holds "where: message".
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CsvSource;

// Where the body rows come from: the seam for a source of any kind (a CSV
// or JSON Lines stream here; a query, an iterable, rows pushed one by one),
// which Job::rows takes.  The report reads it once, on the running thread,
// row by row while its pages are made, and binds each row as a row of a
// JSON report: Integer and Real are numbers, Text is text (which a
// number's format takes when it reads as one), Sum, PageSum and Capitals
// are computed as the report's own.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The next body row, into row (which holds the previous one, to be
    // overwritten); false at the end.  row.section and the values' names
    // are GBK; row.where names the row in messages ("query:12").  A row that
    // cannot be read throws DataError ("where: why"), which fails the run.
    virtual bool Next(Commit& row) = 0;
    // The CSV source, whose records are read without a Commit per row.
    virtual CsvSource* AsCsv() { return nullptr; }
    // Back to the first row, for a report that counts its pages first
    // (@(PageCount)); false for a source read once only.
    virtual bool Rewind() { return false; }
};

// A file read in blocks by read(2): a read error is an error, never the end.
class BlockInput {
public:
    // Throws DataError when the file cannot be opened.  "-" is standard input.
    explicit BlockInput(const std::string& path);
    // Bytes already read, named as the file they came from.
    BlockInput(std::string name, std::string_view bytes);
    ~BlockInput();
    BlockInput(const BlockInput&) = delete;
    BlockInput& operator=(const BlockInput&) = delete;

    const std::string& name() const { return name_; }
    // The next byte, or -1 at the end.  Throws DataError on a read error.
    int Get() {
        if (pos == end && !Fill()) return -1;
        return static_cast<unsigned char>(buffer[pos++]);
    }
    int Peek() {
        if (pos == end && !Fill()) return -1;
        return static_cast<unsigned char>(buffer[pos]);
    }
    // The bytes read and not yet taken, at least one unless at the end.
    std::string_view Buffered() {
        if (pos == end) Fill();
        return std::string_view(buffer.get() + pos, end - pos);
    }
    void Skip(std::size_t n) { pos += n; }
    // How many times the buffer was filled: a scan of Buffered() holds
    // while this stays the same.
    std::uint64_t fills() const { return fills_; }
    // Appends the bytes up to the next LF (dropped) to line; false at the end
    // of the file with nothing read.  A line longer than limit throws.
    bool ReadLine(std::string& line, std::size_t limit, long lineNumber);
    // Appends the rest of the file to out; false when that would pass limit.
    bool ReadAll(std::string& out, std::size_t limit);

private:
    bool Fill();
    std::string name_;
    int fd = -1;
    bool own = false;
    std::uint64_t fills_ = 0;

public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

private:
    std::unique_ptr<char[]> buffer;
    std::size_t pos = 0, end = 0;
};

// RFC 4180 CSV, one record at a time: quoted fields that span lines, CR LF,
// LF or CR line ends.  Its fields are GBK and zero-terminated, valid until
// the next record.
class CsvSource : public RowSource {
public:
    enum class Encoding { Utf8, Gbk };
    CsvSource(std::unique_ptr<BlockInput> in, std::string section, Encoding encoding);
    // The records of bytes cut from like's file at its line firstLine, read
    // with like's header, section and encoding: the same rows and messages
    // as like would give of them.
    CsvSource(const CsvSource& like, std::string_view bytes, long firstLine);

    bool Next(Commit& row) override;
    CsvSource* AsCsv() override { return this; }

    // The next record; false at the end.  Blank lines are skipped.
    bool NextRecord();
    std::size_t size() const { return ends.size(); }
    std::string_view field(std::size_t i) const {
        std::size_t from = i == 0 ? 0 : ends[i - 1] + 1;
        return std::string_view(gbk.data() + from, ends[i] - from);
    }
    const char* fieldText(std::size_t i) const {
        return gbk.data() + (i == 0 ? 0 : ends[i - 1] + 1);
    }
    long line() const { return recordLine; }  // of the record's first line
    const std::string& name() const { return in->name(); }
    const std::vector<std::string>& columns() const { return columns_; }  // GBK
    int sectionColumn() const { return sectionColumn_; }
    const std::string& section() const { return section_; }  // GBK
    std::string Where() const { return name() + ":" + std::to_string(recordLine); }
    // A split's cut: the next line with its LF when it lies whole in the
    // buffer without a quote or a CR but one before its LF, so that it is one
    // record, or blank; false for any other, which Next reads.  Valid until
    // the next read; SkipLine(line.size()) takes it.
    bool PeekPlainLine(std::string_view* line);
    void SkipLine(std::size_t n) {
        in->Skip(n);
        ++lineCount;
    }
    long lines() const { return lineCount; }  // the lines taken so far

private:
    bool ReadRecord();
    bool ReadBufferedRecord();
    void Convert();

    std::unique_ptr<BlockInput> in;
    std::string section_;
    Encoding encoding;
    std::vector<std::string> columns_;
    int sectionColumn_ = -1;
    long lineCount = 0, recordLine = 0;
    std::string raw, gbk;                    // the record's fields, each zero-terminated
    std::vector<std::size_t> rawEnds, ends;  // offsets of the terminators
    // Where the buffer (of fills() noLfFill) has no LF from noLfFrom on:
    // a long run without one is looked through once, not once a record.
    std::uint64_t noLfFill = ~std::uint64_t{0};
    const char* noLfFrom = nullptr;
};

enum class TextEncoding { Utf8, Gbk };

// Opens a body stream by its file name: .csv, or .jsonl/.ndjson; "-" with
// the format given is standard input.
std::unique_ptr<RowSource> OpenStream(const std::string& path, const std::string& format,
                                      const std::string& section, TextEncoding encoding);

struct ReportData {
    std::vector<Commit> header, footer, lastFooter;
    bool hasLastFooter = false;
    std::vector<Commit> body;              // inline rows
    std::string streamPath, streamFormat;  // a body stream, if any
    std::string streamSection = "Detail";  // GBK
    // A body from a database query, in place of a stream; a SQLite file
    // taken relative to the report's folder.
    DatabaseQuery database;

    // Groups: rows of the same values of these columns (GBK) are one group,
    // with its header and footer, taking the values they do not give from
    // the group's first and last row.
    std::vector<std::string> groupBy;
    std::vector<Commit> groupHeader, groupFooter;
    bool groupNewPage = false;  // each group begins a page
    bool sortGroups = false;    // "sort": the rows sorted by groupBy first
    // Page 1's header and footer in place of header and footer (the last
    // page's footer stays last_footer's when it has one).
    std::vector<Commit> firstHeader, firstFooter;
    bool hasFirstHeader = false, hasFirstFooter = false;
};

// Reads a report's JSON file; a stream path in it is taken relative to the
// file's folder.  Throws DataError.
ReportData ReadReport(const std::string& path);

// A whole file of at most limit bytes; throws DataError with the file and
// the reason (a directory, a read error, too long).
std::string ReadWholeFile(const std::string& path, std::size_t limit);

// Decimal numbers, strictly: blanks around, a sign, digits, a point and an
// exponent for a real; no hex, no infinities, nothing behind.  false when
// the text is not one (or is out of the type's range).
bool ParseLong(std::string_view text, long* out);
bool ParseDouble(std::string_view text, double* out);

// Amounts for sums, in millionths: exact for decimal text, and a JSON
// number is summed as it is written.  Up to the largest amount the money
// words spell, 9,999,999,999,999.99; a sum of such amounts checked after
// each of them never comes near the limits of the type.
__extension__ typedef __int128 Micros;
inline constexpr Micros kMaxSumMicros = static_cast<Micros>(kMaxAmountCents) * 10'000;
// The same amount, as messages name it: "9,999,999,999,999.99".
inline constexpr auto kLargestAmountText = [] {
    std::array<char, 32> text{};
    char digits[24] = {};
    int n = 0;
    for (std::uint64_t rest = kMaxAmountCents; rest != 0 || n < 3; rest /= 10)
        digits[n++] = static_cast<char>('0' + rest % 10);
    std::size_t at = 0;
    for (int i = n - 1; i >= 0; --i) {
        text[at++] = digits[i];
        if (i == 2)
            text[at++] = '.';
        else if (i > 2 && (i - 2) % 3 == 0)
            text[at++] = ',';
    }
    return text;
}();
inline constexpr const char* kLargestAmountInWords = kLargestAmountText.data();
// NotANumber: a text that is not one, or a value that is no number at all.
enum class Amount { NotANumber, Ok, OutOfRange };
Amount ToMicros(const Value& v, Micros* out);
Amount TextToMicros(std::string_view text, Micros* out);
// A plain amount ("1234.50", "-7": the form TextToMicros reads at once, below
// 2^53 millionths) read once for both its uses: *micros as TextToMicros makes
// them, *real the very double ParseDouble makes of the text.  False for
// any other text, which the two read each in its own way.
bool PlainAmount(std::string_view text, Micros* micros, double* real);
// The sum as the number the report shows: its whole units exact, its
// fraction rounded once, so that its cents print right at any size.
double MicrosToDouble(Micros m);

// The key of a row: its values of the columns by, each ended by a NUL;
// false with the column the row lacks.
bool GroupKeyOf(const std::vector<std::string>& by, const Commit& row, std::string* key,
                std::string* missing);

}  // namespace kesta::runner

#endif
