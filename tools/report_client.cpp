/*
 * Outputs a report by committing sections through the engine's page hooks, with each shown value
 * bound as the C type its format asks for. Precheck tests the loaded commits before output; after
 * that the header, detail and footer hooks all go through CommitOne, which checks, binds and
 * commits one section. The first failure is kept in error_ and makes later commits return 0, so
 * the run winds down with its original message. Detail rows feed the report and page sums, which
 * sum values read, and the footer hook empties the page sums once it has used them.
 */
#include "report_client.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <deque>

#include "encoding.h"

namespace kesta::tool {

namespace {

constexpr size_t kMaxSectionName = 40;  // KST_Begin keeps 40 bytes
constexpr size_t kMaxValueName = 39;    // a bound name keeps 39
constexpr size_t kMaxValues = 1000;     // bound values of one commit

std::string Quoted(const std::string& gbk) {
    std::string quoted(1, '"');  // appended, not "literal" + string: GCC 12 warns there at -O3
    quoted += GbkToUtf8(gbk);
    quoted += '"';
    return quoted;
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", not
// "0.30000000000000004". From 1e15 up the text turns to exponent form, "1e+15".
std::string RealText(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
}

}  // namespace

DataReport::DataReport(const RunSettings& settings, const char* formatFile, const char* outputFile,
                       int mode)
    : FormatPrn(formatFile, outputFile, mode), s(settings) {}

DataReport::DataReport(const RunSettings& settings, const char* formatFile,
                       kesta::OutputDescriptor output)
    : FormatPrn(formatFile, output), s(settings) {}

DataReport::DataReport(const RunSettings& settings, const char* formatFile, const char* printerName)
    : FormatPrn(formatFile, printerName), s(settings) {}

// Later messages are dropped, because they tend to follow from the first. The false result lets a
// bool caller report and leave in one statement; int callers write "Fail(...), 0" instead.
bool DataReport::Fail(const std::string& where, const std::string& message) {
    if (error_.empty()) error_ = (where.empty() ? "" : where + ": ") + message;
    return false;
}

// Reads a section's template lines once and caches the result, failures included. The reference
// stays valid while other sections are added, since std::map does not move its elements; CommitOne
// relies on that across a commit. A name used twice in the template appears twice in needs, which
// does no harm to the searches made there.
const DataReport::Section& DataReport::Info(const std::string& name) {
    auto it = sections.find(name);
    if (it != sections.end()) return it->second;
    Section info;
    std::optional<int> lines = s.format->GetLines(name);
    info.committable = lines.has_value();
    for (int n = 1; lines && n <= *lines; ++n) {
        std::optional<std::string> text = s.format->GetNthLine(name, n);
        if (!text) {
            info.committable = false;  // the commit would fail at this line
            break;
        }
        for (const Placeholder& p : Placeholders(*text)) {
            std::optional<std::string> v = ValueName(p.name);
            if (v) info.needs.push_back(*v);
        }
    }
    return sections.emplace(name, std::move(info)).first->second;
}

// Keyed by section and name together, as the same value name can have different formats in two
// sections. A lookup that finds nothing is cached too, so streamed rows do not search the format
// file again.
const Lookup& DataReport::FormatOf(const std::string& section, const std::string& name) {
    auto key = std::make_pair(section, name);
    auto it = formats.find(key);
    if (it == formats.end()) it = formats.emplace(key, s.format->GetValue(section, name)).first;
    return it->second;
}

// What the engine would end the process for, or fail on without a word.
bool DataReport::CheckCommit(const Commit& c) {
    // The limit counts GBK bytes, before the conversion to UTF-8 for messages: 20 two-byte
    // characters make 40 and pass, one more byte fails.
    if (c.section.size() > kMaxSectionName)
        return Fail(c.where, "section name " + Quoted(c.section) + " is longer than 40 bytes");
    const Section& info = Info(c.section);
    if (!info.committable)
        return Fail(c.where, "the format file has no section [" + GbkToUtf8(c.section) +
                                 "] with LINES and its template lines");
    if (c.values.size() > kMaxValues) return Fail(c.where, "more than 1000 values in one commit");
    for (const auto& [name, value] : c.values)
        if (name.size() > kMaxValueName)
            return Fail(c.where, "value name " + Quoted(name) + " is longer than 39 bytes");
    // Works from the template to the values, so a value that no placeholder uses may lack a format
    // here. The count and name length limits above still apply to it.
    for (const std::string& need : info.needs) {
        bool bound = false;
        for (const auto& v : c.values) bound = bound || v.first == need;
        if (!bound)
            return Fail(c.where,
                        "section [" + GbkToUtf8(c.section) + "] needs a value for " + Quoted(need));
        const Lookup& f = FormatOf(c.section, need);
        if (!f.found)
            return Fail(c.where, "section [" + GbkToUtf8(c.section) + "] has no format key " +
                                     GbkToUtf8(need) + "= (run kesta check)");
        std::string why;
        if (ClassifyFormat(f.value, &why) == Conversion::Refused)
            return Fail(c.where, "the format of " + Quoted(need) + " in [" + GbkToUtf8(c.section) +
                                     "] is refused: " + why);
    }
    return true;
}

// Stops at the first commit that fails. Rows from the stream s.body are not read here; CommitOne
// checks each as it arrives, when earlier lines may already be out.
bool DataReport::Precheck() {
    // A filler line is committed with no values at all.
    const char* filler = "\xCC\xEE\xB3\xE4\xD0\xD0";  // 填充行
    std::optional<int> lines = s.format->GetLines(filler);
    if (lines && *lines == 1 && !Info(filler).needs.empty())
        return Fail("", "the filler section [" + GbkToUtf8(filler) +
                            "] has a placeholder that needs a value, which it never gets");
    for (const auto* list : {&s.data->header, &s.data->footer, &s.data->lastFooter, &s.data->body})
        for (const Commit& c : *list)
            if (!CheckCommit(c)) return false;
    return true;
}

int DataReport::CommitOne(const Commit& c) {
    if (!error_.empty() || !CheckCommit(c)) return 0;
    // A deque, because push_back leaves its existing strings in place. The engine is given c_str()
    // pointers, and a growing vector could move short strings and leave earlier pointers dangling.
    std::deque<std::string> texts;  // lives through the commit and the breaks inside it
    KST_Begin(c.section.c_str());
    const Section& info = Info(c.section);
    for (const auto& [name, original] : c.values) {
        // A value no placeholder shows is not bound: its text need not fit a
        // format it never meets (it still counts in the sums).
        if (std::find(info.needs.begin(), info.needs.end(), name) == info.needs.end()) continue;
        Value v = original;
        // Sums are held in millionths, so 12500000 comes back as 12.5. A column with no rows added
        // yet counts as 0.
        auto sumOf = [&](bool page, const std::string& column) {
            auto& table = page ? pageSums : sums;
            auto it = table.find(column);
            return it == table.end() ? 0.0 : static_cast<double>(it->second) / 1e6;
        };
        // Here v.text names the column to sum. Changing the kind to Real lets the conversions
        // below treat a sum like any other number.
        if (v.kind == Value::Kind::Sum || v.kind == Value::Kind::PageSum) {
            v.real = sumOf(v.kind == Value::Kind::PageSum, v.text);
            v.kind = Value::Kind::Real;
        }
        if (v.kind == Value::Kind::Capitals) {
            double amount = v.real;
            // The amount must be taken before v.text is overwritten below, since for a sum it
            // still holds the column name.
            if (v.capitalsOfSum || v.capitalsOfPageSum) amount = sumOf(v.capitalsOfPageSum, v.text);
            char words[128];
            convertPrint(amount, words);
            v.kind = Value::Kind::Text;
            v.numberIsText = false;
            v.text = words;
            if (original.kind == Value::Kind::Capitals) {
                const Lookup& f = FormatOf(c.section, name);
                Conversion conv = f.found ? ClassifyFormat(f.value) : Conversion::None;
                if (conv == Conversion::Integer || conv == Conversion::Real)
                    return Fail(c.where, "an amount in capitals is text, but the format of " +
                                             Quoted(name) + " is a number's"),
                           0;
            }
        }
        const Lookup& f = FormatOf(c.section, name);
        Conversion conv = f.found ? ClassifyFormat(f.value) : Conversion::None;
        // The format decides the bound type, not the kind of the value: an integer 5 is bound as 5
        // for an integer format, 5.0 for a real one and "5" for text.
        switch (conv) {
        case Conversion::Integer: {
            long n = 0;
            double d = 0;
            // Text is tried as a long first to keep all its digits; through a double,
            // 9007199254740993 would become 9007199254740992. A real passes if it is whole, so 3.0
            // gives 3 and 3.5 is refused. The 9e18 bound keeps the cast inside a 64-bit long, and
            // NaN and infinity fail these tests as well.
            if (v.kind == Value::Kind::Integer)
                n = v.integer;
            else if (v.kind == Value::Kind::Real && std::nearbyint(v.real) == v.real &&
                     std::fabs(v.real) < 9e18)
                n = static_cast<long>(v.real);
            else if (v.kind == Value::Kind::Text && ParseLong(v.text, &n)) {
            } else if (v.kind == Value::Kind::Text && ParseDouble(v.text, &d) &&
                       std::nearbyint(d) == d && std::fabs(d) < 9e18)
                n = static_cast<long>(d);
            else
                return Fail(c.where,
                            "the value of " + Quoted(name) + " (" +
                                GbkToUtf8(v.kind == Value::Kind::Real ? RealText(v.real) : v.text) +
                                ") is not a whole number, as its format " + GbkToUtf8(f.value) +
                                " needs"),
                       0;
            KST_Long(name.c_str()) = n;
            break;
        }
        case Conversion::Real: {
            double d = 0;
            if (v.kind == Value::Kind::Integer)
                d = static_cast<double>(v.integer);
            else if (v.kind == Value::Kind::Real)
                d = v.real;
            else if (!ParseDouble(v.text, &d))
                return Fail(c.where, "the value of " + Quoted(name) + " (" + GbkToUtf8(v.text) +
                                         ") is not a number, as its format " + GbkToUtf8(f.value) +
                                         " needs"),
                       0;
            KST_Double(name.c_str()) = d;
            break;
        }
        case Conversion::Refused:
            return Fail(c.where, "the format of " + Quoted(name) + " is refused (run kesta check)"),
                   0;
        case Conversion::Text:
        case Conversion::None:
            if (v.kind == Value::Kind::Integer)
                texts.push_back(std::to_string(v.integer));
            else if (v.kind == Value::Kind::Real)
                texts.push_back(RealText(v.real));
            else
                texts.push_back(v.text);
            KST_String(name.c_str()) = texts.back().c_str();
            break;
        }
    }
    // A page break inside the commit can run the footer and header hooks. If one of those failed,
    // its message is already in error_ and this one is dropped.
    if (!KST_Commit())
        return Fail(c.where, "the section [" + GbkToUtf8(c.section) + "] was not output"), 0;
    return 1;
}

int DataReport::CommitAll(const std::vector<Commit>& commits) {
    for (const Commit& c : commits)
        if (!CommitOne(c)) return 0;
    return 1;
}

// The page count is updated on each call, but the display at most every 200 ms, so quick pages may
// be skipped on screen. The carriage return overwrites the previous count.
void DataReport::Progress(int page) {
    pages_ = page;
    if (!s.progress) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastProgress < std::chrono::milliseconds(200)) return;
    lastProgress = now;
    std::fprintf(stderr, "\rkesta: page %d ", page);
    std::fflush(stderr);
}

int DataReport::PrintHeader(int page) {
    Progress(page);
    return CommitAll(s.data->header);
}

int DataReport::PrintFooter(int, int lastPage) {
    int r = CommitAll(lastPage && s.data->hasLastFooter ? s.data->lastFooter : s.data->footer);
    // Cleared after the footer's commits, which read these sums, while the report sums run on.
    // With rows 10 and 5 on page one and 7 on page two, the page sums are 15 and 7 and the report
    // sum ends at 22.
    pageSums.clear();
    return r;
}

int DataReport::PrintDetail() {
    // Called after the row's commit, not before: a page break during that commit prints the footer
    // of the page before, which must not count this row. Values that ToMicros cannot convert are
    // left out of the sums.
    auto add = [this](const Commit& row) {
        for (const auto& [name, value] : row.values) {
            std::int64_t micros;
            if (ToMicros(value, &micros)) {
                sums[name] += micros;
                pageSums[name] += micros;
            }
        }
    };
    if (!s.body) {
        for (const Commit& row : s.data->body) {
            if (!CommitOne(row)) return 0;
            add(row);
        }
        return error_.empty();
    }
    Commit row;
    // A stream error becomes the report's error and a 0 result here, so the exception does not
    // travel up through the engine that called this hook. Rows committed before it stay committed.
    try {
        while (s.body->Next(row)) {
            if (!CommitOne(row)) return 0;
            add(row);
        }
    } catch (const DataError& e) {
        Fail("", e.what());
        return 0;
    }
    return error_.empty();
}

}  // namespace kesta::tool
