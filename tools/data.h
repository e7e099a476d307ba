// SPDX-License-Identifier: Apache-2.0
// The data of a report: which sections to commit with which values in the
// page header, the body and the page footer.  A small report is one JSON
// file; a long body streams from CSV or JSON Lines, one row at a time.
#ifndef KESTA_TOOLS_DATA_H
#define KESTA_TOOLS_DATA_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kesta::tool {

struct Value {
    enum class Kind { Text, Integer, Real, Capitals, Sum, PageSum };
    Kind kind = Kind::Text;
    std::string text;  // GBK; for Sum and PageSum (and Capitals of one) the column
    long integer = 0;
    double real = 0;
    bool numberIsText = false;  // a CSV cell: text that may be read as a number
    bool capitalsOfSum = false, capitalsOfPageSum = false;
};

struct Commit {
    std::string section;                                // GBK
    std::vector<std::pair<std::string, Value>> values;  // names in GBK
    std::string where;  // "file:line" for messages (locale encoding)
};

// Thrown for data that cannot be read; what() holds "where: message".
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RowSource {
public:
    virtual ~RowSource() = default;
    // The next body row; false at the end.  Throws DataError.
    virtual bool Next(Commit& row) = 0;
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
};

// Reads a report's JSON file; a stream path in it is taken relative to the
// file's folder.  Throws DataError.
ReportData ReadReport(const std::string& path);

// A number in a text cell, as a decimal; false when the text is not one.
bool ParseLong(const std::string& text, long* out);
bool ParseDouble(const std::string& text, double* out);
// An amount in millionths, for exact sums of money columns.
bool ToMicros(const Value& v, std::int64_t* out);

}  // namespace kesta::tool

#endif
