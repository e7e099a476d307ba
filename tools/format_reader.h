// SPDX-License-Identifier: Apache-2.0
// A read-only view of a format file that finds what the engine finds, with
// the line each answer came from.  The command needs it to bind values by
// their formats and to check a file before it runs; the engine's own reader
// is not part of the library's interface.
#ifndef KESTA_TOOLS_FORMAT_READER_H
#define KESTA_TOOLS_FORMAT_READER_H

#include <optional>
#include <string>
#include <vector>

namespace kesta::tool {

inline constexpr int kMaxFormatFileBytes = 30720;

struct Line {
    std::string text;  // GBK bytes, without its line end
    long offset;       // of its first byte in the file
    int number;        // 1-based, counting LF as an editor does
    bool endsInCr;
};

// Where a lookup stopped and what it found there.
struct Lookup {
    bool found = false;
    std::string value;
    int stopLine = -1;  // index into lines() of the line the scan stopped at; -1 at the end
};

class FormatReader {
public:
    // Loads the whole file; error() says why when it cannot.
    explicit FormatReader(const std::string& path);
    // From bytes already in memory.
    static FormatReader FromBytes(std::string bytes);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& bytes() const { return bytes_; }
    const std::vector<Line>& lines() const { return lines_; }

    // Index of the first line that is the header of section; -1 when none.
    int FindSection(const std::string& section) const;
    // GetValue as the engine runs it.
    Lookup GetValue(const std::string& section, const std::string& key) const;
    // LINES of a section, nullopt when the lookup fails.
    std::optional<int> GetLines(const std::string& section, int* linesLine = nullptr) const;
    // The n-th template line (from 1); nullopt when the engine could not read it.
    std::optional<std::string> GetNthLine(const std::string& section, int n) const;

private:
    FormatReader() = default;
    void Split();

    std::string bytes_;
    std::string error_;
    std::vector<Line> lines_;
};

// Text helpers that follow the engine's byte rules.
std::string RemoveBlanks(const std::string& text);
std::string RemoveBlanksBeforeEqual(const std::string& text);
bool ContainsInOrder(const std::string& text, const std::vector<std::string>& parts);
// The name a header line gives, when the line has the shape "[name]" once
// blanks are removed; the name may still not be findable (see IsHeaderOf).
std::optional<std::string> HeaderShape(const std::string& line);
bool IsHeaderOf(const std::string& line, const std::string& section);
// True when the bytes hold non-ASCII text that is valid UTF-8: a format file
// saved in the wrong encoding (GBK text is almost never valid UTF-8).
bool LooksLikeUtf8(const std::string& bytes);
// Decimal conversion as atoi does it, clamped to int.
int ToInt(const std::string& text);

// One placeholder of a template line, in the order the engine replaces them.
struct Placeholder {
    std::string name;  // the text between the parentheses
    int column;        // byte index of its '@' in the template line
};
std::vector<Placeholder> Placeholders(const std::string& templateLine);

enum class PlaceholderKind { PageNumber, Date, Time, Rule, FontText, Value };
PlaceholderKind KindOf(const std::string& name);
// The bound value a placeholder needs, if any: its own name, or the braced
// name of a font text such as ^,{Total},...
std::optional<std::string> ValueName(const std::string& name);

// What a value format asks for.
enum class Conversion { None, Integer, Real, Text, Refused };
// The conversion of a printf format, as the engine accepts it: literal text
// and %%, at most one conversion with flags, up to four digits of width and
// of precision.  why says what is wrong with a refused one.
Conversion ClassifyFormat(const std::string& format, std::string* why = nullptr);

}  // namespace kesta::tool

#endif
