// SPDX-License-Identifier: Apache-2.0
// A format file's text as the engine reads it: loaded whole (a UTF-8 file
// converted to GBK once), split into the lines that its line reader returns,
// each with its editor line number, and the lookups run over those lines.
// The engine's FormatFile and the kesta command both read files through it;
// it shows nothing: its callers say what went wrong in their own words.
#ifndef KESTA_FORMAT_FILE_FORMAT_TEXT_H
#define KESTA_FORMAT_FILE_FORMAT_TEXT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/int_clamp.h"

namespace kesta {

struct TextLine {
    std::string text;  // up to its first NUL byte, as the engine's lookups see it
    int offset;        // of its first byte
    int stored;        // bytes a line buffer of kLineBufferSize holds, NULs included
    int next;          // where the reader stands after the line
    int number;        // 1-based, counting LF as an editor does
    bool endsInCr;
    bool hasNul;
};

// Where a lookup stopped and what it found there.
struct Lookup {
    bool found = false;
    std::string value;
    int stopLine = -1;  // index of the line the scan stopped at; -1 at the end
};

enum class LoadStatus {
    Loaded,
    CannotOpen,
    TooLong,
    NoMemory,
    ReadFailed,
    NotGbk,  // a UTF-8 file with a character that GBK cannot hold, or not UTF-8
};

// The declaration that makes a format file UTF-8: in its [OPTION] section,
// ENCODING=UTF-8 (or UTF8, in any case).  A file that begins with a UTF-8
// byte-order mark needs none.  Such a file may end its lines in LF alone:
// it is held with CR LF ends, as its GBK twin is written.
inline constexpr char kEncodingKey[] = "ENCODING";
// The names of UTF-8 that ENCODING takes: UTF-8 or UTF8, in any case,
// blanks around them allowed.
bool IsUtf8EncodingName(std::string_view name);

class FormatText {
public:
    FormatText() = default;
    // Reads path to its end (a pipe too), at most the format file's limit.
    LoadStatus Load(const char* path);
    // The same from bytes already read.
    LoadStatus LoadBytes(std::string raw);

    LoadStatus status() const { return status_; }
    // errno of CannotOpen and ReadFailed.
    int systemError() const { return systemError_; }
    // NotGbk: the line of the character, in the file as written.
    int errorLine() const { return errorLine_; }
    // NotGbk: the bytes there are no UTF-8 at all (else GBK lacks the character).
    bool errorIsMalformed() const { return errorIsMalformed_; }
    // The file was UTF-8 (marked or declared) and is held converted.
    bool fromUtf8() const { return fromUtf8_; }
    // The file's size as written, before any conversion.
    std::size_t rawSize() const { return rawSize_; }
    // The file as written (empty when not loaded): what to hand on to a
    // reader that cannot read it again, such as a pipe's.
    const std::string& raw() const { return raw_; }

    const std::string& bytes() const { return bytes_; }
    const std::vector<TextLine>& lines() const { return lines_; }

    // Index of the first line that is the header of section; -1 when none.
    int FindSection(std::string_view section) const;
    // GetValue as the engine runs it.
    Lookup GetValue(std::string_view section, std::string_view key) const;
    // LINES of a section, nullopt when the lookup fails; at: the LINES line.
    std::optional<int> GetLines(std::string_view section, int* at = nullptr) const;
    // The n-th template line (from 1) as the engine uses it; nullopt when
    // the engine could not read it.
    std::optional<std::string> GetNthLine(std::string_view section, int n) const;

private:
    void Split();
    // [OPTION] ENCODING says UTF-8 on the lines as split.
    bool DeclaresUtf8() const;
    bool ConvertFromUtf8(std::string_view raw, std::size_t skip);

    LoadStatus status_ = LoadStatus::CannotOpen;
    int systemError_ = 0;
    int errorLine_ = 0;
    bool errorIsMalformed_ = false;
    bool fromUtf8_ = false;
    std::size_t rawSize_ = 0;
    std::string raw_;
    std::string bytes_;
    std::vector<TextLine> lines_;
};

// Text helpers that follow the engine's byte rules.
std::string RemoveBlanks(std::string_view text);
std::string RemoveBlanksBeforeEqual(std::string_view text);
// The parts occur in text in this order; matches may overlap.
bool ContainsInOrder(std::string_view text, std::initializer_list<std::string_view> parts);
// The name a header line gives, when the line has the shape "[name]" once
// blanks are removed; the name may still not be findable (see IsHeaderOf).
std::optional<std::string> HeaderShape(std::string_view line);
bool IsHeaderOf(std::string_view line, std::string_view section);
// key immediately followed by "=" somewhere in line.
bool ContainsKeyAndEqual(std::string_view line, std::string_view key);
// Decimal conversion as atoi does it, clamped to int.
int ToInt(std::string_view text);

}  // namespace kesta

#endif
