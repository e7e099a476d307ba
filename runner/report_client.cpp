// SPDX-License-Identifier: Apache-2.0
#include "runner/report_client.h"

#include <kesta_error.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "kesta_money.h"
#include "runner/encoding.h"
#include "runner/split.h"
#include "format_file/format_grammar.h"
#include "format_file/limits.h"
#include "format_file/names.h"
#include "format_file/template_grammar.h"

namespace kesta::runner {

namespace {

// Commits the sections of a data report to the print engine, checking each value against the
// format file and keeping column sums. Precheck comes first: it registers the summed columns and,
// with checking_ set, sends the data already in memory down the same commit path without printing.
// PrintHeader, PrintDetail and PrintFooter then commit for real, the detail taking its rows from
// memory, a CSV stream or another stream, grouped or not. Sums, group state and the first error
// are shared by these calls; once error_ is set, CommitOne refuses further work.
std::string Quoted(const std::string& gbk) {
    std::string quoted(1, '"');  // appended, not "literal" + string: GCC 12 warns there at -O3
    quoted += GbkToUtf8(gbk);
    quoted += '"';
    return quoted;
}

// Fifteen significant digits hide binary rounding noise: 0.1 stays "0.1" instead of showing a tail
// of digits.
std::string RealText(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
}

// Millionths as decimal text, exact: what the cheque's words are made of.
std::string MicrosText(Micros m) {
    // The sign is taken off before the split, so it shows even when the whole part is zero:
    // -500000 becomes "-0.500000". The fraction is padded to six digits, so 1050000 gives
    // "1.050000" and not "1.50000".
    bool negative = m < 0;
    if (negative) m = -m;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%06d", static_cast<int>(m % 1'000'000));
    std::string text = std::to_string(static_cast<unsigned long long>(m / 1'000'000));
    return (negative ? "-" : "") + text + "." + fraction;
}

// The length of the start of text that holds no control byte (below 0x20,
// or 0x7F), eight bytes at a time: most texts of data hold none at all.
std::size_t PlainTextPrefix(std::string_view text) {
    // The result is a multiple of eight and may stop short of the first control byte: a block with
    // a hit, and a tail under eight bytes, are left for the caller to look at byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof w);
        // A byte below 0x20, or a byte 0x7F (zero once 0x7F is taken away):
        // found where w - n * kOnes borrows into the high bit of a byte whose
        // own high bit is clear.
        const std::uint64_t del = w ^ (0x7F * kOnes);
        // For a line feed, 0x0A less 0x20 borrows and sets the high bit, which 0x0A itself lacks,
        // so it is caught. A GBK byte such as 0xD6 has its own high bit set and is masked out by
        // ~w. A borrow may mark the next byte too, but only after a true hit below it.
        if (((w - 0x20 * kOnes) & ~w & kHigh) || ((del - kOnes) & ~del & kHigh)) break;
    }
    return i;
}

// Values of a commit found by a search; past this many, through a hash.
constexpr std::size_t kValuesSearched = 16;

// The engine's rules for a commit, in the command's words: one source for
// the rows of a JSON report and the columns of a CSV stream alike.
std::string SectionNameTooLong(std::string_view section) {
    return "section name " + Quoted(std::string(section)) + " is longer than " +
           std::to_string(kMaxSectionName) + " bytes";
}
std::string NoSuchSection(std::string_view section) {
    return "the format file has no section [" + GbkToUtf8(std::string(section)) +
           "] with LINES and its template lines";
}
std::string TooManyValues() {
    return "more than " + std::to_string(kMaxBoundValues) + " values in one commit";
}
std::string ValueNameTooLong(const std::string& name) {
    return "value name " + Quoted(name) + " is longer than " + std::to_string(kMaxValueName) +
           " bytes";
}
std::string NeedsValue(const std::string& section, const std::string& name) {
    return "section [" + GbkToUtf8(section) + "] needs a value for " + Quoted(name);
}

}  // namespace

// The runner converts the data's text to GBK itself, whatever the format
// file's encoding: the library is to take its names and texts as they are.
DataReport::DataReport(const RunSettings& settings, const char* formatFile,
                       const KestaOutput& output)
    : FormatPrn(formatFile, output), s(settings) {
    SetTextEncoding("GBK");
}

DataReport::DataReport(const RunSettings& settings, const char* formatFile,
                       kesta::OutputDescriptor output)
    : FormatPrn(formatFile, output), s(settings) {
    SetTextEncoding("GBK");
}

// Keeps the first message only, so failures that follow while the run unwinds cannot hide the
// cause. The result is always false, which lets callers return it directly.
bool DataReport::Fail(const std::string& where, const std::string& message) {
    if (error_.empty()) error_ = (where.empty() ? "" : where + ": ") + message;
    return false;
}

// An output error with a text from the library goes to outputError_ and leaves error_ empty,
// keeping the two kinds of failure apart. Anything else, an empty library text included, becomes a
// message that names the row and section.
int DataReport::CommitFailed(const std::string& where, const std::string& section) {
    if (kesta::LastError() == kesta::ErrorCode::Output && error_.empty()) {
        outputError_ = kesta::LastErrorString();
        if (!outputError_.empty()) return 0;
    }
    return Fail(where, "the section [" + GbkToUtf8(section) + "] was not output"), 0;
}

// Looks a section up once and keeps what it needs, with a shortcut for the section asked for last.
// lastInfo_ and lastSection point into sections, so its entries must stay where they are as it
// grows. A name that cannot be committed gets an entry as well; callers have to test committable.
DataReport::Section& DataReport::Info(const std::string& name) {
    if (lastInfo_ && lastInfo_->name == name) return *lastInfo_;
    auto it = sections.find(name);
    if (it != sections.end()) return *(lastInfo_ = &it->second);
    Section info;
    info.name = name;
    SectionValues values = ValuesOfSection(*s.format, name);
    info.committable = values.committable;
    for (auto& [value, format] : values.values) {
        Need need;
        need.name = std::move(value);
        need.format = std::move(format);
        if (need.format.found) need.conversion = ClassifyFormat(need.format.value, &need.refused);
        // Worked out once here and kept as text, so each later commit tests only whether the
        // problem is empty.
        need.problem = FormatProblem(name, need);
        info.needs.push_back(std::move(need));
    }
    return *(lastInfo_ = &sections.emplace(name, std::move(info)).first->second);
}

// Why the engine would not take a need's format; empty when it would.
std::string DataReport::FormatProblem(const std::string& section, const Need& need) {
    if (!need.format.found)
        return "section [" + GbkToUtf8(section) + "] has no format key " + GbkToUtf8(need.name) +
               "= (run kesta check)";
    if (need.conversion == Conversion::Refused)
        return "the format of " + Quoted(need.name) + " in [" + GbkToUtf8(section) +
               "] is refused: " + need.refused;
    return "";
}

// What the engine would end the process for, or fail on without a word.
// found gets the value of each need: the first of its name, as the engine
// takes the first bound.
bool DataReport::CheckCommit(const Commit& c, std::vector<const Value*>* found) {
    // Tested before Info, so an overlong name never gets an entry in the section cache.
    if (c.section.size() > kMaxSectionName) return Fail(c.where, SectionNameTooLong(c.section));
    Section& info = Info(c.section);
    if (!info.committable) return Fail(c.where, NoSuchSection(c.section));
    // The names of the commit of this section before, in their order: the
    // values the needs take are where they were then.
    if (found && info.layoutKnown && info.layout.size() == c.values.size() &&
        std::equal(info.layout.begin(), info.layout.end(), c.values.begin(),
                   [](const std::string& a, const auto& b) { return a == b.first; })) {
        // layoutAt holds one position per need. With needs Qty, Name and a commit giving Name, Qty
        // it is {1, 0}. The limits and formats were checked when the layout was learnt and depend
        // only on names, so they are not checked again.
        found->clear();
        for (std::size_t at : info.layoutAt) found->push_back(&c.values[at].second);
        return true;
    }
    if (c.values.size() > kMaxBoundValues) return Fail(c.where, TooManyValues());
    for (const auto& [name, value] : c.values)
        if (name.size() > kMaxValueName) return Fail(c.where, ValueNameTooLong(name));
    // Many values are found through a map: a search of all values for each
    // need would grow with the square of their number.
    const bool hashed = c.values.size() > kValuesSearched;
    // emplace keeps the first entry of a repeated name, which matches the linear search below with
    // its break. The keys are views of the commit's own names, so the map must not outlive this
    // call.
    std::unordered_map<std::string_view, const Value*> byName;
    if (hashed)
        for (const auto& [name, value] : c.values) byName.emplace(name, &value);
    if (found) found->clear();
    for (const Need& need : info.needs) {
        const Value* value = nullptr;
        if (hashed) {
            auto it = byName.find(need.name);
            if (it != byName.end()) value = it->second;
        } else {
            for (const auto& [name, v] : c.values)
                if (name == need.name) {
                    value = &v;
                    break;
                }
        }
        if (!value && s.pageCount >= 0 && need.name == "PageCount") {
            pageCount_.kind = Value::Kind::Integer;
            pageCount_.integer = s.pageCount;
            pageCount_.text = std::to_string(s.pageCount);
            value = &pageCount_;
        }
        if (!value) return Fail(c.where, NeedsValue(c.section, need.name));
        if (!need.problem.empty()) return Fail(c.where, need.problem);
        if (found) found->push_back(value);
    }
    if (found) {
        // Learnt where every need is a value of the commit itself.
        info.layoutKnown = false;
        info.layout.clear();
        info.layoutAt.clear();
        for (const Value* value : *found) {
            std::size_t at = 0;
            while (at < c.values.size() && &c.values[at].second != value) ++at;
            // A value taken from pageCount_ is not in the commit and has no position. The layout
            // then stays unknown, and the section takes the full search each time.
            if (at == c.values.size()) return true;
            info.layoutAt.push_back(at);
        }
        for (const auto& [name, value] : c.values) info.layout.push_back(name);
        info.layoutKnown = true;
    }
    return true;
}

// The columns of the CSV stream that fill the section's placeholders, once
// for the stream; what is missing fails the first row of the section.
void DataReport::Plan(Section& info, const CsvSource& csv) {
    // Set even if planning fails: the error stays in planError, and CommitRecord reports it before
    // it touches columns.
    info.planned = true;
    const std::vector<std::string>& columns = csv.columns();
    if (info.needs.size() > kMaxBoundValues) info.planError = TooManyValues();
    for (const Need& need : info.needs) {
        if (!info.planError.empty()) break;
        int column = -1;
        // The first column of a name is used. The section column is passed over because it holds a
        // section's name and not a value to print.
        for (size_t i = 0; i < columns.size() && column < 0; ++i)
            if (static_cast<int>(i) != csv.sectionColumn() && columns[i] == need.name)
                column = static_cast<int>(i);
        // Kept parallel to needs. After an error the list may be short or hold -1, so it may be
        // read only while planError is empty.
        info.columns.push_back(column);
        if (column < 0)
            info.planError = NeedsValue(info.name, need.name);
        else if (need.name.size() > kMaxValueName)
            info.planError = ValueNameTooLong(need.name);
        else
            info.planError = need.problem;
    }
}

// Returns false at the first problem, with error_ set. It has to run before printing, since it
// fills sums: SumOf gives 0 for a column that is not registered, and AddRow adds nothing to it.
bool DataReport::Precheck() {
    // A filler line is committed with no values at all.
    const char* filler = names::kFillerSection;
    std::optional<int> lines = s.format->GetLines(filler);
    if (lines && *lines == 1 && !Info(filler).needs.empty())
        return Fail("", "the filler section [" + GbkToUtf8(filler) +
                            "] has a placeholder that needs a value, which it never gets");
    // The group sections are left out of these lists: they may lack values that a row fills in
    // later, so CheckCommit would refuse them too early.
    const auto lists = {&s.data->header,      &s.data->footer,      &s.data->lastFooter,
                        &s.data->firstHeader, &s.data->firstFooter, &s.data->body};
    for (const auto* list : lists)
        for (const Commit& c : *list) {
            if (!CheckCommit(c)) return false;
            // Only the columns a sum names are added up.
            for (const auto& [name, v] : c.values)
                if (v.kind == Value::Kind::Sum || v.kind == Value::Kind::PageSum ||
                    v.kind == Value::Kind::GroupSum || v.capitalsOfSum || v.capitalsOfPageSum ||
                    v.capitalsOfGroupSum)
                    sums.emplace(v.text, Sum{}).first->second.namedAt = c.where;
        }
    // The sums of the group sections must be registered before any row is added, because AddRow
    // remembers for each position whether a column is summed. A later commit that names the same
    // column overwrites namedAt, so messages point to the last one.
    for (const auto* list : {&s.data->groupHeader, &s.data->groupFooter})
        for (const Commit& c : *list)
            for (const auto& [name, v] : c.values)
                if (v.kind == Value::Kind::Sum || v.kind == Value::Kind::PageSum ||
                    v.kind == Value::Kind::GroupSum || v.capitalsOfSum || v.capitalsOfPageSum ||
                    v.capitalsOfGroupSum)
                    sums.emplace(v.text, Sum{}).first->second.namedAt = c.where;
    // A report held whole is checked whole before its first byte goes out,
    // to a printer that cannot take it back: every value as it binds, and
    // the sums of the body, row by row.
    checking_ = true;
    // Sums are still zero here, so this pass tests how values bind and not the final sums.
    for (const auto* list : lists)
        for (const Commit& c : *list)
            if (!CommitOne(c)) {
                // checking_ is cleared on the failing path too; left set, it would make later
                // commits succeed without printing.
                checking_ = false;
                return false;
            }
    checking_ = false;
    if (!s.body && !s.data->groupBy.empty()) {
        // The groups of the rows held, their order and their sections' values.
        checking_ = true;
        // PrintGroups walks the held rows as it will when printing, which finds groups that come
        // back and values missing from group sections.
        bool ok = PrintGroups() != 0;
        checking_ = false;
        // The trial leaves every group it closed in groupSeen_. Without this reset the real run
        // would refuse its very first group as one that comes back.
        inGroup_ = false;
        groupSeen_.clear();
        groupRows_ = 0;
        if (!ok) return false;
    }
    if (!s.body) {
        // Added up on a copy, so the sums that print start from zero. AddRow notices the change of
        // map by its address and drops its remembered pointers.
        std::map<std::string, Sum> trial = sums;
        for (const Commit& row : s.data->body)
            if (!AddRow(trial, row)) return false;
        if (!AllSummed(trial, !s.data->body.empty())) return false;
    }
    // A header that names none of the values its section shows is a file
    // the report was not made for (or one read as a single line).
    CsvSource* csv = s.body ? s.body->AsCsv() : nullptr;
    // Applies only when all rows share one section. With a section column each row may name
    // another, and Plan checks each section as it first turns up.
    if (csv && csv->sectionColumn() < 0 && csv->section().size() <= kMaxSectionName) {
        const Section& info = Info(csv->section());
        // A section that needs no values accepts any header row.
        bool any = info.needs.empty();
        std::string names;
        for (const Need& need : info.needs) {
            for (const std::string& column : csv->columns()) any = any || column == need.name;
            names += (names.empty() ? "" : ", ") + GbkToUtf8(need.name);
        }
        // One matching column is enough to pass here; a single missing value is reported by Plan
        // with its own name.
        if (info.committable && !any)
            return Fail(csv->name() + ":1", "the header row names none of the values of section [" +
                                                GbkToUtf8(csv->section()) + "]: " + names);
    }
    // The group's sections, before any line: what the rows cannot mend.
    for (const auto* list : {&s.data->groupHeader, &s.data->groupFooter})
        for (const Commit& c : *list) {
            if (c.section.size() > kMaxSectionName)
                return Fail(c.where, SectionNameTooLong(c.section));
            const Section& info = Info(c.section);
            if (!info.committable) return Fail(c.where, NoSuchSection(c.section));
            for (const Need& need : info.needs) {
                // A need may be met by the page count, by the commit itself or by a CSV column.
                bool given = s.pageCount >= 0 && need.name == "PageCount";
                for (const auto& [name, v] : c.values) given = given || name == need.name;
                if (csv)
                    for (const std::string& column : csv->columns())
                        given = given || column == need.name;
                // Only a CSV stream shows its columns ahead of its rows. For other rows a missing
                // value is found when the group is committed.
                if (!given && csv) return Fail(c.where, NeedsValue(c.section, need.name));
            }
        }
    if (csv)
        for (const std::string& column : s.data->groupBy) {
            const auto& columns = csv->columns();
            if (std::find(columns.begin(), columns.end(), column) == columns.end())
                return Fail(csv->name() + ":1", "group_by names " + Quoted(column) +
                                                    ", but the header row has no such column");
        }
    // The section column cannot be summed either: CommitRecord leaves it out of the additions, so
    // a sum over it would stay at zero.
    if (csv)
        for (const auto& [column, sum] : sums) {
            const auto& columns = csv->columns();
            auto at = std::find(columns.begin(), columns.end(), column);
            if (at == columns.end() || at - columns.begin() == csv->sectionColumn())
                return Fail(sum.namedAt, "a sum adds up " + Quoted(column) +
                                             ", but the header row of " + csv->name() +
                                             " has no such column");
        }
    return true;
}

// An unregistered column counts as 0, and a kind other than PageSum or GroupSum gives the running
// total.
Micros DataReport::SumMicros(Value::Kind kind, const std::string& column) const {
    auto it = sums.find(column);
    if (it == sums.end()) return 0;
    return kind == Value::Kind::PageSum    ? it->second.page
           : kind == Value::Kind::GroupSum ? it->second.group
                                           : it->second.total;
}

double DataReport::SumOf(bool page, const std::string& column) const {
    auto it = sums.find(column);
    if (it == sums.end()) return 0.0;
    return MicrosToDouble(page ? it->second.page : it->second.total);
}

// Adds one amount to all three running sums. They are whole millionths, so 0.10 added ten times is
// exactly 1000000, without the drift of binary fractions.
bool DataReport::Add(Sum& sum, Amount amount, Micros m, const std::string& column,
                     std::string_view text, Where where) {
    // Set before the amount is judged: a column whose cells are all blank still counts as present
    // for AllSummed.
    sum.seen = true;
    if (amount == Amount::NotANumber) {
        // A blank adds nothing; a text would be dropped from the sum unseen.
        if (text.find_first_not_of(' ') == std::string_view::npos) return true;
        return Fail(where(), "the value of " + Quoted(column) + " (" +
                                 GbkToUtf8(std::string(text)) +
                                 ") is not a number, but a sum adds it up (" + sum.namedAt + ")");
    }
    // Built for a message only: a row that adds up fine allocates nothing.
    auto limit = [] {
        return std::string(kLargestAmountInWords) + ", the largest amount in words";
    };
    if (amount == Amount::OutOfRange)
        return Fail(where(), "the amount of " + Quoted(column) + " (" +
                                 GbkToUtf8(std::string(text)) + ") is beyond " + limit());
    // The three differ only in when they restart: total runs through the report, page restarts in
    // PrintFooter and group in GroupRow.
    sum.total += m;
    sum.page += m;
    sum.group += m;
    if (sum.total > kMaxSumMicros || sum.total < -kMaxSumMicros || sum.page > kMaxSumMicros ||
        sum.page < -kMaxSumMicros)
        return Fail(where(), "the sum of " + Quoted(column) + " goes beyond " + limit());
    return true;
}

// Binds one value by the type its format asks for.
bool DataReport::Bind(const Need& need, const Cell& v, std::deque<std::string>* texts,
                      Where where) {
    // Takes the need's format as the rule and the value's kind as input. With checking_ set it
    // makes the same tests but hands nothing to the engine. The engine calls between KST_Begin and
    // KST_Commit belong to one section, so binding for real must happen in that span.
    const char* name = need.name.c_str();
    if (s.emptyNumbers != EmptyNumbers::Error && v.kind == Value::Kind::Text &&
        (need.conversion == Conversion::Integer || need.conversion == Conversion::Real) &&
        v.text.find_first_not_of(' ') == std::string_view::npos) {
        // A blank cell is acceptable under both Zero and Blank, so the check is over here.
        if (checking_) return true;
        if (s.emptyNumbers == EmptyNumbers::Blank)
            KST_String(name) = "";  // the engine prints it blank, as wide as zero
        else if (need.conversion == Conversion::Integer)
            KST_Long(name) = 0;
        else
            KST_Double(name) = 0;
        return true;
    }
    // For messages only: the text as written when there is one, else the number turned into text.
    auto shown = [&] {
        return GbkToUtf8(v.kind == Value::Kind::Text || !v.text.empty() ? std::string(v.text)
                         : v.kind == Value::Kind::Real                  ? RealText(v.real)
                                                       : std::to_string(v.integer));
    };
    switch (need.conversion) {
    case Conversion::Integer: {
        // A real or a decimal text is taken when it has no fraction: 3.0 binds as 3, while 3.5 is
        // refused. The 9e18 bound lies just under the largest 64-bit integer, about 9.22e18, so
        // the casts cannot overflow; it turns infinity away as well, and a NaN fails the nearbyint
        // comparison.
        long n = 0;
        double d = 0;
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
            return Fail(where(), "the value of " + Quoted(need.name) + " (" + shown() +
                                     ") is not a whole number, as its format " +
                                     GbkToUtf8(need.format.value) + " needs");
        if (!checking_) KST_Long(name) = n;
        return true;
    }
    case Conversion::Real: {
        // PlainAmount gives the double to print and the exact millionths in one reading. The
        // millionths are noted with the value they came from, so that the sums need not parse the
        // text again. Other number texts go through ParseDouble and leave no note.
        double d = 0;
        if (v.kind == Value::Kind::Integer)
            d = static_cast<double>(v.integer);
        else if (v.kind == Value::Kind::Real)
            d = v.real;
        else if (Micros m = 0; v.amounts && PlainAmount(v.text, &m, &d))
            v.amounts->emplace_back(v.from, m);
        else if (!ParseDouble(v.text, &d))
            return Fail(where(), "the value of " + Quoted(need.name) + " (" + shown() +
                                     ") is not a number, as its format " +
                                     GbkToUtf8(need.format.value) + " needs");
        if (!checking_) KST_Double(name) = d;
        return true;
    }
    case Conversion::Refused:
        return Fail(where(),
                    "the format of " + Quoted(need.name) + " is refused (run kesta check)");
    case Conversion::Text:
    case Conversion::None: break;
    }
    if (v.kind == Value::Kind::Integer) {
        // The text must stay in place until the commit. A deque does not move its elements when
        // more are pushed, so pointers bound earlier stay valid. CSV rows pass a null texts, which
        // works because their cells are text and never come this way.
        texts->push_back(std::to_string(v.integer));
        if (!checking_) KST_String(name) = texts->back().c_str();
        return true;
    }
    if (v.kind == Value::Kind::Real) {
        texts->push_back(RealText(v.real));
        if (!checking_) KST_String(name) = texts->back().c_str();
        return true;
    }
    // Line ends, form feeds and escapes would be commands to the printer and
    // break the page's count of lines; a NUL would cut the value short.
    for (char ch : v.text.substr(PlainTextPrefix(v.text))) {
        // A tab always passes and a NUL never does. With allowControl the loop still runs to the
        // end, since a NUL may follow other control bytes.
        auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7F) continue;
        if (byte == '\t') continue;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", byte);
        if (byte == 0)
            return Fail(where(), "the value of " + Quoted(need.name) +
                                     " holds a NUL byte, which would end it there");
        if (!s.allowControl)
            return Fail(where(), "the value of " + Quoted(need.name) + " holds the control byte " +
                                     code + " (--allow-control lets such bytes through)");
    }
    // Only a pointer is passed on, without a length, so the text must be followed by a NUL in its
    // own buffer.
    if (!checking_) KST_String(name) = v.text.data();
    return true;
}

int DataReport::CommitOne(const Commit& c) {
    // Returns without setting error_, so a cancelled run is not mistaken for a data error.
    if (cancelled()) return 0;  // the runner says so
    // A commit that starts while another is under way gets a scratch of its own and cannot clear
    // the texts the outer one has bound. The entries are held by pointer, so the outer reference
    // survives when the vector grows.
    if (depth_ == scratch_.size()) scratch_.push_back(std::make_unique<Scratch>());
    Scratch& scratch = *scratch_[depth_];
    // Lowers the depth on every way out. Afterwards scratch_[depth_] is again the scratch this
    // commit used, and AddRow reads its amounts there.
    struct Deeper {
        std::size_t& depth;
        ~Deeper() { --depth; }
    } deeper{++depth_};
    std::vector<const Value*>& values = scratch.values;
    std::deque<std::string>& texts = scratch.texts;
    texts.clear();
    // Lets AddRow recognise the row that the amounts were read from; they are cleared next so none
    // remain from an earlier commit.
    scratch.commit = &c;
    scratch.amounts.clear();
    if (!error_.empty() || !CheckCommit(c, &values)) return 0;
    // Everything that can be refused by name has been refused by now, so the engine is given only
    // a known section.
    if (!checking_) KST_Begin(c.section.c_str());
    const Section& info = Info(c.section);
    Where where{&c, nullptr};
    for (size_t i = 0; i < info.needs.size(); ++i) {
        const Need& need = info.needs[i];
        const Value* found = values[i];
        if (found->kind == Value::Kind::Text) {
            // Text as the row holds it, which lives through the commit.
            Cell cell;
            cell.text = found->text;
            cell.integer = found->integer;
            cell.real = found->real;
            cell.from = found;
            cell.amounts = &scratch.amounts;
            if (!Bind(need, cell, &texts, where)) return 0;
            continue;
        }
        // Worked on as a copy, since computed kinds are rewritten below while the data must stay
        // as it is for the next page.
        Value v = *found;
        // For a sum, text holds the column's name. The sum is looked up now, so a footer shows
        // what has been added up to this moment.
        if (v.kind == Value::Kind::Sum || v.kind == Value::Kind::PageSum) {
            v.real = SumOf(v.kind == Value::Kind::PageSum, v.text);
            v.kind = Value::Kind::Real;
        }
        if (v.kind == Value::Kind::GroupSum) {
            v.real = MicrosToDouble(SumMicros(Value::Kind::GroupSum, v.text));
            v.kind = Value::Kind::Real;
        }
        // Counts the rows committed so far in the group: 0 in the group's header, all of them in
        // its footer.
        if (v.kind == Value::Kind::GroupCount) {
            v.integer = groupRows_;
            v.kind = Value::Kind::Integer;
        }
        if (v.kind == Value::Kind::Capitals) {
            const bool ofSum = v.capitalsOfSum || v.capitalsOfPageSum || v.capitalsOfGroupSum;
            char words[128];
            // The cheque style goes from millionths to decimal text to words, so no binary
            // rounding enters. Any failure leaves words empty, which is tested below. The other
            // style works from a double.
            if (v.cheque) {
                // Exactly from the amount's decimal text, a sum's as well.
                Micros m = 0;
                Amount a = ofSum ? Amount::Ok : TextToMicros(v.text, &m);
                if (ofSum)
                    m = SumMicros(v.capitalsOfPageSum    ? Value::Kind::PageSum
                                  : v.capitalsOfGroupSum ? Value::Kind::GroupSum
                                                         : Value::Kind::Sum,
                                  v.text);
                if (a != Amount::Ok || AmountWordsOfDecimal(MicrosText(m).c_str(),
                                                            MoneyStyle::Cheque, WordsEncoding::Gbk,
                                                            words, sizeof words) != WordsResult::Ok)
                    words[0] = '\0';
            } else {
                // A plain amount keeps its own real; a sum replaces it with the group, page or
                // total sum of the column named in text.
                double amount = v.real;
                if (v.capitalsOfGroupSum)
                    amount = MicrosToDouble(SumMicros(Value::Kind::GroupSum, v.text));
                else if (ofSum)
                    amount = SumOf(v.capitalsOfPageSum, v.text);
                convertPrint(amount, words);
            }
            v.kind = Value::Kind::Text;
            v.text = words;
            // Empty words fail only for an amount of the data's own. A total or page sum that grew
            // too large has already been refused by Add.
            if (!ofSum && words[0] == '\0')
                return Fail(c.where,
                            "the amount in capitals of " + Quoted(need.name) + " (" +
                                (v.cheque && !found->text.empty() ? found->text
                                                                  : RealText(found->real)) +
                                ") is beyond " + kLargestAmountInWords +
                                ", the largest amount in words"),
                       0;
            // Words cannot fill a number's format; refusing here gives a clearer message than
            // Bind's "not a number" would.
            if (need.conversion == Conversion::Integer || need.conversion == Conversion::Real)
                return Fail(c.where, "an amount in capitals is text, but the format of " +
                                         Quoted(need.name) + " is a number's"),
                       0;
        }
        Cell cell;
        cell.kind = v.kind;
        cell.integer = v.integer;
        cell.real = v.real;
        if (v.kind == Value::Kind::Text) {
            // The cell only views its text, so the string is moved into texts, where it lasts
            // until the commit.
            texts.push_back(std::move(v.text));
            cell.text = texts.back();
        } else if (found->kind == Value::Kind::Integer || found->kind == Value::Kind::Real) {
            cell.text = found->text;  // as written, for a message
        }
        if (!Bind(need, cell, &texts, where)) return 0;
    }
    // The check ends here: every value has been tested, and KST_Begin was not called, so there is
    // nothing to commit.
    if (checking_) return 1;
    if (!KST_Commit()) return CommitFailed(c.where, c.section);
    return 1;
}

// The CSV counterpart of CommitOne: it uses the planned columns in place of a search by name, and
// adds the row's sums itself. It prints without regard to checking_, as a stream is read once and
// has no trial pass.
int DataReport::CommitRecord(CsvSource& csv) {
    Where where{nullptr, &csv};
    if (cancelled()) return 0;  // the runner says so
    // Must come before any field is read, since planned column numbers are valid only for a row as
    // wide as the header.
    if (csv.size() != csv.columns().size())
        return Fail(where(), "the row has " + std::to_string(csv.size()) + " fields, the header " +
                                 std::to_string(csv.columns().size())),
               0;
    std::string_view section = csv.section();
    // A row with an empty section cell falls back to the section of the stream.
    if (csv.sectionColumn() >= 0 && !csv.field(static_cast<size_t>(csv.sectionColumn())).empty())
        section = csv.field(static_cast<size_t>(csv.sectionColumn()));
    // Runs of rows for the same section skip the lookup; the plan is made at the section's first
    // row and used again from then on.
    if (!lastSection || lastSection->name != section) {
        if (section.size() > kMaxSectionName) return Fail(where(), SectionNameTooLong(section)), 0;
        lastSection = &Info(std::string(section));
        if (!lastSection->committable) return Fail(where(), NoSuchSection(section)), 0;
        if (!lastSection->planned) Plan(*lastSection, csv);
    }
    const Section& info = *lastSection;
    if (!info.planError.empty()) return Fail(where(), info.planError), 0;
    KST_Begin(info.name.c_str());
    // Serves as a stamp: an amount in csvMicros_ counts only if its entry in csvMicrosRow_ equals
    // this number. Old amounts thus lapse with each new row, without clearing the arrays.
    ++csvRow_;
    if (csvMicros_.size() < csv.size()) {
        csvMicros_.resize(csv.size());
        csvMicrosRow_.resize(csv.size());
    }
    for (size_t i = 0; i < info.needs.size(); ++i) {
        const auto column = static_cast<size_t>(info.columns[i]);
        Cell cell;
        cell.text = csv.field(column);
        cell.amounts = &csvAmounts_;
        if (!Bind(info.needs[i], cell, nullptr, where)) return 0;  // CSV cells are text
        // At most one amount is noted per cell. It is filed under its column and the list emptied,
        // so the next cell cannot pick it up.
        if (!csvAmounts_.empty()) {
            csvMicros_[column] = csvAmounts_.back().second;
            csvMicrosRow_[column] = csvRow_;
            csvAmounts_.clear();
        }
    }
    if (!KST_Commit()) return CommitFailed(where(), info.name);
    // Done once, since the header does not change within a stream. The pointers lead into sums, to
    // which no column may be added or removed from here on.
    if (!csvSumsFound) {
        csvSumsFound = true;
        for (const std::string& column : csv.columns()) {
            auto it = sums.find(column);
            csvSums.push_back(it == sums.end() ? nullptr : &it->second);
        }
        if (csv.sectionColumn() >= 0) csvSums[static_cast<size_t>(csv.sectionColumn())] = nullptr;
    }
    // The row is added only after its commit. Should the commit end a page, that page's footer
    // shows the sums without this row, which belongs to the next page.
    for (size_t i = 0; i < csvSums.size(); ++i) {
        if (!csvSums[i]) continue;
        Micros m = 0;
        // Uses the amount Bind read from this row when there is one. Columns that are summed but
        // not printed, or not read as a plain amount, are parsed here.
        Amount a = csvMicrosRow_[i] == csvRow_ ? (m = csvMicros_[i], Amount::Ok)
                                               : TextToMicros(csv.field(i), &m);
        if (!Add(*csvSums[i], a, m, csv.columns()[i], csv.field(i), where)) return 0;
    }
    return 1;
}

int DataReport::CommitAll(const std::vector<Commit>& commits) {
    for (const Commit& c : commits)
        if (!CommitOne(c)) return 0;
    return 1;
}

void DataReport::Progress(int page) {
    // pages_ keeps the number of the last page begun, also when no callback is set.
    pages_ = page;
    if (s.pageBegun) s.pageBegun(page);
}

int DataReport::PrintHeader(int page) {
    Progress(page);
    // The flag and not the list decides: a first header that is given but empty leaves page 1
    // without one, instead of falling back to the common header.
    return CommitAll(page == 1 && s.data->hasFirstHeader ? s.data->firstHeader : s.data->header);
}

int DataReport::PrintFooter(int page, int lastPage) {
    // The last footer comes before the first one in this choice, so a report of a single page ends
    // with its last footer when both are given.
    int r = CommitAll(lastPage && s.data->hasLastFooter     ? s.data->lastFooter
                      : page == 1 && s.data->hasFirstFooter ? s.data->firstFooter
                                                            : s.data->footer);
    // Page sums restart only after the footer has shown them. Totals and group sums run on across
    // pages.
    for (auto& [column, sum] : sums) sum.page = 0;
    return r;
}

bool DataReport::AddRow(std::map<std::string, Sum>& to, const Commit& row) {
    if (to.empty()) return true;
    // rowSums_ remembers, by position, the name and the sum it leads to, so rows with the same
    // names in the same order need no map lookup. The pointers belong to one map and are dropped
    // when another is passed.
    if (rowSumsOf_ != &to) {
        rowSums_.clear();
        rowSumsOf_ = &to;
    }
    // The amounts that the row's commit read already, when it was the last
    // commit at this depth.
    const std::vector<std::pair<const Value*, Micros>>* read = nullptr;
    // Rows are told apart by address only, and a stream refills the same Commit for each row. So a
    // streamed row must be committed just before its sums are added, or the amounts of the row
    // before would be used.
    if (depth_ < scratch_.size() && scratch_[depth_]->commit == &row)
        read = &scratch_[depth_]->amounts;
    for (size_t i = 0; i < row.values.size(); ++i) {
        const auto& [name, value] = row.values[i];
        if (i >= rowSums_.size()) rowSums_.resize(i + 1);
        // A fresh slot has an empty name, which an empty column name would seem to match; the
        // second test makes sure that one is looked up.
        if (rowSums_[i].first != name || name.empty()) {
            auto it = to.find(name);
            rowSums_[i] = {name, it == to.end() ? nullptr : &it->second};
        }
        Sum* sum = rowSums_[i].second;
        if (!sum) continue;
        Micros m = 0;
        Amount a = Amount::NotANumber;
        bool known = false;
        if (read)
            for (const auto& [of, micros] : *read)
                if (of == &value) {
                    m = micros;
                    a = Amount::Ok;
                    known = true;
                    break;
                }
        // Only values that the commit did not read as plain amounts are parsed here, such as
        // columns that no placeholder shows.
        if (!known) a = ToMicros(value, &m);
        // A computed value keeps a column's name or nothing useful in text, so the message shows
        // "{...}" for it.
        bool data = value.kind == Value::Kind::Text || value.kind == Value::Kind::Integer ||
                    value.kind == Value::Kind::Real;
        if (!Add(*sum, a, m, name, data ? value.text : "{...}", Where{&row, nullptr})) return false;
    }
    return true;
}

// A sum of a column that no row has would show 0.00 as if it were one; a
// body of no rows sums to 0.00 indeed.
bool DataReport::AllSummed(const std::map<std::string, Sum>& of, bool anyRow) {
    for (const auto& [column, sum] : of)
        if (anyRow && !sum.seen)
            return Fail(sum.namedAt,
                        "a sum adds up " + Quoted(column) + ", which no row of the body has");
    return true;
}

// Sends grouped reports to PrintGroups; otherwise each row is committed and then added to the
// sums. Held rows and CSV columns were matched with the sums in Precheck, so only the other
// streams need AllSummed at the end.
int DataReport::PrintDetail() {
    if (!s.data->groupBy.empty()) return PrintGroups();
    auto add = [this](const Commit& row) {
        ++groupRows_;
        return AddRow(sums, row);
    };
    if (!s.body) {
        for (const Commit& row : s.data->body)
            if (!CommitOne(row) || !add(row)) return 0;
        // An error noted during the rows fails the detail even if each commit returned success.
        return error_.empty();
    }
    try {
        if (CsvSource* csv = s.body->AsCsv()) {
            while (csv->NextRecord()) {
                if (!CommitRecord(*csv)) return 0;
                ++groupRows_;
            }
        } else {
            Commit row;
            bool any = false;
            while (s.body->Next(row)) {
                any = true;
                if (!CommitOne(row) || !add(row)) return 0;
            }
            if (!AllSummed(sums, any)) return 0;
        }
    } catch (const DataError& e) {
        // The exception's text is passed on whole, with no place in front.
        Fail("", e.what());
        return 0;
    }
    return error_.empty();
}

}  // namespace kesta::runner

namespace kesta::runner {

// The key of a row: its values of the group's columns, each ended by a NUL.
bool DataReport::KeyOf(const Commit& row, std::string* key) {
    // Ending each value with a NUL keeps different groups apart: "a", "bc" and "ab", "c" would
    // both read "abc" without it.
    std::string missing;
    if (GroupKeyOf(s.data->groupBy, row, key, &missing)) return true;
    return Fail(row.where,
                "the row has no value for " + Quoted(missing) + ", which group_by names");
}

// The group's sections, each given the values it does not name from row.
bool DataReport::CommitGroup(const std::vector<Commit>& commits, const Commit& row) {
    for (const Commit& c : commits) {
        if (c.section.size() > kMaxSectionName) return Fail(c.where, SectionNameTooLong(c.section));
        // A copy is filled, so that the report's own commit stays without the row's values and can
        // be filled anew for the next group.
        Commit filled = c;
        for (const Need& need : Info(c.section).needs) {
            bool named = false;
            for (const auto& [name, v] : c.values) named = named || name == need.name;
            // A value the section names itself wins over the row's. A need found in neither place
            // is reported by CommitOne below.
            if (named) continue;
            for (const auto& [name, v] : row.values)
                if (name == need.name) {
                    filled.values.emplace_back(name, v);
                    break;
                }
        }
        // Messages then give both places, the section's own and, in brackets, the row that filled
        // it.
        filled.where = c.where + " (" + row.where + ")";
        if (!CommitOne(filled)) return false;
    }
    return true;
}

bool DataReport::CloseGroup() {
    // Nothing is open before the first row or after a close, so calling it again does no harm.
    if (!inGroup_) return true;
    inGroup_ = false;
    groupSeen_.insert(groupKey_);
    // Filled from lastRow_, the closing group's last row, because the row at hand already belongs
    // to the next group.
    return CommitGroup(s.data->groupFooter, lastRow_);
}

// Does nothing while the key stays the same. On a change it closes the old group, refuses a key
// seen before, ends the page if asked to, and opens the new group, in that order.
bool DataReport::GroupRow(const Commit& row) {
    std::string key;
    if (!KeyOf(row, &key)) return false;
    if (inGroup_ && key == groupKey_) return true;
    // Read before CloseGroup, which changes both inGroup_ and groupSeen_.
    const bool first = !inGroup_ && groupSeen_.empty();
    if (!CloseGroup()) return false;
    if (groupSeen_.count(key)) {
        std::string shown;
        // The NULs become commas and the last one is dropped: the values North and 2024 show as
        // "North,2024".
        for (char ch : key) shown += ch == '\0' ? ',' : ch;
        shown.pop_back();
        return Fail(row.where, "the group " + Quoted(shown) +
                                   " comes back after another one: the rows are to arrive "
                                   "sorted by group_by, or the report asks for \"sort\": true");
    }
    // The first group needs no page break before it, and during the check there is no page to end.
    if (!first && s.data->groupNewPage && !checking_) {
        // Zero means not read yet; the two limits are then taken from the format file and kept. A
        // key that is missing or not a number gives 0.
        if (detailBegin_ == 0) {
            auto number = [this](const char* key) {
                long n = 0;
                Lookup v = s.format->GetValue("PAPER", key);
                return v.found && ParseLong(v.value, &n) ? static_cast<int>(n) : 0;
            };
            detailBegin_ = number("DETAIL_BEGIN");
            footerBegin_ = number("FOOTER_BEGIN");
        }
        // Down to the footer: the group's first line then breaks the page.
        if (GetCurrentLine() > detailBegin_ && GetCurrentLine() < footerBegin_ &&
            !GotoLine(footerBegin_))
            return Fail(row.where, "the page could not be ended for the new group");
    }
    inGroup_ = true;
    groupKey_ = std::move(key);
    // Cleared only after CloseGroup has printed the old group's count and sums, and before the
    // header, which therefore shows zeros.
    groupRows_ = 0;
    for (auto& [column, sum] : sums) sum.group = 0;
    return CommitGroup(s.data->groupHeader, row);
}

int DataReport::PrintGroups() {
    // GroupRow must come before the row's own commit, so that the old footer and the new header
    // stand above the row.
    auto step = [this](const Commit& row) {
        if (!GroupRow(row) || !CommitOne(row)) return false;
        ++groupRows_;
        // Skipped in the check, since Precheck adds held rows up on a copy and these sums must
        // start the real run at zero.
        if (!checking_ && !AddRow(sums, row)) return false;
        // Copied, because a stream overwrites row at the next read while the group's footer still
        // needs it.
        lastRow_ = row;
        return true;
    };
    if (!s.body) {
        for (const Commit& row : s.data->body)
            if (!step(row)) return 0;
    } else {
        try {
            Commit row;
            bool any = false;
            while (s.body->Next(row)) {
                any = true;
                if (!step(row)) return 0;
            }
            if (!AllSummed(sums, any)) return 0;
        } catch (const DataError& e) {
            Fail("", e.what());
            return 0;
        }
    }
    // No further row closes the last group, so its footer is committed here. With no rows at all
    // no group is open and nothing prints.
    return CloseGroup() && error_.empty();
}

}  // namespace kesta::runner
