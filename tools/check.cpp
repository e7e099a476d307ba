// SPDX-License-Identifier: Apache-2.0
#include "check.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "runner/encoding.h"
#include "format_file/format_grammar.h"
#include "format_file/limits.h"
#include "format_file/names.h"
#include "format_file/page_setup.h"
#include "format_file/template_grammar.h"
#include "platform/text_encoding.h"

namespace kesta::tool {

using namespace kesta::runner;  // the encodings

namespace {

// The sections whose keys the settings checks look up themselves. Any other name is taken for a
// client section, one that carries template lines after a LINES key, so a name added here is no
// longer checked that way.
const char* const kFixedSections[] = {"PRINTER_COMMANDS", "PAPER", "OPTION", "FONT"};
const char* const kFiller = names::kFillerSection;

// Text taken from the format file is passed through L before it goes into a message, while
// literals in this source are already UTF-8 and go through U unchanged. Passing a literal to L, or
// file text to U, would garble the message.
std::string L(const std::string& gbk) { return GbkToUtf8(gbk); }
std::string U(const char* utf8) { return utf8; }

// The match is byte for byte: "PAPER" is fixed, but "Paper" is not and is then checked as a client
// section as well.
bool IsFixed(const std::string& name) {
    for (const char* f : kFixedSections)
        if (name == f) return true;
    return false;
}

// Changes only bytes below 0x80, and the result serves only to be matched with the ASCII names in
// kFixedSections.
std::string Upper(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The key part of a key line as the engine squeezes it.
std::string KeyOf(const std::string& line) {
    // A line without "=" gives an empty key, which equals none of the keys that are looked up, so
    // callers can compare the result without a separate test.
    std::string s = RemoveBlanksBeforeEqual(line);
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

// Tests only how the value begins: blanks, one optional sign, then a digit. " -12abc" passes,
// while "", "abc" and "+ 5" do not. The terminating zero of c_str() stops the scan on an empty or
// blank value.
bool IsNumber(const std::string& value) {
    const char* p = value.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

// Checks one format file by running the engine's own lookups on it and reporting where their
// result differs from what the author seems to have meant. The bytes and line ends come first,
// then the map of sections and template lines, then headers, settings and each client section.
// That map (headers, firstHeader, templateLines) is shared by the later steps and must be complete
// before them. Findings gather in out and leave sorted by line. An object is meant for one Run,
// since its state is never reset.
class Checker {
public:
    // Holds references to the format text and its lines, not copies, so the text must outlive the
    // checker.
    Checker(const FormatText& f, const char* formatPath)
        : f(f), formatPath(formatPath), lines(f.lines()) {}

    std::vector<Finding> Run() {
        // A false result means that no section can be found at all, so the other checks would only
        // add messages that follow from the same cause.
        if (!CheckBytes()) return Sorted();
        FindSections();
        CheckHeaders();
        // Must come before the client sections, because it sets directLines, which decides whether
        // their template lines are measured for length.
        CheckSettings();
        // The map runs in name order, not file order; Sorted puts the findings back in line order.
        // The called check must not add to or remove from firstHeader while this loop runs.
        for (const auto& [name, index] : firstHeader)
            if (!IsFixed(name)) CheckClientSection(name, index);
        return Sorted();
    }

private:
    // The index counts from 0 into lines and is turned into the line number the author sees. An
    // index out of range, such as -1, gives number 0, which stands for the file as a whole.
    void Add(int index, const std::string& message, bool losesData = false) {
        int number = index >= 0 && index < static_cast<int>(lines.size())
                         ? lines[static_cast<size_t>(index)].number
                         : 0;
        // Several lookups can run into the same line with the same words, so a pair of number and
        // message is kept once. The losesData flag is not part of that pair: the first report
        // decides it.
        if (reported.insert({number, message}).second) out.push_back({number, message, losesData});
    }

    std::vector<Finding> Sorted() {
        // The stable sort leaves findings on one line in the order they were made, and those with
        // number 0 come out first.
        std::stable_sort(out.begin(), out.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        return out;
    }

    // Looks at the raw bytes and at how they were split into lines. Returns false only for an
    // empty file and for one with LF but no CR; the other findings here do not stop the later
    // checks.
    bool CheckBytes() {
        const std::string& b = f.bytes();
        if (b.empty()) {
            Add(-1, "the file is empty: no section can be found");
            return false;
        }
        // Only a file that was not declared as UTF-8 is reported, and the checks go on, because
        // its ASCII section names and keys can still be examined.
        if (!f.fromUtf8() && LooksLikeUtf8(b))
            Add(-1,
                "the file is UTF-8, not GBK: its Chinese text prints garbled, and names in a "
                "data file (bound as GBK) do not match it (declare it with ENCODING=UTF-8 in "
                "[OPTION], or convert it: iconv -f utf-8 -t gbk)");
        size_t crs = std::count(b.begin(), b.end(), '\r');
        size_t lfs = std::count(b.begin(), b.end(), '\n');
        // A file with neither CR nor LF is not stopped here: it is one single line and may be
        // checked as such.
        if (crs == 0 && lfs > 0) {
            Add(0,
                "lines end in LF only: the engine ends lines at CR, reads the whole file as one "
                "line and finds no section in it (convert the line ends to CR LF)");
            return false;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // Lines are split at CR, so an LF still inside the text had no CR to end the line
            // before it. Just the first one in each line is reported.
            size_t lf = lines[i].text.find('\n');
            if (lf != std::string::npos)
                out.push_back(
                    {lines[i].number + static_cast<int>(std::count(
                                           lines[i].text.begin(),
                                           lines[i].text.begin() + static_cast<long>(lf), '\n')),
                     "this line ends in LF without CR: the engine reads it and the next "
                     "as one line"});
            if (lines[i].endsInCr) {
                // offset + stored is the position of the CR itself, so one more is the byte that
                // follows. With offset 10 and 5 bytes stored, the CR is at 15 and the byte tested
                // is at 16. A CR as the last byte of the file has none after it and is left alone.
                size_t after = static_cast<size_t>(lines[i].offset + lines[i].stored) + 1;
                if (after < b.size() && b[after] != '\n')
                    Add(static_cast<int>(i),
                        "a CR here is not followed by LF: the engine drops "
                        "the byte after it");
            }
            if (lines[i].stored >= kMaxLineBytes)
                Add(static_cast<int>(i), "the line is longer than " +
                                             std::to_string(kMaxLineBytes) +
                                             " bytes: the engine cuts it "
                                             "and reads the rest as a line of its own");
            if (lines[i].hasNul)
                Add(static_cast<int>(i),
                    "a NUL byte here ends the line for the engine: it reads \"" + L(lines[i].text) +
                        "\" and nothing after it on this line");
        }
        return true;
    }

    // Valid headers, first occurrence of each name, and the template lines of
    // every client section (which are text, whatever they look like).
    void FindSections() {
        // HeaderShape reads a name from the line and IsHeaderOf confirms that a lookup of that
        // name would accept it. Both are needed: a name with blanks inside has the shape but can
        // never be found. The list headers takes repeated names too, while firstHeader keeps one
        // index for each name.
        for (size_t i = 0; i < lines.size(); ++i) {
            std::optional<std::string> name = HeaderShape(lines[i].text);
            if (name && IsHeaderOf(lines[i].text, *name)) {
                headers.push_back(static_cast<int>(i));
                if (!firstHeader.count(*name)) firstHeader[*name] = static_cast<int>(i);
            }
        }
        // In file order, so that a bracketed template line such as [@(No)]
        // is text of its section, not a section of its own.
        std::vector<std::pair<int, std::string>> order;
        // Copies the map to a list sorted by line index, which also lets the loop below erase from
        // firstHeader without disturbing its own iteration.
        for (const auto& [name, index] : firstHeader) order.emplace_back(index, name);
        std::sort(order.begin(), order.end());
        for (const auto& [index, name] : order) {
            // An earlier section has claimed this line as template text. If LINES=2 stands at
            // index 5, then 6 and 7 are template lines, and a header shape at 7 is removed here.
            // This works only because sections are handled from top to bottom.
            if (templateLines.count(index)) {
                firstHeader.erase(name);
                continue;
            }
            // Fixed sections have no template lines to claim, even if a LINES key should stand in
            // them.
            if (IsFixed(name)) continue;
            int at = -1;
            // at receives the index of the LINES line, and the template starts right below it.
            // Without a usable LINES the section claims nothing.
            std::optional<int> count = f.GetLines(name, &at);
            if (!count || at < 0) continue;
            // The second condition clips a count that runs past the end of the file, and a count
            // of 0 or less claims no line.
            for (int k = 1; k <= *count && at + k < static_cast<int>(lines.size()); ++k)
                templateLines.insert(at + k);
        }
    }

    // The line after which the section that starts at header ends, for
    // telling the author where a key of that section stands.
    int RegionEnd(int header) const {
        // headers was filled in rising order, so the first match is the nearest. Headers inside a
        // template are passed over because they are text. The result is exclusive, and for the
        // last section it is the number of lines.
        for (int h : headers)
            if (h > header && !templateLines.count(h)) return h;
        return static_cast<int>(lines.size());
    }

    // Sorts each line with "[" and "]" outside the templates into three cases: a header that can
    // be found, a header shape that cannot, and other text. The last two start no section but
    // still end a lookup, which is why they are worth a message.
    void CheckHeaders() {
        std::map<std::string, int> seen;
        for (size_t i = 0; i < lines.size(); ++i) {
            int idx = static_cast<int>(i);
            const std::string& text = lines[i].text;
            if (templateLines.count(idx) || !ContainsInOrder(text, {"[", "]"})) continue;
            std::optional<std::string> name = HeaderShape(text);
            if (name && IsHeaderOf(text, *name)) {
                // emplace does not replace an existing entry, so it->second stays the index of the
                // first header and can be named in the message for each later one.
                auto [it, fresh] = seen.emplace(*name, idx);
                if (!fresh)
                    Add(idx, "a second section [" + L(*name) +
                                 "]: the engine reads only the "
                                 "first, on line " +
                                 std::to_string(lines[static_cast<size_t>(it->second)].number));
                // Catches a wrong case only: "[Paper]" is not fixed but "PAPER" is, so it is
                // reported, while a client section in small letters is not.
                if (!IsFixed(*name) && IsFixed(Upper(*name)))
                    Add(idx, "[" + L(*name) +
                                 "]: section names are compared byte for byte; the "
                                 "engine looks for [" +
                                 Upper(*name) + "]");
            } else if (name) {
                Add(idx, "the header [" + L(*name) +
                             "] has blanks inside its name: it can never "
                             "be found, and it ends the lookups of the section above it");
            } else {
                Add(idx,
                    "this line has \"[\" and \"]\" but is not a section header (other text "
                    "stands on it): no section starts here, and it ends the lookups of the "
                    "section above it");
            }
        }
    }

    // Runs a lookup as the engine will and explains where it goes wrong.
    // missing: what a missing key means (empty: nothing worth saying).
    Lookup Diagnose(const std::string& section, const std::string& key, const std::string& missing,
                    int reportAt = -1) {
        // The lookup gives what the engine takes, and the scan below finds the line the author
        // meant. The messages come from comparing the two.
        Lookup l = f.GetValue(section, key);
        auto head = firstHeader.find(section);
        // Without the section there is no line to point to. CheckSettings reports the sections
        // that must exist, and an absent FONT stays silent.
        if (head == firstHeader.end()) return l;
        int intended = -1;
        // Searches the section for the first line whose whole key equals the wanted one, leaving
        // out template lines. It stays -1 if there is none, and the messages then name no hidden
        // line.
        for (int i = head->second + 1; i < RegionEnd(head->second); ++i)
            if (!templateLines.count(i) && KeyOf(lines[static_cast<size_t>(i)].text) == key) {
                intended = i;
                break;
            }
        std::string what = "looking up " + L(key) + " in [" + L(section) + "]";
        if (l.found) {
            // Template text with an "=" in it can answer a lookup of a format key. LINES is left
            // out of this case and goes on to the comparison of keys below.
            if (templateLines.count(l.stopLine) && key != "LINES") {
                Add(l.stopLine, what + " finds this template line: the engine takes \"" +
                                    L(l.value) +
                                    "\" as its format (put the format keys before LINES)");
                return l;
            }
            // A lookup is satisfied by a line that merely contains the key before its "=". With
            // "MAX_WIDTH=3" above "WIDTH=8", looking up WIDTH stops at the first and takes 3, and
            // KeyOf shows the difference.
            if (KeyOf(lines[static_cast<size_t>(l.stopLine)].text) != key)
                Add(l.stopLine,
                    what + " stops at this line, which contains " + L(key) +
                        " before its \"=\": the engine takes \"" + L(l.value) + "\" as " + L(key) +
                        (intended >= 0
                             ? " (its own line " +
                                   std::to_string(lines[static_cast<size_t>(intended)].number) +
                                   " is never reached)"
                             : ""));
            return l;
        }
        // Stopping at the next real header, or at no line, is the normal end of a section and
        // means that the key is just absent. A stop before that hides whatever follows it.
        if (l.stopLine >= 0 && l.stopLine != RegionEnd(head->second)) {
            const std::string& stop = lines[static_cast<size_t>(l.stopLine)].text;
            // Tells the two reasons for an early stop apart. A line that has both the brackets and
            // the key before "=" counts as a key line, so the advice about LINES is given only for
            // brackets.
            bool bracket = ContainsInOrder(stop, {"[", "]"}) && !ContainsInOrder(stop, {key, "="});
            Add(l.stopLine,
                what + " stops at this line" +
                    (bracket ? std::string(", which holds \"[\" and \"]\"")
                             : ", which contains " + L(key) + " before its \"=\"") +
                    ", and finds nothing" +
                    (intended >= 0
                         ? ": " + L(key) + " on line " +
                               std::to_string(lines[static_cast<size_t>(intended)].number) +
                               " is hidden" + (bracket ? " (put the format keys before LINES)" : "")
                         : "") +
                    (missing.empty() ? "" : "; " + missing));
            return l;
        }
        // Keys that may be left out pass an empty text and give no finding. reportAt lets a
        // placeholder without a format be reported on its template line, where the author will
        // look for it, and not on the section header.
        if (!missing.empty())
            Add(reportAt >= 0 ? reportAt : head->second,
                "[" + L(section) + "] has no " + L(key) + ": " + missing);
        return l;
    }

    // Returns nothing only if the lookup failed. A value that is not a number is reported but
    // still converted, so the checks that follow work with the number the engine would use.
    std::optional<int> Number(const std::string& section, const std::string& key,
                              const std::string& missing) {
        Lookup l = Diagnose(section, key, missing);
        if (!l.found) return std::nullopt;
        if (!IsNumber(l.value))
            Add(l.stopLine, L(key) + "=" + L(l.value) + " is not a number: the engine reads 0");
        return ToInt(l.value);
    }

    // Checks a comma-separated list of decimal printer codes such as "27,51,24". It stops at the
    // first problem, so one value gives at most one finding about its codes.
    void Codes(const std::string& key, const std::string& missing) {
        Lookup l = Diagnose("PRINTER_COMMANDS", key, missing);
        if (!l.found) return;
        const std::string& v = l.value;
        std::string prefix = L(key) + "=" + L(v) + ": ";
        // What the engine refuses counts as missing there: the message above.
        if (v.size() > static_cast<size_t>(kMaxCodeValue)) {
            Add(l.stopLine, prefix + "more than " + std::to_string(kMaxCodeValue) +
                                " characters; the engine refuses the value");
            return;
        }
        // One more than the commas: "27,51,24" has two commas and three codes. An empty value
        // counts as one empty field, which the loop then reports as not a number.
        long fields = std::count(v.begin(), v.end(), ',') + 1;
        if (fields > kMaxCodes) {
            Add(l.stopLine, prefix + std::to_string(fields) + " codes; the engine holds at most " +
                                std::to_string(kMaxCodes) + " and refuses the value");
            return;
        }
        int count = 0;
        size_t start = 0;
        for (;;) {
            size_t comma = v.find(',', start);
            // substr with npos as its length takes the rest of the string, which is how the last
            // field is read.
            std::string field = v.substr(start, comma == std::string::npos ? comma : comma - start);
            ++count;
            std::string digits = field;
            // For a field of blanks only, the search returns npos and this erases the whole
            // string. The next line then adds 1 to npos, which wraps to 0, and erases nothing
            // more, so such a field ends up empty and not numeric.
            digits.erase(0, digits.find_first_not_of(" \t"));
            digits.erase(digits.find_last_not_of(" \t") + 1);
            bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            if (!numeric) {
                Add(l.stopLine, prefix + "code " + std::to_string(count) + " (\"" + L(field) +
                                    "\") is not a decimal number; it becomes the byte 0, which "
                                    "ends the sequence");
                return;
            }
            // The field holds nothing but digits here, so there is no sign to deal with. A number
            // too large for long comes back as LONG_MAX and is still caught by the test against
            // 255.
            long code = std::strtol(digits.c_str(), nullptr, 10);
            if (code == 0) {
                Add(l.stopLine,
                    prefix + "code " + std::to_string(count) +
                        " is 0, which ends the sequence: the codes after it are not sent");
                return;
            }
            // The low byte is the remainder after division by 256: 283 is sent as 27.
            if (code > 255) {
                Add(l.stopLine, prefix + "code " + std::to_string(count) +
                                    " is above 255; only its "
                                    "low byte is sent");
                return;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    // Each lookup carries the text of what the engine does if the key is missing, or an empty text
    // where that needs no message. The results are then compared with each other, as the page
    // positions make sense only together.
    void CheckSettings() {
        for (const char* s : {"PRINTER_COMMANDS", "PAPER", "OPTION"})
            if (!firstHeader.count(s))
                Add(-1, std::string("no section [") + s + "]: construction fails");
        const std::string paperMsg = "construction fails with " + U("\"格式文件中纸的设置不对!\"");
        std::optional<int> first =
            Number("PRINTER_COMMANDS", "FIRST_LINE_NUMBER",
                   "construction fails with " + U("\"格式文件中起始行号的设置不对!\""));
        std::optional<int> size = Number("PAPER", "PAGE_SIZE", paperMsg);
        Number("PRINTER_COMMANDS", "DEFAULT_LINE_HEIGHT(inch/1000)", "");
        Number("PAPER", "LINE_HEIGHT(DEFAULT/10)", "");
        std::optional<int> header = Number("PAPER", "HEADER_BEGIN", paperMsg);
        std::optional<int> detail = Number("PAPER", "DETAIL_BEGIN", paperMsg);
        std::optional<int> footer = Number("PAPER", "FOOTER_BEGIN", paperMsg);
        Number("OPTION", "PAUSE_BETWEEN_PAGES",
               "construction fails with " + U("\"格式文件中选项的设置不对!\""));
        std::optional<int> direct = Number("OPTION", "DIRECT_TO_PRINTER", "");
        Number("OPTION", "PREVIEW", "");
        std::optional<int> inPages = Number("OPTION", "IN_PAGES", "");
        // Number hands back just the value, so the lookup is repeated to learn which line to
        // report.
        if (std::optional<int> limit = Number("OPTION", "SPOOL_LIMIT(pages)", "");
            limit && *limit < 0)
            Add(f.GetValue("OPTION", "SPOOL_LIMIT(pages)").stopLine,
                "SPOOL_LIMIT(pages)=" + std::to_string(*limit) +
                    " is below 0: the engine sets no bound, as for 0 (a bound is 1 or more pages)");
        Lookup printer = Diagnose("OPTION", "PRINTER_NAME", "");
        // The test for an empty value must come first, because the tests after it read the first
        // character.
        if (printer.found && !printer.value.empty() &&
            (printer.value[0] == ' ' || printer.value[0] == '\t'))
            Add(printer.stopLine, "PRINTER_NAME begins with a blank, which is part of the name");
        Lookup face = Diagnose("FONT", "FACE", "");
        if (face.found && face.value.size() > kMaxFaceBytes)
            Add(face.stopLine, "FACE=" + L(face.value) + ": the engine keeps its first " +
                                   std::to_string(kMaxFaceBytes) + " bytes");
        std::optional<int> fontHeight = Number("FONT", "HEIGHT", "");
        Number("FONT", "WIDTH", "");
        // The renderer draws nothing at all on a page whose rows are lower
        // than the main font.
        const std::optional<int> lineTenths =
            f.GetValue("PAPER", "LINE_HEIGHT(DEFAULT/10)").found
                ? std::optional<int>(ToInt(f.GetValue("PAPER", "LINE_HEIGHT(DEFAULT/10)").value))
                : std::nullopt;
        // Both heights are in tenths, and a missing line height counts as 10. HEIGHT=12 without a
        // line height is therefore reported, but with a line height of 12 it is not, since equal
        // heights fit.
        if (fontHeight && *fontHeight > lineTenths.value_or(10))
            Add(f.GetValue("FONT", "HEIGHT").stopLine,
                "the font (HEIGHT=" + std::to_string(*fontHeight) +
                    ") is higher than the line (LINE_HEIGHT(DEFAULT/10)=" +
                    std::to_string(lineTenths.value_or(10)) +
                    "): drawn pages (spool mode, --print, --preview, --pdf, --png) come out blank",
                true);
        // Page setup of drawn pages: a value the engine does not know fails
        // a report that draws its pages.
        for (const char* key : kPageSetupKeys) {
            Lookup l = Diagnose("PAPER", key, "");
            // Declared inside the loop, so that a background set by an earlier key is not looked
            // at again under the next one.
            PageSetup setup;
            std::string expected;
            if (l.found && !ParsePageSetupValue(key, l.value.c_str(), &setup, &expected))
                Add(l.stopLine, std::string(key) + "=" + L(l.value) + " is not a page setup (" +
                                    expected + "): in spool mode " + paperMsg);
            // the form under the fields, where the file is known: opened
            // as the engine opens it, before its first row
            else if (l.found && formatPath && !setup.background.empty())
                if (std::string why = BackgroundProblem(formatPath, setup.background); !why.empty())
                    Add(l.stopLine, std::string(key) + ": " + L(why) +
                                        ": in spool mode the report stops before its first row");
        }

        // The two direct flags differ on purpose: any value but 0 makes missing printer commands
        // matter, while only 1 turns on the length check of template lines. With
        // DIRECT_TO_PRINTER=2 directMode is true and directLines false. A missing key counts as 1
        // in all three.
        bool directMode = direct.value_or(1) != 0;
        bool paged = inPages.value_or(1) == 1;
        directLines = direct.value_or(1) == 1;
        // The mode only decides whether a missing command is mentioned. One that is present has
        // its codes checked in any mode.
        Codes("PRINTER_START",
              directMode ? "a run to a printer shows " + U("\"打印机初始化命令不对!\"") : "");
        Codes("PRINTER_END",
              directMode ? "a run to a printer shows " + U("\"打印机完毕命令不对!\"") : "");
        Codes("SET_PAGE_SIZE", directMode ? "a run to a printer stops with " +
                                                U("\"格式文件中的设置打印纸命令不对!\"")
                                          : "");
        Codes("SET_LINE_HEIGHT(DEFAULT/10)", "");
        Codes("CHANGE_PAGE", paged ? "paged output fails at its first page change (in file and "
                                     "direct mode at the end of the last page) with " +
                                         U("\"格式文件中的换页打印命令不对!\"")
                                   : "");

        // The comparisons below need all five numbers. Those missing were reported by their
        // lookups, and directLines is already set, so leaving here does not affect the client
        // sections.
        if (!first || !size || !header || !detail || !footer) return;
        // The count test keeps operator[] from adding an entry for a section that does not exist,
        // which would later be checked as if it did.
        int paper = firstHeader.count("PAPER") ? firstHeader["PAPER"] : 0;
        // In 64 bits: the settings may lie anywhere in int.
        long long last = 0LL + *first + *size - 1;
        if (*size <= 0)
            Add(paper, "PAGE_SIZE is " + std::to_string(*size) + ": a page holds no line");
        // The combined checks at the end require the right order of this pair and of the next one,
        // so that a setting already reported for its order does not get a second message for the
        // same reason.
        if (*header < *first)
            Add(paper, "HEADER_BEGIN (" + std::to_string(*header) +
                           ") is before FIRST_LINE_NUMBER (" + std::to_string(*first) +
                           "): the run stops without a message");
        if (*detail < *header)
            Add(paper, "DETAIL_BEGIN (" + std::to_string(*detail) + ") is before HEADER_BEGIN (" +
                           std::to_string(*header) + "): the run stops with " +
                           U("\"页面设置不对\""));
        if (*footer < *detail)
            Add(paper, "FOOTER_BEGIN (" + std::to_string(*footer) + ") is before DETAIL_BEGIN (" +
                           std::to_string(*detail) + ")");
        // With FIRST_LINE_NUMBER=1 and PAGE_SIZE=60 the last line is 60, so a footer at 60 passes
        // and one at 61 is reported. A page size of 0 or less is excluded, because then there is
        // no last line to compare with.
        if (paged && *size > 0 && *footer > last)
            Add(paper, "FOOTER_BEGIN (" + std::to_string(*footer) +
                           ") is after the last line of a page (" + std::to_string(last) + ")");
        if (*size > 0 && last > INT_MAX)
            Add(paper, "FIRST_LINE_NUMBER (" + std::to_string(*first) + ") + PAGE_SIZE (" +
                           std::to_string(*size) + ") passes the largest line number (" +
                           std::to_string(INT_MAX) + "): the lines of a page cannot be counted");
        // A line committed on the footer line outside the footer breaks the
        // page first, so the header and the body need lines above it.
        if (paged && *header >= *first && *header >= *footer)
            Add(paper, "HEADER_BEGIN (" + std::to_string(*header) +
                           ") is not before FOOTER_BEGIN (" + std::to_string(*footer) +
                           "): the header's first line breaks the page, and the run fails");
        else if (paged && *detail >= *header && *detail == *footer)
            Add(paper, "DETAIL_BEGIN and FOOTER_BEGIN are both " + std::to_string(*footer) +
                           ": no line of a page is left for the body, and the run fails");
    }

    // Judges one format that a lookup has found. Refused formats and text formats that would keep
    // nothing are reported; numeric conversions and fixed text pass without a message.
    void CheckFormat(const std::string& section, const std::string& name, const Lookup& l) {
        std::string why;
        Conversion c = ClassifyFormat(l.value, &why);
        std::string prefix = "the format of " + L(name) + " (\"" + L(l.value) + "\")";
        if (c == Conversion::Refused) {
            Add(l.stopLine, prefix + " is refused (" + why +
                                "): the engine ends the process with " +
                                U("\"格式文件中有不可识别的公式\""));
        } else if (c == Conversion::Text) {
            size_t percent = l.value.find('%');
            // A "%" at the very end has no next character and gives the zero character, which
            // fails the test below.
            char next = percent + 1 < l.value.size() ? l.value[percent + 1] : '\0';
            // "%-20s" passes because "-" follows the percent sign, while "%s" and "%.5s" are
            // reported: no number stands right after it.
            if (!(next == '-' || next == '+' || (next >= '0' && next <= '9')))
                Add(l.stopLine,
                    prefix +
                        " keeps no text: a text value keeps as many bytes as the "
                        "number right after '%' says (write %-20s)",
                    true);
        }
        (void)section;
    }

    // The fewest bytes the line can expand to: its text outside the
    // placeholders and the width each value's format pads to.
    void CheckDirectLength(const std::string& section, int idx, const std::string& text,
                           const std::vector<TemplatePlaceholder>& ps) {
        // Starts from the raw line and replaces each placeholder by the least its value can take.
        // For "No @(N)" with N a value in the format "%-10s", 7 bytes less the 4 of the
        // placeholder leave 3, and the width adds 10, giving 13.
        long long least = static_cast<long long>(text.size());
        for (const TemplatePlaceholder& p : ps) {
            // Placeholders yields only those that are closed, so both searches succeed and the
            // length from "@" to ")" can be subtracted.
            size_t close = text.find(')', text.find('(', static_cast<size_t>(p.column)));
            least -= static_cast<long long>(close - static_cast<size_t>(p.column) + 1);
            std::optional<std::string> value = ValueName(p.name);
            // Leaving here after the subtraction counts the placeholder as 0 bytes. The total
            // stays a lower bound, so a line is never reported because of a width that is not
            // known.
            if (!value || KindOf(p.name) != TemplateKind::Value) continue;
            Lookup fmt = f.GetValue(section, *value);
            if (!fmt.found) continue;
            FormatSpec spec = ParseFormat(fmt.value);
            if (spec.kind == Conversion::Refused) continue;
            // The format's own text ("%%" writes one byte), then the width.
            long long own = static_cast<long long>(fmt.value.size());
            for (size_t at = fmt.value.find("%%"); at != std::string::npos;
                 at = fmt.value.find("%%", at + 2))
                --own;
            if (spec.kind != Conversion::None) {
                // Removes the conversion itself, leaving just the literal text around it. A format
                // without a conversion skips this and counts as its text alone.
                own -= static_cast<long long>(spec.end - spec.percent);
                size_t digits = 0;
                // Steps over the flag characters to reach the width: "-10" leaves "10" and "05"
                // leaves "5". The zero has to be skipped as a flag, since a width does not begin
                // with it.
                while (digits < spec.flags.size() && std::strchr("-+ #0", spec.flags[digits]))
                    ++digits;
                own += ToInt(spec.flags.substr(digits));
            }
            least += own;
        }
        // A line of exactly kMaxPrinterLine bytes is still accepted.
        if (least > kMaxPrinterLine)
            Add(idx,
                "the line expands to " + std::to_string(least) +
                    " bytes or more: in direct "
                    "mode a line over " +
                    std::to_string(kMaxPrinterLine) +
                    " bytes stops the run there, after the printer has had the lines before it");
    }

    // A value whose format sets no width, right before another value with
    // nothing between: where one ends and the next begins cannot be read.
    void CheckRunsInto(const std::string& section, int idx,
                       const std::vector<TemplatePlaceholder>& ps) {
        // Written as i + 1 < size because size - 1 would wrap to a huge number when the line has
        // no placeholder.
        for (size_t i = 0; i + 1 < ps.size(); ++i) {
            // close is the index of the ")", so in "@(A)@(B)" the first closes at 3 and the second
            // starts at 4. Even one blank between them breaks the equality and ends the check of
            // this pair.
            if (ps[i].close + 1 != ps[i + 1].column) continue;
            if (KindOf(ps[i].name) != TemplateKind::Value ||
                KindOf(ps[i + 1].name) != TemplateKind::Value)
                continue;
            std::optional<std::string> value = ValueName(ps[i].name);
            if (!value) continue;
            Lookup fmt = f.GetValue(section, *value);
            if (!fmt.found) continue;
            FormatSpec spec = ParseFormat(fmt.value);
            if (spec.kind == Conversion::Refused || spec.kind == Conversion::None ||
                spec.kind == Conversion::Text)
                continue;  // refused, fixed text, or cut to its width: said elsewhere
            const std::string flags(spec.flags);
            // A digit from 1 to 9 before the point is a width: "%10.2f" has one, while in "%.2f"
            // the digit comes after the point and is only the precision. Without a point find
            // returns npos, so such a digit anywhere counts. A 0 alone is a flag and sets no
            // width.
            if (flags.find_first_of("123456789") != std::string::npos &&
                flags.find_first_of("123456789") < flags.find('.'))
                continue;
            Add(idx,
                "@(" + L(ps[i].name) + ") (\"" + L(fmt.value) + "\") runs into @(" +
                    L(ps[i + 1].name) +
                    "): its format sets no width, so the two values print as one (give it a "
                    "width, such as %10.2f, or a blank between them)",
                true);
        }
    }

    // Checks the LINES key and then the template lines below it, and from each placeholder goes
    // back to the format key that its value needs. Without LINES there is no template to check and
    // it stops early.
    void CheckClientSection(const std::string& name, int header) {
        if (name.size() > kMaxSectionName)
            Add(header, "the section name is longer than " + std::to_string(kMaxSectionName) +
                            " bytes: the engine cuts it and never finds it");
        // The filler section is held to other rules: it may lack LINES, must have exactly one line
        // if it has the key, and its placeholders can get no values.
        bool filler = name == kFiller;
        Lookup l = Diagnose(name, "LINES", filler ? "" : "committing the section fails");
        if (!l.found) return;
        if (!IsNumber(l.value))
            Add(l.stopLine, "LINES=" + L(l.value) + " is not a number: the section counts 0 lines");
        int count = ToInt(l.value);
        if (filler && count != 1) Add(l.stopLine, "the filler section is used only with LINES=1");
        // The lines left after the LINES line. In a file of 10 lines with LINES at index 6 there
        // are 3, so LINES=5 is reported as failing at its fourth line.
        int available = static_cast<int>(lines.size()) - l.stopLine - 1;
        if (count > available)
            Add(l.stopLine,
                "LINES=" + std::to_string(count) + " but only " + std::to_string(available) +
                    " lines follow before the end of the file: committing the section fails "
                    "at line " +
                    std::to_string(available + 1) + " of it");
        // Value names already handled in this section, so that a value printed on several template
        // lines has its format checked once, at the first line that uses it.
        std::set<std::string> seenNames;
        // The second limit keeps idx inside lines when LINES asks for more than the file has.
        for (int k = 1; k <= count && k <= available; ++k) {
            int idx = l.stopLine + k;
            const std::string& text = lines[static_cast<size_t>(idx)].text;
            std::optional<std::string> other = HeaderShape(text);
            // A count that is too high swallows the header of the next section, and this points to
            // it. A bracketed placeholder such as [@(No)] has the same shape but is meant as text,
            // so it is let through.
            if (other && IsHeaderOf(text, *other) && other->find("@(") == std::string::npos)
                Add(idx, "LINES=" + std::to_string(count) + " of [" + L(name) +
                             "] takes this header of [" + L(*other) + "] as a template line");
            std::vector<TemplatePlaceholder> ps = Placeholders(text);
            if (directLines) CheckDirectLength(name, idx, text, ps);
            CheckRunsInto(name, idx, ps);
            size_t opens = 0;
            // Counts the openings for comparison with the placeholders that were recognised. "@(A)
            // @(B" has two openings and one placeholder, so the second is reported as plain text.
            for (size_t p = text.find("@("); p != std::string::npos; p = text.find("@(", p + 2))
                ++opens;
            if (ps.size() < opens)
                Add(idx, "a placeholder \"@(\" here has no \")\": it stays as text");
            for (const TemplatePlaceholder& p : ps) {
                // Other text may stand between "@" and "(", so the bracket is searched for. For
                // "@x(A)" at column 0 it is found at 2 and not at 1, and the message quotes "@x"
                // as the part that is lost.
                size_t open = text.find('(', static_cast<size_t>(p.column));
                if (open != static_cast<size_t>(p.column) + 1)
                    Add(idx, "the text between \"@\" and \"(\" of @(" + L(p.name) + ") (\"" +
                                 L(text.substr(static_cast<size_t>(p.column),
                                               open - static_cast<size_t>(p.column))) +
                                 "\") is dropped with the placeholder");
                std::optional<std::string> value = ValueName(p.name);
                // Placeholders without a value name need no format key. insert returns false for a
                // name seen before, which does the test and the marking in one step.
                if (!value || !seenNames.insert(*value).second) continue;
                if (filler) {
                    Add(idx, "the filler line needs a value for @(" + L(*value) +
                                 "), which it never "
                                 "gets: the engine ends the process");
                    // Skips the lookup of a format, since a value that never arrives makes its
                    // format irrelevant. The same holds for a name that is too long, below.
                    continue;
                }
                if (value->size() > kMaxValueName) {
                    Add(idx, "the placeholder name " + L(*value) + " is longer than " +
                                 std::to_string(kMaxValueName) + " bytes: no value can fill it");
                    continue;
                }
                // Passes idx as the place to report a missing key. If a lookup stops early at some
                // other line, the finding stands on that line instead, because that is where the
                // repair belongs.
                Lookup fmt = Diagnose(name, *value,
                                      "the placeholder @(" + L(p.name) + ") on line " +
                                          std::to_string(lines[static_cast<size_t>(idx)].number) +
                                          " has no format key " + L(*value) +
                                          "=; the engine ends the process with " +
                                          U("\"格式文件中有不可识别的公式\""),
                                      idx);
                if (fmt.found) CheckFormat(name, *value, fmt);
            }
        }
    }

    const FormatText& f;
    const char* formatPath;  // null: the files it names are not looked at
    const std::vector<TextLine>& lines;
    // In order of discovery until Sorted runs.
    std::vector<Finding> out;
    std::set<std::pair<int, std::string>> reported;
    // Indexes of all valid headers, including repeated ones and those that turn out to be template
    // text. Readers must test templateLines themselves.
    std::vector<int> headers;
    // The index of the header that the engine would use for each name, without the names whose
    // first header lies in a template.
    std::map<std::string, int> firstHeader;
    // Indexes of lines that belong to a template. Their brackets and equal signs are text for the
    // author but can still stop or answer a lookup.
    std::set<int> templateLines;
    bool directLines = false;  // template lines go to a printer queue
};

}  // namespace

// The checker exists only during this call, so it can refer to the caller's text without copying
// it. A null formatPath is allowed and only leaves out the test of the background file.
std::vector<Finding> CheckFormat(const FormatText& file, const char* formatPath) {
    return Checker(file, formatPath).Run();
}

}  // namespace kesta::tool
