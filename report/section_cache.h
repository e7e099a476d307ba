// SPDX-License-Identifier: Apache-2.0
// The template lines of the sections, read from the format file and split at
// their placeholders once, the first time a section is committed.  The file
// never changes, so neither do they.
#ifndef KESTA_REPORT_SECTION_CACHE_H
#define KESTA_REPORT_SECTION_CACHE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/thread_state.h"
#include "report/value_format.h"

namespace kesta {

class FormatFile;

// Where a placeholder stands in its template line: '@' at at, ')' at close,
// the name between '(' and ')'.  Found the way the expansion searches: the
// first '@' from where the last placeholder ended, the first '(' from it on,
// the first ')' behind that.
enum class PlaceholderKind : char { Bound, PageNumber, PrintDate, PrintTime, Rule, FontText };

// A bound value's format as the section gives it, looked up once, and made
// safe once for each type a value can be bound with ('i', 'l', 'd', 's').
struct BoundFormat {
    bool nameTooLong = false;  // no bound name can match it
    bool found = false;
    std::string format;
    struct Safe {
        bool fits = false;
        char conversion = '\0';
        bool asInt = false;  // a long goes to printf as an int (%c, %hd)
        std::string text;
        PlainFormat plain;
    };
    Safe safe[4];
    long long textKeep = -1;  // bytes a text keeps; -1: all
};

struct Placeholder {
    int at;
    int close;
    std::string name;
    PlaceholderKind kind = PlaceholderKind::Bound;
    BoundFormat bound;  // Bound only
};

// Fills in what a placeholder of the section needs beyond its place.
using PreparePlaceholder = void (*)(FormatFile& file, const char* section, Placeholder& p);

struct TemplateLine {
    std::string text;  // up to the first zero byte, as the line is used
    int number = 0;    // its line in the format file, for messages; 0 unknown
    std::vector<Placeholder> placeholders;
};

struct CompiledSection {
    bool missing = false;  // no LINES key: nothing can be committed
    int lines = 0;         // as the LINES key says
    int linesAt = 0;       // the line of the LINES key in the file; 0 unknown
    // The lines that can be read; a commit that reaches the next one fails
    // there, after the lines before it are out.
    std::vector<TemplateLine> body;
};

TemplateLine ParseTemplateLine(const char* line);

// Writes t with its placeholders replaced into line (lineSize bytes).
// replace(placeholder, column, out, room) writes the replacement of the placeholder
// standing at column into out, at most room bytes with the terminator.  Text
// that a replacement put into the line is not searched again, so a value
// that holds "@(" stays as it is.  A line that would grow beyond lineSize - 1
// bytes loses its tail, and a placeholder that the cut reaches stays as
// text: the result is that of searching the line again after every
// replacement.
template <typename Replace>
void ExpandTemplate(const TemplateLine& t, char* line, int lineSize, Replace&& replace) {
    const char* text = t.text.data();
    int end = static_cast<int>(t.text.size());  // what the cuts left of the template
    int from = 0;                               // in the template
    int out = 0;                                // in the line
    for (const Placeholder& p : t.placeholders) {
        if (p.close >= end) break;
        // Placeholders side by side have no text between them to copy.
        if (p.at > from)
            std::memcpy(line + out, text + from, static_cast<std::size_t>(p.at - from));
        int column = out + p.at - from;
        int room = lineSize - column;  // replacement and what follows, with the terminator
        replace(p, column, line + column, room);
        int replaced = static_cast<int>(std::strlen(line + column));
        int kept = std::min(end - (p.close + 1), room - 1 - replaced);
        end = p.close + 1 + kept;
        out = column + replaced;
        from = p.close + 1;
    }
    if (end > from) std::memcpy(line + out, text + from, static_cast<std::size_t>(end - from));
    line[out + end - from] = '\0';
}

class SectionCache {
public:
    // The compiled section; beyond the sections it keeps, the section is
    // compiled into overflow instead (a client making up names without end
    // must not grow the cache without end).
    const CompiledSection& Get(FormatFile& file, const char* section,
                               std::unique_ptr<CompiledSection>& overflow,
                               PreparePlaceholder prepare);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    };
    std::unordered_map<std::string, std::unique_ptr<CompiledSection>, Hash, Equal> sections;
    // The section of the last commit, found again without its hash: a
    // report commits the same section line after line.  Entries are never
    // erased, so the pointer stays good; atomic, as the lookups of copies
    // of a report only read the map.
    using Entry = decltype(sections)::value_type;
    std::atomic<const Entry*> last{nullptr};

public:
    // Why the report that holds the cache failed (the thread's last error
    // when it did): a later call that finds the report failed says it again.
    // Kept here, behind a pointer, so that FormatPrn's layout stays.
    ReportError failure;
    // The client's names and texts are UTF-8, converted as they come in;
    // else GBK, as the engine holds them.  Its format file's encoding
    // unless the client chose (SetTextEncoding); shared by copies, as the
    // file is.
    bool utf8Text = false;
};

inline constexpr std::size_t kMaxCachedSections = 1024;

// The thread's last error becomes the reason the report of cache failed,
// unless it has one already: the first failure is the one that stopped it.
void KeepFailure(SectionCache* cache);
// Sets the thread's last error to that reason again; returns 0.
int RepeatFailure(const SectionCache* cache);

}  // namespace kesta

#endif
