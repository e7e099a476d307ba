// SPDX-License-Identifier: Apache-2.0
#include "runner/data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "kesta_money.h"
#include "platform/text_encoding.h"
#include "runner/encoding.h"
#include "runner/sql_source.h"

namespace kesta::runner {

using nlohmann::json;

namespace {

// Throws DataError with the place put before the message, as in "report.json: header: ...". Being
// noreturn, it lets callers end a branch or a switch case with it and return nothing there.
[[noreturn]] void Fail(const std::string& where, const std::string& message) {
    throw DataError(where + ": " + message);
}

// The text is quoted as it came, so the message shows the reader the very bytes that could not be
// converted.
std::string NotGbkText(std::string_view text) {
    return "\"" + std::string(text) + "\" is not UTF-8 text that GBK can hold";
}

// Text declared as GBK comes back unchanged and unchecked. UTF-8 is converted whole or not at all:
// one character without a GBK form throws with the caller's place, so no half-converted name gets
// into a report.
std::string ToGbk(const std::string& text, TextEncoding encoding, const std::string& where) {
    if (encoding == TextEncoding::Gbk) return text;
    std::string gbk;
    if (!AppendUtf8AsGbk(text.data(), text.size(), gbk)) Fail(where, NotGbkText(text));
    return gbk;
}

// "L:C: reason" of a parse error of nlohmann's, whose text says
// "... parse error at line L, column C: reason".
std::string JsonErrorAt(const json::parse_error& e, long lineBase, const std::string& what0) {
    std::string what = e.what();
    long line = 1, column = static_cast<long>(e.byte);
    size_t at = what.find(" at line ");
    if (at != std::string::npos)
        std::sscanf(what.c_str() + at, " at line %ld, column %ld", &line, &column);
    // The search starts at the position phrase, so the first ": " found is the one after the
    // column number and not an earlier one in the message. Without any ": " the whole message
    // serves as the reason.
    size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    return std::to_string(lineBase + line) + ":" + std::to_string(column) + ": " + what0 + ": " +
           reason;
}

// Line and column of a byte of text, both from 1 (lines after lineBase).
std::string PlaceOf(std::string_view text, std::size_t at, long lineBase) {
    at = std::min(at, text.size());
    long line = lineBase + 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++line, lineStart = i + 1;
    return std::to_string(line) + ":" + std::to_string(at - lineStart + 1);
}

// A JSON document as nlohmann's parser makes it, but with each number that
// has a point or an exponent kept as the text it is written in (as a binary
// value, which JSON text never yields): sums add up what the data says,
// exactly.  The errors that the parser would throw past the caller's catch
// (a number beyond a double) come back with their place.
class ExactJson : public nlohmann::json_sax<json> {
public:
    // The finished document, complete only when sax_parse has returned true; ParseJson moves it
    // out.
    json root;
    // Set for a syntax error, whose own message already has the line and column. Other errors
    // leave it empty and fill errorAt and error instead, and ParseJson picks the message by that.
    std::optional<json::parse_error> syntaxError;
    std::size_t errorAt = 0;  // of any other error
    std::string error;

    bool null() override { return Put(json(nullptr)); }
    bool boolean(bool b) override { return Put(json(b)); }
    bool number_integer(number_integer_t n) override { return Put(json(n)); }
    bool number_unsigned(number_unsigned_t n) override { return Put(json(n)); }
    // The double that the parser offers is dropped and the literal's characters are stored, so
    // 0.10 stays the four bytes "0.10". Code that reads the document must therefore test
    // is_binary() for such numbers: is_number() is true only for whole ones.
    bool number_float(number_float_t, const string_t& s) override {
        return Put(json::binary(json::binary_t::container_type(s.begin(), s.end())));
    }
    bool string(string_t& s) override { return Put(json(std::move(s))); }
    bool binary(binary_t& b) override { return Put(json::binary(std::move(b))); }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool key(string_t& k) override {
        name = std::move(k);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }
    // Returning false makes sax_parse stop and return false instead of throwing. What the message
    // needs is copied here, since the exception is only lent for the call.
    bool parse_error(std::size_t position, const std::string& token,
                     const json::exception& e) override {
        if (const auto* p = dynamic_cast<const json::parse_error*>(&e)) {
            syntaxError.emplace(*p);
        } else if (e.id == 406) {
            // The position is the count of bytes read up to the token's end, so taking off its
            // length gives the offset of its first byte. In "[1e999]" the position is 6 and the
            // token has 5 bytes, so errorAt is 1, which PlaceOf shows as column 2.
            errorAt = position >= token.size() ? position - token.size() : 0;
            error = "the number " + token + " is beyond the range of a double";
        } else {
            errorAt = position;
            error = e.what();
        }
        return false;
    }

private:
    // Stores a value where the parser now stands: as the root if no container is open, at the end
    // of an open array, or under the last key of an open object. The returned address is what Open
    // pushes on the stack.
    json* Place(json&& v) {
        if (stack.empty()) {
            root = std::move(v);
            return &root;
        }
        json& top = *stack.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        json& slot = top[name];  // a repeated name: the last one, as the parser keeps it
        slot = std::move(v);
        return &slot;
    }
    bool Put(json&& v) {
        Place(std::move(v));
        return true;
    }
    // The container goes into its parent while still empty and is filled in place. Its address
    // stays good because, until Close, values are added to the innermost container alone, so no
    // array further out can grow and move its elements.
    bool Open(json&& v) {
        stack.push_back(Place(std::move(v)));
        return true;
    }
    // Each end event follows its own start event, so the stack has an entry to drop here.
    bool Close() {
        stack.pop_back();
        return true;
    }
    // The open containers, outermost first, as pointers into root; empty before and after the
    // document's outermost value.
    std::vector<json*> stack;
    // The key whose value comes next. A nested object may overwrite it, since the outer object's
    // slot has been taken by then.
    std::string name;
};

// One JSON document; throws DataError "name:L:C: what: reason", its lines
// counted after lineBase.
json ParseJson(const std::string& text, const std::string& name, long lineBase,
               const std::string& what) {
    // The parser takes a NUL for the end of the text: what follows would be lost.
    if (std::size_t nul = text.find('\0'); nul != std::string::npos)
        throw DataError(name + ":" + PlaceOf(text, nul, lineBase) + ": " + what +
                        ": a NUL byte, which JSON text never holds");
    // Filled through the events below. With false from sax_parse, its root is a partial document
    // and is not used.
    ExactJson document;
    if (json::sax_parse(text, &document)) return std::move(document.root);
    if (document.syntaxError)
        throw DataError(name + ":" + JsonErrorAt(*document.syntaxError, lineBase, what));
    throw DataError(name + ":" + PlaceOf(text, document.errorAt, lineBase) + ": " + document.error);
}

// The text of a number kept by ExactJson.
std::string LiteralOf(const json& j) {
    // get_binary() throws for any other type, so callers test is_binary() first.
    const auto& bytes = j.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// Turns one JSON value into a Value by its shape. Texts and numbers come first, then objects told
// apart by their member names. The size tests are part of the match: an object with one member too
// many fits no branch and ends in the last error, so a misspelled option is reported and not
// ignored.
Value ValueFromJson(const json& j, const std::string& name, const std::string& where) {
    Value v;
    auto describe = [&] { return "the value of \"" + name + "\""; };
    if (j.is_string()) {
        v.text = ToGbk(j.get<std::string>(), TextEncoding::Utf8, where);
    } else if (j.is_number_integer() || j.is_number_unsigned()) {
        // Checked before get<long>(), which would convert without complaint and wrap. With a
        // 64-bit long, 9223372036854775807 passes and 9223372036854775808 is refused.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(LONG_MAX))
            Fail(where, describe() + " (" + std::to_string(j.get<std::uint64_t>()) +
                            ") is too large for a whole number");
        v.kind = Value::Kind::Integer;
        // A whole number is kept in three forms that must agree: the long, its double and its
        // digits. ToMicros reads the digits first, so a changed integer with an old text would
        // still be summed as the old one.
        v.integer = j.get<long>();
        v.real = static_cast<double>(v.integer);
        v.text = std::to_string(v.integer);
    } else if (j.is_binary()) {  // a number with a point or an exponent, as written
        v.kind = Value::Kind::Real;
        // Both forms are kept: the literal for exact sums, and the nearest double for readers that
        // need a binary number.
        v.text = LiteralOf(j);
        if (!ParseDouble(v.text, &v.real))
            Fail(where, describe() + " (" + v.text + ") is not a number");
    } else if (j.is_object() && j.contains("capitals") &&
               (j.size() == 1 || (j.size() == 2 && j.contains("style")))) {
        // The amount is either given here or named as a sum to be worked out later. In the first
        // case text holds the amount as digits, in the second it holds a column's name and one of
        // the capitalsOf flags is set.
        const json& a = j["capitals"];
        v.kind = Value::Kind::Capitals;
        if (j.contains("style")) {
            const json& style = j["style"];
            if (!style.is_string() ||
                (style.get<std::string>() != "cheque" && style.get<std::string>() != "plain"))
                Fail(where, describe() + ": \"style\" is \"plain\" or \"cheque\"");
            // Without "style" the flag keeps its default from Value. The test above has already
            // refused every style but these two, so one comparison settles it.
            v.cheque = style.get<std::string>() == "cheque";
        }
        if (a.is_number()) {
            v.real = a.get<double>();
            if (a.is_number_integer())
                v.text = std::to_string(a.get<long long>());
            else if (a.is_number_unsigned())
                v.text = std::to_string(a.get<unsigned long long>());
        } else if (a.is_binary()) {
            if (!ParseDouble(LiteralOf(a), &v.real))
                Fail(where, describe() + " (" + LiteralOf(a) + ") is not a number");
            v.text = LiteralOf(a);  // the cheque's words are of the amount as written
        } else if (a.is_object() && a.size() == 1 &&
                   (a.contains("sum") || a.contains("page_sum") || a.contains("group_sum"))) {
            // The object has exactly one member, so at most one of these is true, and with neither
            // it is "sum".
            bool page = a.contains("page_sum"), group = a.contains("group_sum");
            const json& col = page ? a["page_sum"] : group ? a["group_sum"] : a["sum"];
            if (!col.is_string()) Fail(where, describe() + ": a sum names a column");
            v.text = ToGbk(col.get<std::string>(), TextEncoding::Utf8, where);
            (page ? v.capitalsOfPageSum : group ? v.capitalsOfGroupSum : v.capitalsOfSum) = true;
        } else {
            Fail(where, describe() + ": \"capitals\" takes a number or {\"sum\": column}");
        }
    } else if (j.is_object() && j.contains("date") &&
               (j.size() == 1 || (j.size() == 2 && j.contains("format")))) {
        // A date as the job writes it: made into text once, here.
        const json& d = j["date"];
        if (!d.is_string()) Fail(where, describe() + ": \"date\" is a text, YYYY-MM-DD");
        // Used when the object gives no "format": the date then prints in the form it was written
        // in.
        std::string format = "%Y-%m-%d";
        if (j.contains("format")) {
            if (!j["format"].is_string())
                Fail(where, describe() + ": \"format\" is a text such as \"%Y年%m月%d日\"");
            format = ToGbk(j["format"].get<std::string>(), TextEncoding::Utf8, where);
        }
        // The size sets the limit that the last error names: 1023 bytes and the closing NUL.
        char out[1024];
        // Each failure gets its own message, since the cure differs: a wrong date, a wrong format
        // or too long a result. The format was turned into GBK above, so the message turns it back
        // to UTF-8.
        switch (FormatDate(d.get<std::string>().c_str(), format.c_str(), out, sizeof out)) {
        case WordsResult::Ok: break;
        case WordsResult::NotADate:
            Fail(where, describe() + " (" + d.get<std::string>() +
                            ") is not a date YYYY-MM-DD of the calendar");
        case WordsResult::BadFormat:
            Fail(where, describe() + ": the date format " + GbkToUtf8(format) +
                            " asks for a conversion other than %Y %y %m %-m %d %-d %e %%");
        default: Fail(where, describe() + ": the date in its format is longer than 1023 bytes");
        }
        v.text = out;
    } else if (j.is_object() && j.size() == 1 && j.contains("date_capitals")) {
        const json& d = j["date_capitals"];
        char out[kDateWordsSize];
        // The type test must stay first: get<std::string>() on a value that is not a string throws
        // an exception of nlohmann's, not a DataError with its place.
        if (!d.is_string() || DateCapitals(d.get<std::string>().c_str(), WordsEncoding::Gbk, out,
                                           sizeof out) != WordsResult::Ok)
            Fail(where, describe() + " (" + (d.is_string() ? d.get<std::string>() : d.dump()) +
                            ") is not a date YYYY-MM-DD of the calendar");
        v.text = out;
    } else if (j.is_object() && j.size() == 1 && j.contains("group_sum")) {
        const json& col = j["group_sum"];
        if (!col.is_string()) Fail(where, describe() + ": a sum names a column");
        v.kind = Value::Kind::GroupSum;
        v.text = ToGbk(col.get<std::string>(), TextEncoding::Utf8, where);
    } else if (j.is_object() && j.size() == 1 && j.contains("group_count")) {
        // The member is only a marker, so true is the one value accepted; false is an error and
        // does not mean "no count".
        if (!j["group_count"].is_boolean() || !j["group_count"].get<bool>())
            Fail(where, describe() + ": \"group_count\" takes true");
        v.kind = Value::Kind::GroupCount;
    } else if (j.is_object() && j.size() == 1 && (j.contains("sum") || j.contains("page_sum"))) {
        // The object has one member, so it is "page_sum" or else "sum". The Value carries the
        // column's name in GBK as its text and no amount yet.
        bool page = j.contains("page_sum");
        const json& col = page ? j["page_sum"] : j["sum"];
        if (!col.is_string()) Fail(where, describe() + ": a sum names a column");
        v.kind = page ? Value::Kind::PageSum : Value::Kind::Sum;
        v.text = ToGbk(col.get<std::string>(), TextEncoding::Utf8, where);
    } else {
        // Reached by null, true and false, by arrays, and by objects whose members match none of
        // the shapes above.
        Fail(where, describe() +
                        " must be a text, a number, {\"capitals\": ...}, {\"sum\": ...}, "
                        "{\"date\": ...} or {\"date_capitals\": ...}");
    }
    return v;
}

// Appends to c.values without clearing it, so a caller that reuses a Commit must empty it first,
// as JsonLinesSource::Next does. Names are stored in GBK, while error messages get the key in its
// UTF-8 form. c.where must be set before the call.
void ValuesFromJson(const json& values, Commit& c) {
    if (!values.is_object()) Fail(c.where, "\"values\" must be an object");
    for (auto it = values.begin(); it != values.end(); ++it) {
        std::string name = ToGbk(it.key(), TextEncoding::Utf8, c.where);
        c.values.emplace_back(name, ValueFromJson(it.value(), it.key(), c.where));
    }
}

// Declared ahead of its definition because ValuesFromQuery needs it here; the default for what may
// be given in this declaration only.
DatabaseQuery DatabaseFromJson(const json& b, const std::string& path, const std::string& where,
                               const char* what = "a database body");

// "values_from": the one row of a query gives the commit the values it does
// not name in "values".  A key of its own: "values" holds literal values,
// whatever their names.
void ValuesFromQuery(const json& j, const std::string& report, Commit& c) {
    const std::string where = c.where + ": values_from";
    // DatabaseFromJson would accept "section", which a body query uses to name its rows' section.
    // Here the section is that of the commit being filled, so the member is refused before the
    // call.
    if (!j.is_object() || j.contains("section"))
        Fail(where,
             "\"values_from\" is {\"sqlite\" or \"postgresql\": ..., \"query\": ..., "
             "\"params\": [...]}");
    DatabaseQuery q = DatabaseFromJson(j, report, where, "\"values_from\"");
    std::unique_ptr<RowSource> rows = OpenDatabase(q, c.section);
    Commit row, more;
    if (!rows->Next(row))
        Fail(where, "the query gave no row: it is to give the one row of the section's values");
    // A second Next() is the way to learn that the row was the only one. Its content is not used.
    if (rows->Next(more))
        Fail(where,
             "the query gave more than one row: it is to give the one row of the "
             "section's values");
    // Values written in the report win over the query's, and columns that the commit lacks are
    // appended. The inner loop also sees what this loop has added, so of two columns with the same
    // name the first stays.
    for (auto& [name, v] : row.values) {
        bool named = false;
        for (const auto& given : c.values) named = named || given.first == name;
        if (!named) c.values.emplace_back(name, std::move(v));
    }
}

// {"section": "...", "values": {...}}; with the report's path (a page's or a
// group's section), also "values_from".
Commit CommitFromJson(const json& j, const std::string& where,
                      const std::string* report = nullptr) {
    // Without a report path, "values_from" counts as an unknown member. Body commits and JSON
    // Lines rows come that way, so no row of theirs can start a query of its own.
    Commit c;
    c.where = where;
    if (!j.is_object() || !j.contains("section") || !j["section"].is_string())
        Fail(where, "a commit is {\"section\": NAME, \"values\": {...}}");
    // Every member is checked before any value is read or a query is run, so a misspelled "values"
    // is an error and not a section printed without its values.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "section" && it.key() != "values" && (!report || it.key() != "values_from"))
            Fail(where, "unknown member \"" + it.key() + "\" in a commit");
    c.section = ToGbk(j["section"].get<std::string>(), TextEncoding::Utf8, where);
    if (j.contains("values")) ValuesFromJson(j["values"], c);
    // Must come after "values": ValuesFromQuery skips the names that it finds already there.
    if (report && j.contains("values_from")) ValuesFromQuery(j["values_from"], *report, c);
    return c;
}

// One object is taken as a list of one. In an array each commit gets its index in the place, such
// as "header[1]", and an empty array gives an empty list.
std::vector<Commit> CommitsFromJson(const json& j, const std::string& where,
                                    const std::string* report = nullptr) {
    std::vector<Commit> out;
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i)
            out.push_back(CommitFromJson(j[i], where + "[" + std::to_string(i) + "]", report));
    } else {
        out.push_back(CommitFromJson(j, where, report));
    }
    return out;
}

// A JSON line of the common shape, an object of texts and numbers, read
// straight into the row: no document is built, and the row's strings keep
// their memory from one line to the next.  Anything else (a nested value,
// an escape it does not take, a repeated name, a syntax error, text GBK
// cannot hold) returns false, and the line goes to the full parser, which
// says what is wrong with it.  Both read a line alike.
class FlatJsonRow {
public:
    // Fills the row's existing slots from the front, with count as the number done. On false the
    // row may hold a mix of this line and the last one, so the caller must replace or clear its
    // values. The text must stay in place during the call, as p and end point into it.
    bool Read(std::string_view text, Commit& row) {
        p = text.data();
        end = p + text.size();
        count = 0;
        Blank();
        if (!Take('{')) return false;
        Blank();
        if (Take('}')) return Finish(row);
        for (;;) {
            // A new slot is made only when this line has more members than the row has slots;
            // otherwise the old strings are written over in their own memory.
            if (count == row.values.size()) row.values.emplace_back();
            auto& [name, value] = row.values[count];
            Blank();
            if (!String(raw) || !Gbk(name)) return false;
            for (size_t i = 0; i < count; ++i)
                if (row.values[i].first == name) return false;  // the parser keeps the last
            Blank();
            if (!Take(':')) return false;
            Blank();
            // The slot may hold the value of an earlier line, so every field that could differ is
            // set back first. Without this a text could keep the number or a flag of the row
            // before it.
            value.kind = Value::Kind::Text;
            value.numberIsText = false;
            value.capitalsOfSum = value.capitalsOfPageSum = value.capitalsOfGroupSum = false;
            value.cheque = false;
            value.integer = 0;
            value.real = 0;
            if (p < end && *p == '"') {
                if (!String(raw) || !Gbk(value.text)) return false;
            } else if (value.text.clear(); !Number(value)) {
                return false;
            }
            ++count;
            Blank();
            // After a comma the loop expects a name at once, so "{\"a\":1,}" fails in String() and
            // goes to the full parser for its error message.
            if (Take(',')) continue;
            if (!Take('}')) return false;
            return Finish(row);
        }
    }

private:
    // Anything but blanks after the closing brace refuses the line. The resize drops slots left
    // from a longer row: after a line with five members, one with three must not keep the last
    // two.
    bool Finish(Commit& row) {
        Blank();
        if (p != end) return false;
        row.values.resize(count);
        return true;
    }
    // The four characters that JSON counts as white space, and no others.
    void Blank() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    // Moves on only when the character is there, so a failed call can be followed by a try for
    // another one, as with ',' and then '}'.
    bool Take(char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }
    // Converts what String() left in raw. The clear is needed because AppendUtf8AsGbk adds to its
    // output.
    bool Gbk(std::string& out) {
        out.clear();
        return AppendUtf8AsGbk(raw.data(), raw.size(), out);
    }
    // A string with the simple escapes; \u and control bytes go to the parser.
    bool String(std::string& out) {
        out.clear();
        if (!Take('"')) return false;
        for (;;) {
            // Plain bytes are found as a run and appended in one piece; the loop comes back here
            // after each escape.
            const char* from = p;
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            out.append(from, static_cast<size_t>(p - from));
            // Either the text ended inside the string or a raw control byte stands in it; JSON
            // allows neither.
            if (p == end || static_cast<unsigned char>(*p) < 0x20) return false;
            if (*p++ == '"') return true;
            if (p == end) return false;
            switch (*p++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return false;
            }
        }
    }
    // A JSON number: a whole one that fits a long is an Integer, any other a Real.
    bool Number(Value& v) {
        // The shape is checked by hand because from_chars takes forms that JSON does not, such as
        // "01" or "1.". It starts again from this pointer once the end is known.
        const char* from = p;
        if (p < end && *p == '-') ++p;
        if (p == end) return false;
        // A zero stands alone before the point. For "012" the number ends after the 0, and the 1
        // then fails the test for ',' or '}' in Read().
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < end && *p >= '0' && *p <= '9') ++p;
        } else {
            return false;
        }
        bool real = false;
        if (p < end && *p == '.') {
            real = true;
            ++p;
            if (p == end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            real = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p == end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (!real) {
            long n = 0;
            auto [at, ec] = std::from_chars(from, p, n);
            if (ec != std::errc() || at != p) return false;  // beyond a long: the parser says so
            v.kind = Value::Kind::Integer;
            v.integer = n;
            v.real = static_cast<double>(n);
            v.text.assign(from, p);
            return true;
        }
        double d = 0;
        auto [at, ec] = std::from_chars(from, p, d);
        if (ec != std::errc() || at != p || !std::isfinite(d)) return false;
        v.kind = Value::Kind::Real;
        v.real = d;
        v.text.assign(from, p);  // the sums add up the number as written
        return true;
    }

    // The next byte to read and the end of the line's text; both belong to one call of Read().
    const char* p = nullptr;
    const char* end = nullptr;
    size_t count = 0;
    // The last string read, escapes resolved but still UTF-8. A member, so that its memory serves
    // every string of every line.
    std::string raw;
};

// Gives one row for each line that is not blank. FlatJsonRow tries the line first, and what it
// refuses is parsed in full. A line is either a plain object of columns, which takes the source's
// section, or a commit with a "values" object, which names its own.
class JsonLinesSource : public RowSource {
public:
    JsonLinesSource(std::unique_ptr<BlockInput> in, std::string section)
        : in(std::move(in)), section(std::move(section)) {}

    bool Next(Commit& row) override {
        for (;;) {
            text.clear();
            // The count goes up only after a line was read, so the line being read is line + 1 in
            // the error for one that is too long.
            if (!in->ReadLine(text, kMaxRecordBytes, line + 1)) return false;
            ++line;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            // Blank lines give no row but are counted, so later messages still name the line as an
            // editor shows it.
            if (text.find_first_not_of(" \t") != std::string::npos) break;
        }
        // A commit line holds a nested object, which FlatJsonRow refuses, so a row accepted here
        // is a plain one and the default section is right for it.
        if (flat.Read(text, row)) {
            row.where = in->name();
            row.where += ':';
            row.where += std::to_string(line);
            row.section = section;
            return true;
        }
        std::string where = in->name() + ":" + std::to_string(line);
        json j = ParseJson(text, in->name(), line - 1, "not a JSON value");
        if (!j.is_object()) Fail(where, "a row is a JSON object");
        // Both tests count: {"values": 5} is an ordinary row with a column named "values".
        if (j.contains("values") && j["values"].is_object()) {
            row = CommitFromJson(j, where);
        } else {
            row.where = where;
            row.section = section;
            // FlatJsonRow may have written some values before it gave up, and ValuesFromJson
            // appends to what it finds.
            row.values.clear();
            ValuesFromJson(j, row);
        }
        return true;
    }

private:
    std::unique_ptr<BlockInput> in;
    std::string section;
    std::string text;
    long line = 0;
    FlatJsonRow flat;
};

}  // namespace

// Opens a file, or takes standard input for "-". name_ is used in messages, so standard input
// shows as "<stdin>".
BlockInput::BlockInput(const std::string& path) : name_(path == "-" ? "<stdin>" : path) {
    if (path == "-") {
        fd = 0;
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw DataError(path + ": cannot open: " + std::strerror(errno));
        // Set for a descriptor opened here and not for standard input, so the destructor leaves
        // descriptor 0 open.
        own = true;
    }
    struct stat st {};
    // open() for reading succeeds on a folder and the failure would come only with the first read,
    // so it is found here with a clearer message. If fstat itself fails, the check is passed over.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // A constructor that throws gets no destructor call, so the descriptor has to be closed by
        // hand.
        if (own) close(fd);
        fd = -1;
        throw DataError(name_ + ": is a folder, not a file");
    }
    // Not zeroed: a split opens its files again for every document.
    buffer.reset(new char[kBufferSize]);
}

// Serves bytes already in memory through the same calls. They are copied, so the caller's view may
// go away after this, and with end set to their count the whole input is there from the start.
BlockInput::BlockInput(std::string name, std::string_view bytes)
    : name_(std::move(name)), buffer(new char[bytes.size() + 1]), end(bytes.size()) {
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
}

BlockInput::~BlockInput() {
    if (own && fd >= 0) close(fd);
}

// Loads the next block over the old one, so it may be called only when pos has reached end, and
// every view or pointer into the buffer is dead afterwards. False means the end of the input, or a
// source that has no descriptor.
bool BlockInput::Fill() {
    if (fd < 0) return false;
    for (;;) {
        ssize_t n = read(fd, buffer.get(), kBufferSize);
        if (n > 0) {
            pos = 0;
            end = static_cast<std::size_t>(n);
            // Numbers the blocks. CsvSource compares it to know whether a pointer it kept still
            // refers to the same block.
            ++fills_;
            return true;
        }
        if (n == 0) return false;
        // A signal broke off the read before any byte came; that is no error, so it is tried
        // again.
        if (errno == EINTR) continue;
        throw DataError(name_ + ": read error: " + std::strerror(errno));
    }
}

// Appends to out and returns true at the end of the input. False means that the next block would
// pass the limit; that block is not appended. What out held before the call counts towards the
// limit.
bool BlockInput::ReadAll(std::string& out, std::size_t limit) {
    for (;;) {
        if (pos == end && !Fill()) return true;
        if (out.size() + (end - pos) > limit) return false;
        out.append(buffer.get() + pos, end - pos);
        pos = end;
    }
}

// Appends the line without its LF; a CR before it stays, and the caller must clear the string
// between lines. The input "a\nb" gives "a", then "b" although no LF follows it, then false.
bool BlockInput::ReadLine(std::string& line, std::size_t limit, long lineNumber) {
    bool any = false;
    for (;;) {
        // At the end of the input, any tells a last line without an LF from no line at all.
        if (pos == end && !Fill()) return any;
        any = true;
        const char* from = buffer.get() + pos;
        const void* lf = std::memchr(from, '\n', end - pos);
        std::size_t n =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : end - pos;
        // Tested before the append, so a file without line ends cannot make the string grow past
        // the limit.
        if (line.size() + n > limit)
            throw DataError(name_ + ":" + std::to_string(lineNumber) + ": a line longer than " +
                            std::to_string(limit) + " bytes");
        line.append(from, n);
        pos += n;
        if (lf) {
            ++pos;
            return true;
        }
    }
}

// The first record that is not blank is the header. Its names go to columns_, and Next() pairs
// them with the fields of each row by position.
CsvSource::CsvSource(std::unique_ptr<BlockInput> input, std::string section, Encoding encoding)
    : in(std::move(input)), section_(std::move(section)), encoding(encoding) {
    if (!NextRecord()) Fail(name() + ":1", "no header row");
    std::string where = Where();
    for (std::size_t i = 0; i < size(); ++i) {
        std::string_view f = field(i);
        if (i == 0 && f.substr(0, 3) == "\xEF\xBB\xBF") f.remove_prefix(3);
        if (f.empty()) Fail(where, "the header row has an empty column name");
        // Remembers which column chooses the section of each row. The name still goes into
        // columns_, so that positions and the field count agree with the rows.
        if (f == "@section") sectionColumn_ = static_cast<int>(i);
        columns_.emplace_back(f);
    }
}

CsvSource::CsvSource(const CsvSource& like, std::string_view bytes, long firstLine)
    : in(std::make_unique<BlockInput>(like.name(), bytes)),
      section_(like.section_),
      encoding(like.encoding),
      columns_(like.columns_),
      sectionColumn_(like.sectionColumn_),
      lineCount(firstLine - 1) {}

// Shows the next line, its LF included, without taking it. True only if the line lies whole in the
// buffer and has neither a quote nor a CR other than one just before the LF; it is then one
// complete record. The view lasts until the buffer is filled again.
bool CsvSource::PeekPlainLine(std::string_view* line) {
    std::string_view rest = in->Buffered();
    const void* lf = std::memchr(rest.data(), '\n', rest.size());
    if (!lf) return false;
    std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data());
    if (std::memchr(rest.data(), '"', n)) return false;
    const void* cr = std::memchr(rest.data(), '\r', n);
    if (cr && static_cast<const char*>(cr) != rest.data() + n - 1) return false;
    *line = rest.substr(0, n + 1);
    return true;
}

// Reads the next record and converts it, so field() and size() then describe it. A single empty
// field is what a blank line gives, so such records are skipped before any conversion.
bool CsvSource::NextRecord() {
    do {
        if (!ReadRecord()) return false;
    } while (rawEnds.size() == 1 && rawEnds[0] == 0);  // blank lines
    Convert();
    return true;
}

// A record that lies whole in the buffer, on one line without a CR before
// its LF (CR LF is fine), each quoted field closed on it: its fields found by
// memchr and copied a run at a time, as ReadRecord reads them.  False, with
// nothing taken, for any other record, which ReadRecord reads byte by byte.
bool CsvSource::ReadBufferedRecord() {
    std::string_view rest = in->Buffered();
    if (rest.empty()) return false;
    const char* p = rest.data();
    // An earlier search of this block found no LF from noLfFrom on, so there is none further on
    // either. Without this note, a file whose lines end in CR alone would have the rest of its
    // block searched again for every record.
    if (in->fills() == noLfFill && p >= noLfFrom) return false;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', rest.size()));
    if (!lf) {
        noLfFill = in->fills();
        noLfFrom = p;
        return false;
    }
    // The end of the record's text: the LF, or the CR of a CR LF, which must not become part of
    // the last field.
    const char* stop = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
    // A CR alone ends a line (and counts one) even in a quoted field.
    if (std::memchr(p, '\r', static_cast<std::size_t>(stop - p))) return false;
    // A record is no longer than its line, with a NUL for each comma and one
    // at its end: the room is made once and written through a pointer.
    raw.resize(static_cast<std::size_t>(stop - p) + 1);
    char* o = raw.data();
    auto copy = [&o](const char* from, const char* to) {
        std::memcpy(o, from, static_cast<std::size_t>(to - from));
        o += to - from;
    };
    // One turn for each field. For a,"b""c" the turns write a, NUL, b"c, NUL into raw, and rawEnds
    // becomes {1, 5}: the offset of each field's NUL.
    for (const char* f = p;;) {
        if (f < stop && *f == '"') {
            const char* q = f + 1;
            for (;;) {
                const auto* close = static_cast<const char*>(
                    std::memchr(q, '"', static_cast<std::size_t>(stop - q)));
                // No closing quote before the line's end means that the field may go on in the
                // next line. The output is emptied and the input has not moved, so ReadRecord
                // starts the record afresh.
                if (!close) {  // open past the line's end
                    raw.clear();
                    rawEnds.clear();
                    return false;
                }
                copy(q, close);
                // Two quotes in a row stand for one quote of the text; the search goes on behind
                // them.
                if (close + 1 < stop && close[1] == '"') {
                    *o++ = '"';
                    q = close + 2;
                    continue;
                }
                // What follows the closing quote up to the comma is kept as text, so "a"b reads as
                // ab.
                f = close + 1;
                break;
            }
        }
        // Up to the comma, quotes and all (a quote inside a field is text).
        const auto* comma =
            static_cast<const char*>(std::memchr(f, ',', static_cast<std::size_t>(stop - f)));
        copy(f, comma ? comma : stop);
        rawEnds.push_back(static_cast<std::size_t>(o - raw.data()));
        *o++ = '\0';
        if (!comma) break;
        // After a comma at the end of the line f equals stop, and the next turn adds the empty
        // last field.
        f = comma + 1;
    }
    // Cuts the room down to what was written: quotes that were dropped make the record shorter
    // than its line.
    raw.resize(static_cast<std::size_t>(o - raw.data()));
    recordLine = ++lineCount;
    // The input moves only here, past the LF, when the record is complete.
    in->Skip(static_cast<std::size_t>(lf + 1 - p));
    return true;
}

// Reads one record into raw, each field followed by a NUL, with the fields' ends in rawEnds. The
// fast way is tried first and needs both empty, hence the clearing. False means that the input
// ended before the record began.
bool CsvSource::ReadRecord() {
    raw.clear();
    rawEnds.clear();
    if (ReadBufferedRecord()) return true;
    int c = in->Get();
    if (c < 0) return false;
    // The line where the record begins. Line breaks inside quoted fields move lineCount on, but
    // messages about the record keep this line.
    recordLine = lineCount + 1;
    bool quoted = false, wasQuoted = false;
    std::size_t fieldStart = 0;
    for (;; c = in->Get()) {
        // The end of the input closes a last record that has no line end, but not an open quote:
        // that would take the rest of the file as one field.
        if (c < 0) {
            if (quoted)
                Fail(name() + ":" + std::to_string(lineCount + 1), "a quoted field is not closed");
            ++lineCount;
            break;
        }
        // Bounds the memory when a quote left open swallows the lines after it.
        if (raw.size() > kMaxRecordBytes)
            Fail(Where(), "a record longer than " + std::to_string(kMaxRecordBytes) +
                              " bytes (a quote that is not closed?)");
        char ch = static_cast<char>(c);
        if (quoted) {
            if (ch == '"') {
                // Inside quotes, a quote followed by another is one quote of the text; any other
                // closes the quoted part.
                if (in->Peek() == '"') {
                    in->Get();
                    raw.push_back('"');
                } else {
                    quoted = false;
                }
            } else {
                // A CR followed by LF is not counted, because the LF that comes next is. Both
                // bytes stay in the field.
                if (ch == '\n' || (ch == '\r' && in->Peek() != '\n')) ++lineCount;
                raw.push_back(ch);
            }
        } else if (ch != '"' && ch != ',' && ch != '\n' && ch != '\r') {
            // The run of plain bytes behind it, in one piece.
            raw.push_back(ch);
            // The run stops at the end of the block; the next Get() loads more and the field
            // simply goes on.
            std::string_view rest = in->Buffered();
            size_t n = 0;
            while (n < rest.size() && rest[n] != ',' && rest[n] != '"' && rest[n] != '\n' &&
                   rest[n] != '\r')
                ++n;
            raw.append(rest.data(), n);
            in->Skip(n);
        } else if (ch == '"' && raw.size() == fieldStart && !wasQuoted) {
            // A quote opens a quoted part only as the first character of its field. In ab"c it is
            // plain text and falls to the last branch.
            quoted = wasQuoted = true;
        } else if (ch == ',') {
            // The NUL takes the comma's place and is not part of the field, so the end is noted
            // before it is added and the next field starts behind it.
            rawEnds.push_back(raw.size());
            raw.push_back('\0');
            fieldStart = raw.size();
            wasQuoted = false;
        } else if (ch == '\n' || ch == '\r') {
            // CR LF, LF, and CR alone as old Mac exports end their lines.
            if (ch == '\r' && in->Peek() == '\n') in->Get();
            ++lineCount;
            break;
        } else {
            raw.push_back(ch);  // a quote inside a field that did not start with one
        }
    }
    // The last field has no comma behind it, so its end and its NUL are added here.
    rawEnds.push_back(raw.size());
    raw.push_back('\0');
    return true;
}

// The record's fields in GBK, in one pass over its bytes.
void CsvSource::Convert() {
    if (encoding == Encoding::Gbk) {
        // The engine would print any bytes: a pair GBK lacks shows as garbage.
        if (std::size_t bad = 0; !IsGbk(raw, &bad)) {
            // Finds the field that holds the bad byte. With ends {1, 5} and bad = 3, the first
            // field ends too early, so from becomes 2 and to 5, and the message says byte 3 - 2 +
            // 1 = 2 of the field.
            std::size_t from = 0, to = raw.size();
            for (std::size_t end : rawEnds) {
                if (bad < end) {
                    to = end;
                    break;
                }
                from = end + 1;
            }
            char bytes[16];
            // Shows both bytes when the field has one after the bad one, since a GBK character may
            // be a pair; at the field's end just the one.
            std::snprintf(bytes, sizeof bytes, bad + 1 < to ? "0x%02X 0x%02X" : "0x%02X",
                          static_cast<unsigned char>(raw[bad]),
                          bad + 1 < to ? static_cast<unsigned char>(raw[bad + 1]) : 0);
            Fail(Where(), "\"" + GbkToUtf8(raw.substr(from, to - from)) +
                              "\" is not GBK text: " + bytes + " at byte " +
                              std::to_string(bad - from + 1) + " of the field is no GBK character");
        }
        // Swapping hands the record over without a copy and gives raw the old buffer, which
        // ReadRecord clears before use.
        raw.swap(gbk);
        rawEnds.swap(ends);
        return;
    }
    gbk.clear();
    ends.clear();
    // The record in one call, its terminators kept: no UTF-8 character runs
    // over a NUL, so each field converts as it would alone.  A NUL of the
    // data shows as one NUL too many, and the fields go one by one.
    if (AppendUtf8AsGbk(raw.data(), raw.size(), gbk)) {
        const char* at = gbk.data();
        const char* last = at + gbk.size();
        for (std::size_t i = 0; i < rawEnds.size(); ++i) {
            const auto* nul = static_cast<const char*>(
                std::memchr(at, '\0', static_cast<std::size_t>(last - at)));
            // Conversion changes the lengths, so the ends are found again from the NULs. There is
            // one NUL at least for each field, so the search finds one every time.
            ends.push_back(static_cast<std::size_t>(nul - gbk.data()));
            at = nul + 1;
        }
        // Arriving exactly at the end proves that there were as many NULs as fields. Otherwise a
        // field holds a NUL of its own, the ends just noted may be wrong, and everything is done
        // again below.
        if (at == last) return;
        gbk.clear();
        ends.clear();
    }
    // The slow way cuts by the raw offsets and not by NULs, so a NUL in the data stays in its
    // field. It also finds which field could not be converted, so the message can quote that one
    // alone.
    std::size_t from = 0;
    for (std::size_t end : rawEnds) {
        if (!AppendUtf8AsGbk(raw.data() + from, end - from, gbk))
            Fail(Where(), NotGbkText(std::string_view(raw.data() + from, end - from)));
        ends.push_back(gbk.size());
        gbk.push_back('\0');
        from = end + 1;
    }
}

// Pairs the record's fields with the header's names. A row with more or fewer fields than the
// header is an error, since its values could land under the wrong names.
bool CsvSource::Next(Commit& row) {
    if (!NextRecord()) return false;
    row.where = Where();
    if (size() != columns_.size())
        Fail(row.where, "the row has " + std::to_string(size()) + " fields, the header " +
                            std::to_string(columns_.size()));
    row.section = section_;
    row.values.clear();
    for (std::size_t i = 0; i < size(); ++i) {
        // This column steers the row and is not one of its values. An empty cell leaves the
        // source's own section in force.
        if (static_cast<int>(i) == sectionColumn_) {
            if (!field(i).empty()) row.section = field(i);
            continue;
        }
        Value v;
        v.text = field(i);
        // CSV cells carry no type, so a number arrives as text too. The flag marks that;
        // FlatJsonRow clears it for the values it reads.
        v.numberIsText = true;
        row.values.emplace_back(columns_[i], std::move(v));
    }
    return true;
}

// Reads everything or throws: a file over the limit is refused and not cut short. The path "-"
// reads standard input, as in BlockInput.
std::string ReadWholeFile(const std::string& path, std::size_t limit) {
    BlockInput in(path);
    std::string bytes;
    if (!in.ReadAll(bytes, limit))
        throw DataError(in.name() + ": longer than " + std::to_string(limit) + " bytes");
    return bytes;
}

// Keeps the point: "Data.CSV" gives ".csv", a name without an extension gives "". The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which bytes above
// 0x7F may be.
static std::string LowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A format that is given wins over the file's extension. Standard input, "-", has no extension, so
// it needs one. The kind is checked before the file is opened.
std::unique_ptr<RowSource> OpenStream(const std::string& path, const std::string& format,
                                      const std::string& section, TextEncoding encoding) {
    std::string kind = format.empty() ? LowerExtension(path) : "." + format;
    if (kind != ".csv" && kind != ".jsonl" && kind != ".ndjson")
        throw DataError(path +
                        ": a body stream is .csv or .jsonl (or say which with --body-format)");
    auto in = std::make_unique<BlockInput>(path);
    if (kind == ".csv")
        return std::make_unique<CsvSource>(
            std::move(in), section,
            encoding == TextEncoding::Gbk ? CsvSource::Encoding::Gbk : CsvSource::Encoding::Utf8);
    // Refused outright, because the JSON readers here convert every text from UTF-8 and would
    // misread GBK bytes.
    if (encoding == TextEncoding::Gbk) throw DataError(in->name() + ": JSON Lines are UTF-8");
    return std::make_unique<JsonLinesSource>(std::move(in), section);
}

namespace {

// {"sqlite": FILE | "postgresql": CONNINFO, "query": SQL, "params": [...]}:
// the query is the report's own text, the parameters are bound to it.
DatabaseQuery DatabaseFromJson(const json& b, const std::string& path, const std::string& where,
                               const char* what) {
    DatabaseQuery q;
    bool sqlite = b.contains("sqlite");
    if (sqlite && b.contains("postgresql"))
        Fail(where, "the body comes from \"sqlite\" or \"postgresql\", not both");
    const json& db = sqlite ? b["sqlite"] : b["postgresql"];
    if (!db.is_string())
        Fail(where, sqlite ? "\"sqlite\" is a file name" : "\"postgresql\" is a connection string");
    q.kind = sqlite ? DatabaseQuery::Kind::Sqlite : DatabaseQuery::Kind::Postgresql;
    q.database = db.get<std::string>();
    // A relative file is looked for beside the report and not in the current folder: "data.db" in
    // jobs/a.json becomes jobs/data.db. A connection string is passed on as it is.
    if (sqlite) {
        std::filesystem::path file = q.database;
        if (file.is_relative())
            q.database = (std::filesystem::path(path).parent_path() / file).string();
    }
    if (!b.contains("query") || !b["query"].is_string())
        Fail(where, std::string(what) + " needs \"query\", the SQL text");
    // The SQL text stays UTF-8, as do the text parameters below, unlike section and column names,
    // which are turned into GBK.
    q.query = b["query"].get<std::string>();
    if (b.contains("params")) {
        const json& ps = b["params"];
        if (!ps.is_array()) Fail(where, "\"params\" is a list of values");
        // Every parameter is passed as text, in the order of the list. Whole numbers are written
        // out as digits, and others keep their literal, so 0.10 is bound as "0.10" and not as a
        // rounded double.
        for (const json& p : ps) {
            if (p.is_string())
                q.params.push_back(p.get<std::string>());
            else if (p.is_number_integer() || p.is_number_unsigned())
                q.params.push_back(p.dump());
            else if (p.is_binary())
                q.params.push_back(LiteralOf(p));
            else
                Fail(where, "\"params\" holds text and numbers only");
        }
    }
    // "section" is let through though it is not used here: ReadReport takes it from the same
    // object.
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it.key() != "sqlite" && it.key() != "postgresql" && it.key() != "query" &&
            it.key() != "params" && it.key() != "section")
            Fail(where, "unknown member \"" + it.key() +
                            "\" (sqlite or postgresql, query, params, section)");
    return q;
}

}  // namespace

// Loads the whole report, sorts its members into a ReportData and then checks the ones that depend
// on each other. The first problem throws with the file and the member named. Files for a streamed
// body are only noted here, not opened.
ReportData ReadReport(const std::string& path) {
    std::string text = ReadWholeFile(path, kMaxJsonReportBytes);
    json j = ParseJson(text, path, 0, "not valid JSON");
    if (!j.is_object()) throw DataError(path + ": the report is a JSON object");
    ReportData r;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        std::string where = path + ": " + k;
        if (k == "header") {
            r.header = CommitsFromJson(*it, where, &path);
        } else if (k == "footer") {
            r.footer = CommitsFromJson(*it, where, &path);
        } else if (k == "last_footer") {
            r.lastFooter = CommitsFromJson(*it, where, &path);
            // Tells a member that was given from one left out: "last_footer": [] also gives an
            // empty list, but the flag is set. The flags for the first header and first footer
            // work alike.
            r.hasLastFooter = true;
        } else if (k == "body") {
            const json& b = *it;
            if (b.is_object() && (b.contains("csv") || b.contains("jsonl"))) {
                bool csv = b.contains("csv");
                const json& p = csv ? b["csv"] : b["jsonl"];
                if (!p.is_string()) Fail(where, "the stream is a file name");
                std::filesystem::path file = p.get<std::string>();
                // As with a database file, a relative path counts from the report's own folder.
                if (file.is_relative()) file = std::filesystem::path(path).parent_path() / file;
                r.streamPath = file.string();
                r.streamFormat = csv ? "csv" : "jsonl";
                if (b.contains("section")) {
                    if (!b["section"].is_string()) Fail(where, "\"section\" is a name");
                    r.streamSection =
                        ToGbk(b["section"].get<std::string>(), TextEncoding::Utf8, where);
                }
            } else if (b.is_object() && (b.contains("sqlite") || b.contains("postgresql"))) {
                r.database = DatabaseFromJson(b, path, where);
                if (b.contains("section")) {
                    if (!b["section"].is_string()) Fail(where, "\"section\" is a name");
                    r.streamSection =
                        ToGbk(b["section"].get<std::string>(), TextEncoding::Utf8, where);
                }
            } else {
                // Commits written out in the report. No path is passed, so "values_from" is
                // refused in them.
                r.body = CommitsFromJson(b, where);
            }
        } else if (k == "first_header") {
            r.firstHeader = CommitsFromJson(*it, where, &path);
            r.hasFirstHeader = true;
        } else if (k == "first_footer") {
            r.firstFooter = CommitsFromJson(*it, where, &path);
            r.hasFirstFooter = true;
        } else if (k == "group_by") {
            const json& g = *it;
            auto column = [&](const json& c) {
                if (!c.is_string() || c.get<std::string>().empty())
                    Fail(where, "\"group_by\" names a column or a list of them");
                r.groupBy.push_back(ToGbk(c.get<std::string>(), TextEncoding::Utf8, where));
            };
            // An empty list goes to the else branch, where column() refuses it because it is no
            // string. A "group_by" that is present therefore adds at least one column.
            if (g.is_array() && !g.empty())
                for (const json& c : g) column(c);
            else
                column(g);
        } else if (k == "group_header") {
            r.groupHeader = CommitsFromJson(*it, where, &path);
        } else if (k == "group_footer") {
            r.groupFooter = CommitsFromJson(*it, where, &path);
        } else if (k == "new_page") {
            if (!it->is_boolean()) Fail(where, "\"new_page\" is true or false");
            r.groupNewPage = it->get<bool>();
        } else if (k == "split") {
            // Gets a message of its own, since the word is a real option, only of the run and not
            // of the report.
            Fail(where,
                 "a split is the run's choice (kesta run --split, Job::split); the report "
                 "names its groups with \"group_by\"");
        } else if (k == "sort") {
            if (!it->is_boolean()) Fail(where, "\"sort\" is true or false");
            r.sortGroups = it->get<bool>();
        } else {
            Fail(path, "unknown member \"" + k +
                           "\" (header, first_header, body, footer, first_footer, last_footer, "
                           "group_by, group_header, group_footer, new_page, sort)");
        }
    }
    // These checks need all the members, so they wait until the loop is done.
    if (r.groupBy.empty() && (!r.groupHeader.empty() || !r.groupFooter.empty() || r.groupNewPage))
        Fail(path, "group_header, group_footer and new_page need \"group_by\"");
    if (r.groupBy.empty() && r.sortGroups)
        Fail(path, "\"sort\" sorts by \"group_by\", which is missing");
    return r;
}

namespace {

// Takes off spaces alone; tabs and line ends stay and make the number parsers refuse the text. A
// text of nothing but spaces becomes empty.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Digits with at most one point and an exponent: the decimal notation that
// from_chars reads, and nothing else it would (no "inf", no "nan").
bool IsDecimal(std::string_view t) {
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
    // "" do not. An exponent needs a digit of its own: "1e" fails. One leading sign of either kind
    // is allowed.
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == n;
}

}  // namespace

// Reads a whole decimal number, spaces around it allowed. The result is stored on success alone,
// so *out keeps its old value otherwise.
bool ParseLong(std::string_view text, long* out) {
    std::string_view t = Trimmed(text);
    // from_chars takes no '+', so it is removed first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return false;
    long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    // Refuses a number beyond a long as well as one with anything behind it, such as "12a" or
    // "1.0".
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    *out = v;
    return true;
}

// Digits and a point, up to 15 digits: the number is their integer over a
// power of ten, both exact as doubles, so one division rounds it right.
bool ParseShortDecimal(std::string_view t, double* out) {
    // Indexed by the count of decimals, which cannot pass 15 because the digits cannot. For
    // "-12.50" digits is 1250 and decimals 2, so 1250 / 100 gives 12.5 and the sign makes it
    // -12.5.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    std::int64_t digits = 0;
    // A decimals of -1 means that no point was seen yet; a second point then fails the first test
    // below and ends in false.
    int count = 0, decimals = -1;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros count too. Any number of 15 digits is below 2^53, the bound up to
            // which a double holds every whole number.
            if (++count > 15) return false;
            digits = digits * 10 + (c - '0');
            if (decimals >= 0) ++decimals;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    double v = static_cast<double>(digits) / kPowers[decimals < 0 ? 0 : decimals];
    *out = negative ? -v : v;
    return true;
}

// Tries the short form first and leaves longer numbers and exponents to from_chars, which rounds
// correctly and does not look at the locale. IsDecimal stands between them to keep out "inf" and
// "nan" and to make sure that the text is not empty when front() is called.
bool ParseDouble(std::string_view text, double* out) {
    std::string_view t = Trimmed(text);
    if (ParseShortDecimal(t, out)) return true;
    if (!IsDecimal(t)) return false;
    if (t.front() == '+') t.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

namespace {

// The common amount, digits with at most six decimals ("1234.50", "-7"),
// read at once; anything else (blanks, a sign of +, an exponent, more
// decimals, a large amount) the exact way below says.
bool PlainMicros(std::string_view t, Micros* out) {
    const char* p = t.data();
    const char* const end = p + t.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    // The cast makes characters below '0' wrap to large values, so one comparison tests both ends
    // of the range.
    auto digit = [&] { return p != end && static_cast<unsigned char>(*p - '0') < 10; };
    long long m = 0;
    const char* const whole = p;
    for (; digit(); ++p) {
        // Twelve whole digits and six decimals make at most 18 digits, which a long long holds, so
        // neither the loop nor the scaling can overflow.
        if (p - whole == 12) return false;
        m = m * 10 + (*p - '0');
    }
    if (p == whole) return false;
    long decimals = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        for (; digit(); ++p) {
            if (p - point == 6) return false;
            m = m * 10 + (*p - '0');
        }
        decimals = p - point;
        if (decimals == 0) return false;
    }
    if (p != end) return false;
    // Brings the digits to millionths, by the number of decimals read. For "1234.50" m is 123450
    // with two decimals, and times 10'000 that is 1234500000.
    static constexpr long long kScale[] = {1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
    m *= kScale[decimals];
    *out = negative ? -static_cast<Micros>(m) : static_cast<Micros>(m);
    return true;
}

}  // namespace

// Gives the amount in millionths without passing through a double, so sums stay exact. Digits past
// the sixth decimal are rounded by the seventh alone, halves away from zero because the sign is
// put back last: 0.0000005 gives 1 and -0.0000005 gives -1. On failure *out is not written.
Amount TextToMicros(std::string_view text, Micros* out) {
    if (PlainMicros(text, out)) return Amount::Ok;
    std::string_view t = Trimmed(text);
    if (!IsDecimal(t)) return Amount::NotANumber;
    bool negative = t.front() == '-';
    if (t.front() == '-' || t.front() == '+') t.remove_prefix(1);
    // Exact: the digits as they are written, the exponent moving their point,
    // rounded at the seventh decimal.
    std::size_t e = t.find_first_of("eE");
    std::string_view digits = t.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t i = e + 1;
        // IsDecimal has made sure that something follows the 'e', so t[i] exists here and after
        // the sign.
        bool down = t[i] == '-';
        if (t[i] == '-' || t[i] == '+') ++i;
        for (; i < t.size(); ++i)  // far past any digit a sum keeps
            exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
        if (down) exponent = -exponent;
    }
    // Without a point the digits end where it would stand. For "1.5e3" the point is at 1, so the
    // first digit has the power 1 - 1 + 3 = 3: the 1 counts thousands and the 5 hundreds.
    std::size_t point = digits.find('.');
    // The power of ten of the first digit.
    long long power =
        static_cast<long long>(point == std::string_view::npos ? digits.size() : point) - 1 +
        exponent;
    // Digits of whole units past those of the largest amount: out of range at
    // once, before they could pass the type.
    constexpr long long kWholeDigits = [] {
        long long n = 0;
        for (Micros rest = kMaxSumMicros / 1'000'000; rest != 0; rest /= 10) ++n;
        return n;
    }();
    Micros m = 0;
    // any says that a digit fell within the range that counts. Without it "0e1000000000" would
    // send the loop that adds zeros through about a billion turns for a zero.
    bool any = false, roundUp = false;
    for (char c : digits) {
        if (c == '.') continue;
        const long long p = power--;
        if (p >= kWholeDigits) {
            // Zeros this far to the left change nothing, so "000...01" is still read; any other
            // digit is beyond the largest amount.
            if (c != '0') return Amount::OutOfRange;
        } else if (p >= -6) {
            m = m * 10 + (c - '0');
            any = true;
        } else {
            // Only a digit at the seventh decimal can round up. If the first digit lies lower
            // still, as in 5e-8, the result is 0. The digits behind it cannot matter, so the loop
            // ends.
            roundUp = p == -7 && c >= '5';
            if (p <= -7) break;
        }
    }
    // Whole units the digits end before: 5e3 is 5 then three zeros.
    if (any)
        for (long long p = power; p >= -6; --p) m *= 10;
    if (roundUp) ++m;
    // Tested after the rounding, which may itself lift the amount past the limit.
    if (m > kMaxSumMicros) return Amount::OutOfRange;
    *out = negative ? -m : m;
    return Amount::Ok;
}

// Reads a plain amount once for both uses: the exact millionths to add up and the double to print.
// False leaves both outputs alone, and the caller has to go the longer way through TextToMicros
// and ParseDouble.
bool PlainAmount(std::string_view text, Micros* micros, double* real) {
    Micros m = 0;
    if (!PlainMicros(text, &m)) return false;
    const Micros units = m < 0 ? -m : m;
    // From 2^53 millionths on, a little over nine thousand million units, a double no longer holds
    // every whole number, and the division below could round twice.
    if (units >= (Micros{1} << 53)) return false;
    // Both exact as doubles: the one division rounds the decimal as
    // ParseDouble does (correctly), the sign kept for "-0.00" as well.
    const double d = static_cast<double>(static_cast<long long>(units)) / 1e6;
    *real = text[0] == '-' ? -d : d;
    *micros = m;
    return true;
}

// The text comes first because it is the number as the data wrote it; integer and real serve when
// there is none. Texts are tried as numbers too, so CSV cells can be summed. The other kinds, such
// as sums and capitals, hold no amount of their own and give NotANumber.
Amount ToMicros(const Value& v, Micros* out) {
    switch (v.kind) {
    case Value::Kind::Integer:
    case Value::Kind::Real: {
        if (!v.text.empty()) return TextToMicros(v.text, out);
        // A number made elsewhere, without its text: exactly as it prints.
        if (v.kind == Value::Kind::Integer) return TextToMicros(std::to_string(v.integer), out);
        // to_chars writes the shortest digits that read back as the same double, so 0.1 becomes
        // "0.1" and counts as exactly 100000 millionths, not as the longer binary fraction behind
        // it.
        char shortest[64];
        auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, v.real);
        if (ec != std::errc() || !std::isfinite(v.real)) return Amount::NotANumber;
        return TextToMicros(std::string_view(shortest, static_cast<size_t>(end - shortest)), out);
    }
    case Value::Kind::Text: return TextToMicros(v.text, out);
    default: return Amount::NotANumber;
    }
}

// Whole units and the rest are converted apart, so a large amount does not have to fit a double as
// millionths. Division cuts towards zero and both parts keep the sign: -1500000 gives -1 and
// -500000, together -1.5.
double MicrosToDouble(Micros m) {
    Micros units = m / 1'000'000, rest = m % 1'000'000;
    return static_cast<double>(units) + static_cast<double>(rest) / 1e6;
}

// Builds the key by which rows fall into groups: the text of each "group_by" column, in that
// order, each followed by a NUL. The NUL keeps "ab", "c" apart from "a", "bc". Texts are compared
// as written, so 1 and 1.0 are two groups. On false *missing names the absent column and the key
// is incomplete.
bool GroupKeyOf(const std::vector<std::string>& by, const Commit& row, std::string* key,
                std::string* missing) {
    key->clear();
    for (const std::string& column : by) {
        const Value* value = nullptr;
        for (const auto& [name, v] : row.values)
            if (name == column) {
                value = &v;
                break;
            }
        if (!value) {
            *missing = column;
            return false;
        }
        // Only a number without its text needs to be printed here; one read by this file's JSON
        // readers has it.
        if (value->kind == Value::Kind::Integer && value->text.empty()) {
            *key += std::to_string(value->integer);
        } else if (value->kind == Value::Kind::Real && value->text.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", value->real);
            *key += text;
        } else {
            *key += value->text;
        }
        *key += '\0';
    }
    return true;
}

}  // namespace kesta::runner
