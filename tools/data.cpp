// SPDX-License-Identifier: Apache-2.0
#include "data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "encoding.h"

namespace kesta::tool {

using nlohmann::json;

namespace {

// Turns report data from JSON, CSV or JSON Lines into Commit objects whose names and texts are
// GBK, and reads numbers out of cell text. ReadReport loads a whole report, but for a streamed
// body it fills in just the path, format and section; OpenStream makes the RowSource that hands
// out such rows, one per Next call. Both JSON routes meet in ValuesFromJson, so a value is written
// the same way in either. Bad input raises DataError with the place in front, while the number
// parsers at the end return false instead.
[[noreturn]] void Fail(const std::string& where, const std::string& message) {
    throw DataError(where + ": " + message);
}

// GBK input goes through unchanged and UTF-8 is converted. A character that GBK lacks stops the
// read with an error, so none is replaced without a word.
std::string ToGbk(const std::string& text, TextEncoding encoding, const std::string& where) {
    if (encoding == TextEncoding::Gbk) return text;
    std::optional<std::string> gbk = Utf8ToGbk(text);
    if (!gbk) Fail(where, "\"" + text + "\" is not UTF-8 text that GBK can hold");
    return *gbk;
}

// The JSON type picks the kind. An object must have exactly one member: {"sum": "amount"} becomes
// Kind::Sum with the text amount, and {"capitals": {"page_sum": "amount"}} becomes Kind::Capitals
// with capitalsOfPageSum set. Booleans, null, arrays and other objects fail. name serves the
// messages alone.
Value ValueFromJson(const json& j, const std::string& name, const std::string& where) {
    Value v;
    auto describe = [&] { return "the value of \"" + name + "\""; };
    if (j.is_string()) {
        v.text = ToGbk(j.get<std::string>(), TextEncoding::Utf8, where);
    } else if (j.is_number_integer() || j.is_number_unsigned()) {
        // get<long>() does not check the range, so a larger unsigned number would wrap. With a
        // 64-bit long, 9223372036854775807 passes and 9223372036854775808 is refused.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(LONG_MAX))
            Fail(where, describe() + " is too large");
        v.kind = Value::Kind::Integer;
        v.integer = j.get<long>();
        v.real = static_cast<double>(v.integer);
    } else if (j.is_number_float()) {
        v.kind = Value::Kind::Real;
        v.real = j.get<double>();
    } else if (j.is_object() && j.size() == 1 && j.contains("capitals")) {
        const json& a = j["capitals"];
        v.kind = Value::Kind::Capitals;
        if (a.is_number()) {
            v.real = a.get<double>();
        } else if (a.is_object() && a.size() == 1 &&
                   (a.contains("sum") || a.contains("page_sum"))) {
            bool page = a.contains("page_sum");
            const json& col = page ? a["page_sum"] : a["sum"];
            if (!col.is_string()) Fail(where, describe() + ": a sum names a column");
            v.text = ToGbk(col.get<std::string>(), TextEncoding::Utf8, where);
            (page ? v.capitalsOfPageSum : v.capitalsOfSum) = true;
        } else {
            Fail(where, describe() + ": \"capitals\" takes a number or {\"sum\": column}");
        }
    } else if (j.is_object() && j.size() == 1 && (j.contains("sum") || j.contains("page_sum"))) {
        bool page = j.contains("page_sum");
        const json& col = page ? j["page_sum"] : j["sum"];
        if (!col.is_string()) Fail(where, describe() + ": a sum names a column");
        v.kind = page ? Value::Kind::PageSum : Value::Kind::Sum;
        v.text = ToGbk(col.get<std::string>(), TextEncoding::Utf8, where);
    } else {
        Fail(where,
             describe() + " must be a text, a number, {\"capitals\": ...} or {\"sum\": ...}");
    }
    return v;
}

void ValuesFromJson(const json& values, Commit& c) {
    if (!values.is_object()) Fail(c.where, "\"values\" must be an object");
    // nlohmann::json keeps object members sorted by key, so values arrive in that order and not as
    // written: {"b": 1, "a": 2} gives a, then b.
    for (auto it = values.begin(); it != values.end(); ++it) {
        std::string name = ToGbk(it.key(), TextEncoding::Utf8, c.where);
        c.values.emplace_back(name, ValueFromJson(it.value(), it.key(), c.where));
    }
}

// {"section": "...", "values": {...}}
Commit CommitFromJson(const json& j, const std::string& where) {
    Commit c;
    c.where = where;
    if (!j.is_object() || !j.contains("section") || !j["section"].is_string())
        Fail(where, "a commit is {\"section\": NAME, \"values\": {...}}");
    // Without this check the data under a misspelled member such as "value" would be dropped
    // unnoticed.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "section" && it.key() != "values")
            Fail(where, "unknown member \"" + it.key() + "\" in a commit");
    c.section = ToGbk(j["section"].get<std::string>(), TextEncoding::Utf8, where);
    if (j.contains("values")) ValuesFromJson(j["values"], c);
    return c;
}

// Takes one commit or an array of them. In an array the index joins the place, so a bad second
// header entry is reported at "header[1]"; an empty array gives no commits.
std::vector<Commit> CommitsFromJson(const json& j, const std::string& where) {
    std::vector<Commit> out;
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i)
            out.push_back(CommitFromJson(j[i], where + "[" + std::to_string(i) + "]"));
    } else {
        out.push_back(CommitFromJson(j, where));
    }
    return out;
}

// A CSV reader that holds one record at a time: RFC 4180 quoting, fields
// that span lines, CR LF or LF line ends.
class CsvSource : public RowSource {
public:
    CsvSource(std::istream& in, std::unique_ptr<std::istream> owned, std::string name,
              std::string section, TextEncoding encoding)
        : in(in),
          owned(std::move(owned)),
          name(std::move(name)),
          section(std::move(section)),
          encoding(encoding) {
        std::vector<std::string> fields;
        int first = line + 1;
        // this->name is needed: the constructor's parameter hides the member and has already been
        // moved from.
        if (!ReadRecord(fields)) Fail(this->name + ":1", "no header row");
        if (!fields.empty() && fields[0].rfind("\xEF\xBB\xBF", 0) == 0) fields[0].erase(0, 3);
        for (std::string& f : fields) {
            std::string where = this->name + ":" + std::to_string(first);
            if (f.empty()) Fail(where, "the header row has an empty column name");
            // The cells of this column choose the section of their row and are not values. The
            // column still takes a place in columns, so that indexes and the field count agree
            // with the rows.
            if (f == "@section") {
                sectionColumn = static_cast<int>(columns.size());
                columns.push_back(f);
            } else {
                columns.push_back(ToGbk(f, encoding, where));
            }
        }
    }

    bool Next(Commit& row) override {
        std::vector<std::string> fields;
        int first;
        do {
            first = line + 1;
            if (!ReadRecord(fields)) return false;
        } while (fields.size() == 1 && fields[0].empty());  // blank lines
        row.where = name + ":" + std::to_string(first);
        if (fields.size() != columns.size())
            Fail(row.where, "the row has " + std::to_string(fields.size()) +
                                " fields, the header " + std::to_string(columns.size()));
        row.section = section;
        row.values.clear();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (static_cast<int>(i) == sectionColumn) {
                if (!fields[i].empty()) row.section = ToGbk(fields[i], encoding, row.where);
                continue;
            }
            Value v;
            v.text = ToGbk(fields[i], encoding, row.where);
            v.numberIsText = true;
            row.values.emplace_back(columns[i], std::move(v));
        }
        return true;
    }

private:
    // Reads one record byte by byte, and returns false when the input ends before its first byte.
    // line counts the finished lines, those inside quotes too, so line + 1 is where the next
    // record starts. An empty line gives one empty field, which Next skips.
    bool ReadRecord(std::vector<std::string>& fields) {
        fields.assign(1, std::string());
        int c = in.get();
        if (c == EOF) return false;
        bool quoted = false, wasQuoted = false;
        for (;; c = in.get()) {
            if (c == EOF) {
                if (quoted)
                    Fail(name + ":" + std::to_string(line + 1), "a quoted field is not closed");
                ++line;
                return true;
            }
            char ch = static_cast<char>(c);
            if (quoted) {
                if (ch == '"') {
                    if (in.peek() == '"') {
                        in.get();
                        fields.back().push_back('"');
                    } else {
                        quoted = false;
                    }
                } else {
                    if (ch == '\n') ++line;
                    fields.back().push_back(ch);
                }
                continue;
            }
            if (ch == '"' && fields.back().empty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (ch == ',') {
                fields.emplace_back();
                wasQuoted = false;
            } else if (ch == '\n' || (ch == '\r' && in.peek() == '\n')) {
                // The LF of a CR LF pair must go with its CR, or the next record would start with
                // an empty line. A CR without LF stays in the field.
                if (ch == '\r') in.get();
                ++line;
                return true;
            } else {
                fields.back().push_back(ch);
            }
        }
    }

    std::istream& in;
    // Keeps alive the file stream that in refers to; null for standard input. Moving the pointer
    // does not move the stream itself, so the reference stays valid.
    std::unique_ptr<std::istream> owned;
    std::string name, section;
    TextEncoding encoding;
    std::vector<std::string> columns;
    int sectionColumn = -1;
    int line = 0;
};

// Rows come in two shapes. {"section": "Detail", "values": {"a": 1}} is a full commit that names
// its own section; {"a": 1} is a bare set of values for the section given to the constructor.
class JsonLinesSource : public RowSource {
public:
    JsonLinesSource(std::istream& in, std::unique_ptr<std::istream> owned, std::string name,
                    std::string section)
        : in(in), owned(std::move(owned)), name(std::move(name)), section(std::move(section)) {}

    bool Next(Commit& row) override {
        std::string text;
        for (;;) {
            if (!std::getline(in, text)) return false;
            ++line;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (text.find_first_not_of(" \t") != std::string::npos) break;
        }
        std::string where = name + ":" + std::to_string(line);
        // With exceptions turned off, bad input gives a discarded value, which can then be
        // reported as a DataError with its line.
        json j = json::parse(text, nullptr, false);
        if (j.is_discarded()) Fail(where, "not a JSON value");
        if (!j.is_object()) Fail(where, "a row is a JSON object");
        if (j.contains("values") && j["values"].is_object()) {
            row = CommitFromJson(j, where);
        } else {
            // ValuesFromJson appends, so whatever the caller's row still holds must go first.
            row = Commit{};
            row.where = where;
            row.section = section;
            ValuesFromJson(j, row);
        }
        return true;
    }

private:
    std::istream& in;
    std::unique_ptr<std::istream> owned;
    std::string name, section;
    int line = 0;
};

std::string LowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

std::unique_ptr<RowSource> OpenStream(const std::string& path, const std::string& format,
                                      const std::string& section, TextEncoding encoding) {
    // A given format wins over the file name. "-" has no extension, so standard input needs one.
    // DATA.CSV counts as .csv, but a given format is compared as it stands, in lower case.
    std::string kind = format.empty() ? LowerExtension(path) : "." + format;
    if (kind != ".csv" && kind != ".jsonl" && kind != ".ndjson")
        throw DataError(path +
                        ": a body stream is .csv or .jsonl (or say which with --body-format)");
    std::unique_ptr<std::istream> owned;
    std::istream* in = &std::cin;
    std::string name = path == "-" ? "<stdin>" : path;
    if (path != "-") {
        auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!*file) throw DataError(path + ": cannot open: " + std::strerror(errno));
        in = file.get();
        owned = std::move(file);
    }
    if (kind == ".csv")
        return std::make_unique<CsvSource>(*in, std::move(owned), name, section, encoding);
    if (encoding == TextEncoding::Gbk) throw DataError(name + ": JSON Lines are UTF-8");
    return std::make_unique<JsonLinesSource>(*in, std::move(owned), name, section);
}

// The body is either inline commits or the name of a stream. That stream is not opened here, so a
// missing CSV file shows up later, in OpenStream.
ReportData ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError(path + ": cannot open: " + std::strerror(errno));
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) throw DataError(path + ": not valid JSON");
    if (!j.is_object()) throw DataError(path + ": the report is a JSON object");
    ReportData r;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        std::string where = path + ": " + k;
        if (k == "header") {
            r.header = CommitsFromJson(*it, where);
        } else if (k == "footer") {
            r.footer = CommitsFromJson(*it, where);
        } else if (k == "last_footer") {
            r.lastFooter = CommitsFromJson(*it, where);
            // Tells an empty last_footer from an absent one, since both leave the list empty.
            r.hasLastFooter = true;
        } else if (k == "body") {
            const json& b = *it;
            if (b.is_object() && (b.contains("csv") || b.contains("jsonl"))) {
                bool csv = b.contains("csv");
                const json& p = csv ? b["csv"] : b["jsonl"];
                if (!p.is_string()) Fail(where, "the stream is a file name");
                std::filesystem::path file = p.get<std::string>();
                // For reports/may.json, "rows.csv" becomes reports/rows.csv.
                if (file.is_relative()) file = std::filesystem::path(path).parent_path() / file;
                r.streamPath = file.string();
                r.streamFormat = csv ? "csv" : "jsonl";
                if (b.contains("section")) {
                    if (!b["section"].is_string()) Fail(where, "\"section\" is a name");
                    r.streamSection =
                        ToGbk(b["section"].get<std::string>(), TextEncoding::Utf8, where);
                }
            } else {
                r.body = CommitsFromJson(b, where);
            }
        } else {
            Fail(path, "unknown member \"" + k + "\" (header, body, footer, last_footer)");
        }
    }
    return r;
}

// The whole text must be one decimal integer, with spaces allowed around it: " 42 " gives 42,
// while "42x", "4.2" and "" give false. *out is written on success only.
bool ParseLong(const std::string& text, long* out) {
    const char* s = text.c_str();
    while (*s == ' ') ++s;
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    while (*end == ' ') ++end;
    // strtol reports overflow through errno alone, hence the reset before the call. Without
    // digits, end stays at the start of the text, so *end is not zero.
    if (errno == ERANGE || *end) return false;
    *out = v;
    return true;
}

bool ParseDouble(const std::string& text, double* out) {
    const char* s = text.c_str();
    while (*s == ' ') ++s;
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    while (*end == ' ') ++end;
    // strtod also accepts "inf" and "nan"; isfinite turns them away.
    if (errno == ERANGE || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Capitals and the two sums hold no amount of their own and give false. numberIsText is not
// consulted, so a JSON string "12.5" converts too.
bool ToMicros(const Value& v, std::int64_t* out) {
    double d = 0;
    switch (v.kind) {
    case Value::Kind::Integer: d = static_cast<double>(v.integer); break;
    case Value::Kind::Real: d = v.real; break;
    case Value::Kind::Text:
        if (!ParseDouble(v.text, &d)) return false;
        break;
    default: return false;
    }
    // 9e12 times a million is 9e18, just under the int64_t limit of about 9.22e18. Rounding then
    // removes the small error of binary fractions: 12.34 gives 12340000.
    if (std::fabs(d) > 9e12) return false;
    *out = std::llround(d * 1e6);
    return true;
}

}  // namespace kesta::tool
