// SPDX-License-Identifier: Apache-2.0
// Section rendering: selecting a section, binding values to its placeholder
// names, and committing its template lines to the output of the mode, with
// the page breaks that the lines cause.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KESTA.h"
#include "format_file/format_file.h"
#include "format_file/format_grammar.h"
#include "format_file/template_grammar.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/fatal.h"
#include "platform/int_clamp.h"
#include "platform/last_error.h"
#include "platform/output_file.h"
#include "report/client_text.h"
#include "report/decimal_value.h"
#include "report/line_output.h"
#include "report/output_mode.h"
#include "platform/prompter.h"
#include "platform/text_encoding.h"
#include "platform/thread_state.h"
#include "report/section_cache.h"
#include "report/strings.h"
#include "spool/page_spool.h"
#include "spool/print_job.h"

namespace kesta {

namespace {

constexpr int kSectionNameMax = static_cast<int>(kMaxSectionName);
constexpr int kBoundNameMax = static_cast<int>(kMaxValueName);
static_assert(sizeof(BoundValue::name) == kMaxValueName + 1);
static_assert(sizeof(SectionState::values) / sizeof(BoundValue) == kMaxBoundValues);
static_assert(sizeof(SectionState::lineBuffer) == kLineBufferSize);
static_assert(sizeof(FontTextItem::text) == kMaxFontText + 1);
constexpr int kMaxValues = static_cast<int>(sizeof(SectionState::values) / sizeof(BoundValue));
constexpr int kLineSize = static_cast<int>(sizeof(SectionState::lineBuffer));  // 10000
static_assert(sizeof(SectionState::rules) / sizeof(RuleItem) == kMaxRules + 1);
static_assert(sizeof(SectionState::fontTexts) / sizeof(FontTextItem) == kMaxFontTexts + 1);
static_assert(sizeof(FontTextItem::face) == kMaxFontTextFace + 1);
constexpr int kSpoolLineCut = 300;  // bytes of a line in its text record
// A text format keeps at most this many bytes whatever its number says.
constexpr int kMaxTextCut = 100000;

void CopyCut(char* target, const char* source, int maxLength) {
    int n = 0;
    if (source)
        while (n < maxLength && source[n]) ++n;
    std::memcpy(target, source ? source : "", static_cast<size_t>(n));
    target[n] = '\0';
}

// atoi without its undefined overflow: blanks, a sign, digits; clamped.
long long ParseNumber(const char* text, long long low, long long high) {
    long long v = std::strtoll(text, nullptr, 10);  // saturates at LLONG_MIN/MAX
    return std::clamp(v, low, high);
}

int ParseInt(const char* text) { return ClampToInt(std::strtoll(text, nullptr, 10)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text field of a font-text placeholder, cut as the item holds it.
std::string_view FontTextField(const char* name, char (&text)[sizeof FontTextItem::text]) {
    if (!GetField(name, ',', 1, text, sizeof text)) text[0] = '\0';
    return text;
}

// A bound value's type, as Bind and BindDecimal set it.
bool KnownType(char type) {
    return type == 'i' || type == 'l' || type == 'd' || type == 's' || type == 'n';
}

int TypeIndex(char type) {
    switch (type) {
    case 'i': return 0;
    case 'l': return 1;
    case 'd':
    case 'n': return 2;  // a decimal text takes its number's format
    default: return 3;
    }
}

// What a bound value's placeholder needs, from the section's format for it.
void PrepareBound(FormatFile& file, const char* section, const char* name, BoundFormat& b) {
    b.nameTooLong = std::strlen(name) > static_cast<size_t>(kBoundNameMax);
    std::vector<char> format(kLineSize);
    b.found = file.GetValue(section, name, format.data(), kLineSize) == 0;
    if (!b.found) return;
    b.format = format.data();
    for (char type : {'i', 'l', 'd', 's'}) {
        BoundFormat::Safe& s = b.safe[TypeIndex(type)];
        SafeFormat safe;
        s.fits = MakeSafeFormat(b.format, type, &safe);
        if (s.fits) {
            s.text = std::move(safe.text);
            s.conversion = safe.conversion;
            s.asInt = safe.asInt;
            s.plain = SplitPlainFormat(s.text.c_str(), type);
        }
    }
    if (const char* percent = std::strchr(b.format.c_str(), '%')) {
        const char* p = percent + 1;
        b.textKeep = 0;
        if (*p == '-' || *p == '+' || IsDigit(*p)) {
            b.textKeep = ParseNumber(p, -kMaxTextCut, kMaxTextCut);
            if (b.textKeep < 0) b.textKeep = -b.textKeep;
        }
    }
}

void PrepareSectionPlaceholder(FormatFile& file, const char* section, Placeholder& p) {
    const char* name = p.name.c_str();
    switch (KindOf(p.name)) {
    case TemplateKind::PageNumber: p.kind = PlaceholderKind::PageNumber; break;
    case TemplateKind::Date: p.kind = PlaceholderKind::PrintDate; break;
    case TemplateKind::Time: p.kind = PlaceholderKind::PrintTime; break;
    case TemplateKind::Rule: p.kind = PlaceholderKind::Rule; break;
    case TemplateKind::FontText: {
        p.kind = PlaceholderKind::FontText;
        char text[sizeof FontTextItem::text];
        std::string_view field = FontTextField(name, text);
        if (std::optional<std::string_view> inner = BoundTextName(field))
            PrepareBound(file, section, std::string(*inner).c_str(), p.bound);
        break;
    }
    case TemplateKind::Value:
        p.kind = PlaceholderKind::Bound;
        PrepareBound(file, section, name, p.bound);
        break;
    }
}

// The values bound for one commit, found by name.  A search of all values
// for each placeholder grows with the square of their number (a line of
// 1,000 placeholders: a million comparisons a commit); past a few values they
// are hashed once per commit instead, so a commit costs O(values +
// placeholders).  The first value bound under a name is the one found.
class BoundIndex {
public:
    explicit BoundIndex(const SectionState& section)
        : s(section), count(std::clamp(section.valueCount, 0, kMaxValues)) {
        if (count <= kLinear) return;
        std::fill(std::begin(slots), std::end(slots), static_cast<short>(-1));
        for (int i = 0; i < count; ++i) {
            size_t at = Hash(s.values[i].name);
            while (slots[at] >= 0 && std::strcmp(s.values[slots[at]].name, s.values[i].name) != 0)
                at = (at + 1) % kSlots;
            if (slots[at] < 0) slots[at] = static_cast<short>(i);
        }
    }
    const BoundValue* Find(const char* name) const {
        if (count <= kLinear) {
            // The first byte tells most names apart without a call.
            for (int i = 0; i < count; ++i)
                if (s.values[i].name[0] == name[0] && std::strcmp(s.values[i].name, name) == 0)
                    return &s.values[i];
            return nullptr;
        }
        for (size_t at = Hash(name); slots[at] >= 0; at = (at + 1) % kSlots)
            if (std::strcmp(s.values[slots[at]].name, name) == 0) return &s.values[slots[at]];
        return nullptr;
    }
    const SectionState& State() const { return s; }

private:
    static constexpr int kLinear = 16;
    static constexpr size_t kSlots = 2048;  // over twice the 1,000 values: short probes
    static size_t Hash(const char* name) {
        size_t h = 2166136261u;  // FNV-1a
        for (; *name; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
        return h % kSlots;
    }
    const SectionState& s;
    int count;
    short slots[kSlots];
};

// Why a placeholder cannot be filled.
enum class Unfilled { NameTooLong, Unbound, NoFormat, UnknownType, FormatUnfit };

// A client that passes GBK but bound the placeholder's name in UTF-8 (the
// names of a UTF-8 program against a GBK format file): what to tell it.
std::string Utf8NameHint(const SectionState& s, const char* placeholder, const char* path) {
    const int count = std::clamp(s.valueCount, 0, kMaxValues);
    for (int i = 0; i < count; ++i) {
        std::string gbk;
        if (!LooksLikeUtf8(s.values[i].name) || !AppendUtf8AsGbk(s.values[i].name, gbk) ||
            gbk != placeholder)
            continue;
        return std::string(" (a value is bound as \"") + s.values[i].name +
               "\" in UTF-8, but the format file " + path +
               " is GBK: call SetTextEncoding(\"UTF-8\"), or save the file as UTF-8 with "
               "ENCODING=UTF-8 in [OPTION])";
    }
    return {};
}

// Ends the process, the thread's last error saying why first, for the
// client's fatal handler to read.  Out of line and cold: the commit's hot
// path builds none of its texts.
[[noreturn, gnu::cold, gnu::noinline]] void PlaceholderFatal(Unfilled why, const BoundFormat& f,
                                                             char type, const ErrorPlace& where,
                                                             const std::string& hint = {}) {
    std::string text = "the placeholder @(" + GbkToUtf8(where.placeholder) + ") in section [" +
                       GbkToUtf8(where.section) + "]";
    if (where.line > 0) text += " at line " + std::to_string(where.line);
    text += " of the format file " + std::string(where.path) + " ";
    ErrorCode code = ErrorCode::Placeholder;
    const char* shown = msg::kUnknownFormula;
    switch (why) {
    case Unfilled::NameTooLong:
        text += "names a value longer than " + std::to_string(kBoundNameMax) +
                " bytes, which no binding can match";
        break;
    case Unfilled::Unbound: text += "has no value bound" + hint; break;
    case Unfilled::NoFormat: text += "has no format in its section"; break;
    case Unfilled::UnknownType:
        text += "has a value of no known type";
        code = ErrorCode::Data;
        shown = msg::kUnknownDataType;
        break;
    case Unfilled::FormatUnfit:
        text += std::string("has a format that cannot show ") +
                (type == 's' ? "a text" : "a number") + " (" + GbkToUtf8(f.format.c_str()) + ")";
        break;
    }
    SetLastError(code, std::move(text), where);
    Fatal(shown);
}

// A text of nothing or blanks bound where a number's format stands (a cell
// with no number that the client chose to show blank): blanks as wide as the
// format shows zero, so the columns after it keep their place.  False for
// any other text, which the format still cannot show.
[[gnu::cold]] bool FormatBlankNumber(const BoundValue& bound, const BoundFormat& f, char* out,
                                     int size) {
    if (bound.type != 's' || (bound.value.s && bound.value.s[std::strspn(bound.value.s, " ")]))
        return false;
    const BoundFormat::Safe& whole = f.safe[TypeIndex('l')];
    const BoundFormat::Safe& real = f.safe[TypeIndex('d')];
    int written = 0;
    if (whole.fits)
        written = whole.asInt
                      ? std::snprintf(out, static_cast<size_t>(size), whole.text.c_str(), 0)
                      : std::snprintf(out, static_cast<size_t>(size), whole.text.c_str(), 0L);
    else if (real.fits)
        written = FormatInCLocale(out, size, real.text.c_str(), 0.0);
    else
        return false;
    const int n = std::clamp(written, 0, size - 1);
    std::memset(out, ' ', static_cast<size_t>(n));
    out[n] = '\0';
    return true;
}

// The formatted bound value of name, into out (size bytes), with its format
// as the section gives it.  Ends the process when the value or its format
// cannot be recognised.
void FormatBoundValue(const BoundIndex& values, const char* name, const BoundFormat& f, char* out,
                      int size, const ErrorPlace& where, bool utf8Text) {
    // Bound names are cut to 39 bytes, so a longer name can match none.
    if (f.nameTooLong) PlaceholderFatal(Unfilled::NameTooLong, f, 0, where);
    const BoundValue* bound = values.Find(name);
    if (!bound)
        PlaceholderFatal(Unfilled::Unbound, f, 0, where,
                         utf8Text ? std::string() : Utf8NameHint(values.State(), name, where.path));
    if (!f.found) PlaceholderFatal(Unfilled::NoFormat, f, 0, where);
    if (!KnownType(bound->type)) PlaceholderFatal(Unfilled::UnknownType, f, 0, where);
    const BoundFormat::Safe& safeFormat = f.safe[TypeIndex(bound->type)];
    if (!safeFormat.fits) {
        if (FormatBlankNumber(*bound, f, out, size)) return;
        PlaceholderFatal(Unfilled::FormatUnfit, f, bound->type, where);
    }
    const char* safe = safeFormat.text.c_str();

    const auto& v = bound->value;
    // A UTF-8 client's text, as GBK: converted here, where it is read, for
    // the client sets it after binding it.
    std::string converted;
    const char* text = bound->type == 's' && v.s ? v.s : "";
    if (utf8Text && *text) text = ClientTextAsGbk(text, converted);
    const PlainFormat& plain = safeFormat.plain;
    bool done = false;
    if (plain.usable) {
        switch (bound->type) {
        case 'i': done = FormatPlain(plain, static_cast<long long>(v.i), out, size); break;
        case 'l': done = FormatPlain(plain, static_cast<long long>(v.l), out, size); break;
        case 'd': done = FormatPlain(plain, v.d, out, size); break;
        case 's': done = FormatPlain(plain, text, out, size); break;
        case 'n': done = FormatPlainDecimal(plain, v.s ? v.s : "", out, size); break;
        }
    }
    int written = 0;
    if (!done) {
        switch (bound->type) {
        case 'i': written = std::snprintf(out, static_cast<size_t>(size), safe, v.i); break;
        case 'l':
            written = safeFormat.asInt ? std::snprintf(out, static_cast<size_t>(size), safe,
                                                       static_cast<int>(v.l))
                                       : std::snprintf(out, static_cast<size_t>(size), safe, v.l);
            break;
        case 'd': written = FormatInCLocale(out, size, safe, v.d); break;
        case 's': written = std::snprintf(out, static_cast<size_t>(size), safe, text); break;
        case 'n': {
            // Its nearest double, read as "." points whatever the locale.
            double d = 0;
            if (v.s) std::from_chars(v.s + (*v.s == '+'), v.s + std::strlen(v.s), d);
            written = FormatInCLocale(out, size, safe, d);
            break;
        }
        }
    }
    if (written < 0) out[0] = '\0';
    // A text format keeps the bytes up to the number written right after its
    // first '%' (its sign dropped); any other character there keeps nothing.
    if (bound->type == 's' && f.textKeep >= 0 &&
        static_cast<long long>(std::strlen(out)) > f.textKeep) {
        // A cut inside a two-byte character would leave its lead byte to
        // pair with whatever follows, garbling the rest of the line: the
        // character goes whole and a blank keeps the width.
        long long at = 0;
        while (at < f.textKeep)
            at += static_cast<unsigned char>(out[at]) >= 0x80 && out[at + 1] != '\0' ? 2 : 1;
        if (at > f.textKeep) out[f.textKeep - 1] = ' ';
        out[f.textKeep] = '\0';
    }
}

}  // namespace

struct SectionTag;

template <>
struct Access<SectionTag> {
    static OutputMode Mode(const FormatPrn& r) { return ModeOf(r.directToPrinter, r.toFile); }
    static bool SpoolMode(const FormatPrn& r) { return Spools(Mode(r)); }

    static void Append(FormatPrn& r, const char* record) {
        if (!r.spool || r.spool->Append(record) == 0) return;
        // A spool that refused a record would go on to preview or print a
        // report without its last pages: it fails the object, and the run, once.
        if (!r.failed) ShowSpoolFailure(*r.spool);
        r.failed = 1;
        KeepFailure(r.sectionCache.get());
    }

    // Writes the replacement of the placeholder name standing at column into
    // out (room bytes, at least 1) and records its rule or font-text item.
    static void Replace(FormatPrn& r, const BoundIndex& values, const Placeholder& p, int column,
                        char* out, int room, int* ruleCount, int* fontTextCount, int lineNumber) {
        SectionState& s = r.current;
        const char* name = p.name.c_str();
        const ErrorPlace where{r.formatFile->Path().c_str(), lineNumber, s.sectionName, name};
        auto field = [name](int n, int fallback) {
            const char* comma = FindNth(name, ',', n);
            return comma ? ParseInt(comma + 1) : fallback;
        };
        out[0] = '\0';
        switch (p.kind) {
        case PlaceholderKind::Bound:
            FormatBoundValue(values, name, p.bound, out, room, where, r.sectionCache->utf8Text);
            break;
        case PlaceholderKind::PageNumber:
            std::snprintf(out, static_cast<size_t>(room), "%2d", r.pageNumber);
            break;
        case PlaceholderKind::PrintDate:
            FormatLocalTime(CurrentClock().Now(), "%m/%d/%Y", out, room);
            break;
        case PlaceholderKind::PrintTime:
            FormatLocalTime(CurrentClock().Now(), "%H:%M:%S", out, room);
            break;
        case PlaceholderKind::Rule: {
            RuleItem item{};
            item.kind = name[0];
            item.column = column;
            item.penWidth = field(1, 1);
            if (item.kind == '-') {
                item.length = field(2, 0);
                int blanks = std::clamp(item.length, 0, room - 1);
                std::memset(out, ' ', static_cast<size_t>(blanks));
                out[blanks] = '\0';
            } else if (item.kind == '=') {
                item.bottomPenWidth = field(2, 1);
                item.length = field(3, 0);
            } else {
                item.length = 1;
            }
            if (SpoolMode(r)) {
                s.rules[*ruleCount] = item;
                if (*ruleCount < kMaxRules) ++*ruleCount;
            }
            break;
        }
        case PlaceholderKind::FontText: {
            FontTextItem item{};
            item.column = column;
            char text[sizeof item.text];
            std::string_view textField = FontTextField(name, text);
            size_t length = textField.size();
            if (BoundTextName(textField)) {
                text[length - 1] = '\0';
                char value[kLineSize];
                FormatBoundValue(values, text + 1, p.bound, value, kLineSize, where,
                                 r.sectionCache->utf8Text);
                CopyCut(item.text, value, sizeof item.text - 1);
            } else {
                std::memcpy(item.text, text, length + 1);
            }
            if (!GetField(name, ',', 2, item.face, sizeof item.face)) item.face[0] = '\0';
            // Missing numbers are 0.
            item.height = field(3, 0);
            item.width = field(4, 0);
            item.yOffset = field(5, 0);
            s.fontTexts[*fontTextCount] = item;
            if (*fontTextCount < kMaxFontTexts) ++*fontTextCount;
            break;
        }
        }
    }

    static void Expand(FormatPrn& r, const BoundIndex& values, const TemplateLine& t,
                       int* ruleCount, int* fontTextCount) {
        ExpandTemplate(t, r.current.lineBuffer, kLineSize,
                       [&](const Placeholder& p, int column, char* out, int room) {
                           Replace(r, values, p, column, out, room, ruleCount, fontTextCount,
                                   t.number);
                       });
    }

    // The page is full: footer, page change, the next page's header, and the
    // section state as it was.  A break is not taken again while one is in
    // progress (a header hook that runs into the footer line), so the one
    // saved copy is never overwritten; such a header simply runs on, and the
    // move to the body line then fails.
    // Copies what of a section state is in use: its name and values, the
    // items and the text of the line being committed.  The whole state is
    // some 80 KB; a page break copies it twice.
    static void CopyInUse(SectionState& to, const SectionState& from, int rules, int fontTexts) {
        std::memcpy(to.sectionName, from.sectionName, sizeof to.sectionName);
        to.valueCount = from.valueCount;
        size_t values = static_cast<size_t>(std::clamp(from.valueCount, 0, kMaxValues));
        std::memcpy(to.values, from.values, values * sizeof(BoundValue));
        std::memcpy(to.rules, from.rules, static_cast<size_t>(rules) * sizeof(RuleItem));
        std::memcpy(to.fontTexts, from.fontTexts,
                    static_cast<size_t>(fontTexts) * sizeof(FontTextItem));
        size_t text = strnlen(from.lineBuffer, kLineSize - 1);
        std::memcpy(to.lineBuffer, from.lineBuffer, text);
        to.lineBuffer[text] = '\0';
    }

    static int BreakPage(FormatPrn& r, int rules, int fontTexts) {
        struct Depth {
            int& d;
            explicit Depth(int& depth) : d(depth) { ++d; }
            ~Depth() { --d; }
        } depth(r.breakDepth);

        CopyInUse(r.savedSection, r.current, rules, fontTexts);
        r.inFooter = 1;
        r.PrintFooter(r.pageNumber, 0);
        r.inFooter = 0;
        if (!r.ChangePage()) return 0;
        if (SpoolMode(r)) {
            Append(r, "@EndPage");
            Append(r, "@StartPage");
        }
        // The printer's line offset, at the top of the new page.
        if (Mode(r) == OutputMode::Direct && r.printerHandle)
            for (int i = r.printerHandle->TopLines(); i > 0; --i)
                if (!r.PrintString("", 1)) return 0;
        r.currentLine = r.firstLineNumber;
        if (!r.GotoLine(r.headerBegin)) return 0;
        r.PrintHeader(r.pageNumber);
        if (!r.GotoLine(r.detailBegin)) return 0;
        if (!FlushPage(r)) return 0;
        CopyInUse(r.current, r.savedSection, rules, fontTexts);
        return 1;
    }

    // File output is buffered, but where a reader can follow the file (a
    // body streamed in, a long run watched) a page begun goes out at once:
    // it sees the report page by page, never more than a page late.
    static bool FlushPage(FormatPrn& r) {
        if (Mode(r) != OutputMode::File || !r.outFile || r.outFile->EndPage()) return true;
        SetLastError(ErrorCode::Output, LastPlatformErrorString());
        return false;
    }

    static int CheckPage(FormatPrn& r, int rules, int fontTexts) {
        if (r.inPages == 1) {
            if (r.currentLine == r.footerBegin && r.inFooter == 0 && r.breakDepth == 0)
                return BreakPage(r, rules, fontTexts);
        } else if (r.currentLine > r.pageSize) {
            r.currentLine = 1;
            ++r.pageNumber;
            if (SpoolMode(r)) {
                Append(r, "@EndPage");
                Append(r, "@StartPage");
            }
            if (!FlushPage(r)) return 0;
        }
        return 1;
    }

    static int Output(FormatPrn& r, int ruleCount, int fontTextCount) {
        SectionState& s = r.current;
        if (!SpoolMode(r)) {
            if (Mode(r) == OutputMode::Direct) return r.PrintString(s.lineBuffer, 1) ? 1 : 0;
            return WriteFileLine(s.lineBuffer, r.outFile.get(), 1) ? 1 : r.OutputLost();
        }
        s.lineBuffer[kSpoolLineCut] = '\0';
        char* record = r.recordBuffer;
        const size_t size = sizeof r.recordBuffer;
        std::snprintf(record, size, "T,%d,%.*s", r.currentLine, kSpoolLineCut, s.lineBuffer);
        Append(r, record);
        for (int i = 0; i < ruleCount; ++i) {
            const RuleItem& rule = s.rules[i];
            if (rule.kind == '=')
                std::snprintf(record, size, "%c,%d,%d,%d,%d,%d", rule.kind, r.currentLine,
                              rule.penWidth, rule.bottomPenWidth, rule.column, rule.length);
            else
                std::snprintf(record, size, "%c,%d,%d,%d,%d", rule.kind, r.currentLine,
                              rule.penWidth, rule.column, rule.length);
            Append(r, record);
        }
        // Scaled in 64 bits: the same numbers as 32-bit arithmetic wherever
        // that does not overflow.
        auto scale = [&r](int tenths) {
            return static_cast<long long>(tenths) * r.defaultLineHeight / 10;
        };
        for (int i = 0; i < fontTextCount; ++i) {
            const FontTextItem& t = s.fontTexts[i];
            std::snprintf(record, size, "^,%d,%s,%lld,%lld,%d,%lld,%s", r.currentLine, t.face,
                          scale(t.height), scale(t.width), t.column, scale(t.yOffset), t.text);
            Append(r, record);
        }
        return 1;
    }

    static BoundValue& Bind(FormatPrn& r, char type, const char* name) {
        SectionState& s = r.current;
        if (s.valueCount < 0 || s.valueCount >= kMaxValues) {
            // The table is full: the value is taken and dropped, so a
            // placeholder that needs it ends the process as unbound.
            static_assert(sizeof(BoundValue) <= sizeof ThreadState::discard);
            static_assert(alignof(BoundValue) <= alignof(std::max_align_t));
            ThreadState* t = ThisThread();
            // A thread that is ending has no scratch of its own left.
            static BoundValue lastResort;
            BoundValue* spare = t != nullptr ? new (t->discard) BoundValue{} : &lastResort;
            spare->type = type;
            return *spare;
        }
        BoundValue& v = s.values[s.valueCount++];
        v.type = type;
        std::string gbk;
        CopyCut(v.name, r.sectionCache->utf8Text ? ClientTextAsGbk(name, gbk) : name,
                kBoundNameMax);
        return v;
    }

    // Nothing is shown: a misspelt name would otherwise pass unnoticed.
    // The name of a UTF-8 program against a GBK format file is shown as it
    // was meant, and why it cannot match.
    [[gnu::cold, gnu::noinline]] static int MissingSection(FormatPrn& r) {
        const std::string& path = r.formatFile->Path();
        const char* name = r.current.sectionName;
        const bool utf8Name = !r.sectionCache->utf8Text && LooksLikeUtf8(name);
        std::string text = "the format file " + path + " has no section [" +
                           (utf8Name ? std::string(name) : GbkToUtf8(name)) +
                           "] with a LINES setting";
        if (utf8Name)
            text +=
                " (the name is UTF-8, but the format file is GBK: call "
                "SetTextEncoding(\"UTF-8\"), or save the file as UTF-8 with ENCODING=UTF-8 "
                "in [OPTION])";
        // The place's section is GBK: the name as the client meant it, converted.
        const std::string shown = utf8Name ? Utf8ToGbk(name) : std::string(name);
        return SetLastError(ErrorCode::Section, std::move(text), {path.c_str(), 0, shown.c_str()});
    }

    static void Begin(FormatPrn& r, const char* section) {
        std::string gbk;
        CopyCut(r.current.sectionName,
                r.sectionCache->utf8Text ? ClientTextAsGbk(section, gbk) : section,
                kSectionNameMax);
        r.current.valueCount = 0;
    }
};

}  // namespace kesta

using Section = kesta::Access<kesta::SectionTag>;

int FormatPrn::KST_Begin(const char* section) {
    Section::Begin(*this, section);
    return 1;
}

int& FormatPrn::KST_Int(const char* name) { return Section::Bind(*this, 'i', name).value.i; }
long& FormatPrn::KST_Long(const char* name) { return Section::Bind(*this, 'l', name).value.l; }
double& FormatPrn::KST_Double(const char* name) { return Section::Bind(*this, 'd', name).value.d; }
const char*& FormatPrn::KST_String(const char* name) {
    return Section::Bind(*this, 's', name).value.s;
}

const char*& kesta::BindDecimal(FormatPrn& report, const char* name) {
    return Section::Bind(report, 'n', name).value.s;
}

int FormatPrn::KST_Commit() {
    using namespace kesta;
    ClearLastError();
    if (failed) return RepeatFailure(sectionCache.get());
    std::unique_ptr<kesta::CompiledSection> overflow;
    const kesta::CompiledSection& section = sectionCache->Get(
        *formatFile, current.sectionName, overflow, kesta::PrepareSectionPlaceholder);
    const std::string& path = formatFile->Path();
    if (section.missing) return Section::MissingSection(*this);
    const int readable = static_cast<int>(section.body.size());
    // A page break inside the loop commits other sections and then restores
    // these values where they stood, so the index stays true.
    const kesta::BoundIndex values(current);
    for (int d = 1; d <= section.lines; ++d) {
        int ruleCount = 0, fontTextCount = 0;
        if (d > readable) {
            return SetLastError(ErrorCode::Section,
                                "section [" + GbkToUtf8(current.sectionName) +
                                    "] of the format file " + path +
                                    " has LINES=" + std::to_string(section.lines) + " but only " +
                                    std::to_string(readable) + " lines",
                                {path.c_str(), section.linesAt, current.sectionName});
        }
        Section::Expand(*this, values, section.body[static_cast<size_t>(d - 1)], &ruleCount,
                        &fontTextCount);
        if (!Section::CheckPage(*this, ruleCount, fontTextCount)) return 0;
        if (!Section::Output(*this, ruleCount, fontTextCount)) return 0;
        // Line INT_MAX has no line behind it: the count cannot go on.
        if (currentLine == INT_MAX)
            return SetLastError(ErrorCode::Page,
                                "the report reached the last line a page can count");
        ++currentLine;
    }
    current.valueCount = 0;
    return 1;
}
