// SPDX-License-Identifier: Apache-2.0
#include "format_file/template_grammar.h"

#include <cstring>

#include "format_file/limits.h"

namespace kesta {

// Counts the "@(" pairs first, which limits how many placeholders are taken, then finds each one's
// '@', '(' and ')' in turn. "ab@(X)c" gives the name X with the positions 2 and 5, those of the
// '@' and the ')'.
std::vector<TemplatePlaceholder> Placeholders(std::string_view line) {
    std::vector<TemplatePlaceholder> out;
    int n = 0;
    for (size_t p = line.find("@("); p != std::string_view::npos; p = line.find("@(", p + 2)) ++n;
    size_t scan = 0;
    for (int i = 0; i < n; ++i) {
        size_t at = line.find('@', scan);
        // A failed search hands npos on to the next, so the one test below covers all three; a
        // placeholder that is not closed ends the list.
        size_t open = at == std::string_view::npos ? at : line.find('(', at);
        size_t close = open == std::string_view::npos ? open : line.find(')', open + 1);
        if (close == std::string_view::npos) break;
        out.push_back({std::string(line.substr(open + 1, close - open - 1)), static_cast<int>(at),
                       static_cast<int>(close)});
        scan = close + 1;
    }
    return out;
}

namespace {

// Built-in names are ASCII; only ASCII letters fold, GBK bytes stay as they
// are, whatever the client's locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

// The built-in names are tried whole, then the first character decides; what fits neither, an
// empty name included, is a Value.
TemplateKind KindOf(std::string_view name) {
    if (EqualsIgnoringCase(name, "PageNumber")) return TemplateKind::PageNumber;
    if (EqualsIgnoringCase(name, "PrintDate")) return TemplateKind::Date;
    if (EqualsIgnoringCase(name, "PrintTime")) return TemplateKind::Time;
    // strchr also finds the string's terminator, so without the '\0' test a name starting with a
    // zero byte would pass as a rule.
    if (!name.empty() && name[0] != '\0' && std::strchr("-=|", name[0])) return TemplateKind::Rule;
    if (!name.empty() && name[0] == '^') return TemplateKind::FontText;
    return TemplateKind::Value;
}

// The result is a view into text and must not outlive it. "{}" gives an empty name, not nullopt.
std::optional<std::string_view> BoundTextName(std::string_view text) {
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        return text.substr(1, text.size() - 2);
    return std::nullopt;
}

// The name a caller must supply for this placeholder, if it needs one: "total" gives total, and so
// does "^F,{total},12" through its braces. Rules, built-in names and font texts without braces
// give nullopt.
std::optional<std::string> ValueName(std::string_view name) {
    switch (KindOf(name)) {
    case TemplateKind::Value: return std::string(name);
    case TemplateKind::FontText: {
        // Field 1, cut to 49 bytes as the engine's item text is.
        size_t comma = name.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        size_t end = name.find(',', comma + 1);
        std::string text(
            name.substr(comma + 1, end == std::string_view::npos ? end : end - comma - 1));
        // The cut comes before the braces are looked for, so a longer field loses its closing
        // brace and names no value.
        if (text.size() > kMaxFontText) text.resize(kMaxFontText);
        if (std::optional<std::string_view> inner = BoundTextName(text)) return std::string(*inner);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// Lists each name once, in order of first appearance, with what GetValue returns for it. When a
// line cannot be read, the names found before it stay in the result.
SectionValues ValuesOfSection(const FormatText& file, const std::string& section) {
    SectionValues result;
    std::optional<int> lines = file.GetLines(section);
    result.committable = lines.has_value();
    for (int n = 1; lines && n <= *lines; ++n) {
        std::optional<std::string> text = file.GetNthLine(section, n);
        if (!text) {
            result.committable = false;  // the commit would fail at this line
            break;
        }
        for (const TemplatePlaceholder& p : Placeholders(*text)) {
            std::optional<std::string> v = ValueName(p.name);
            if (!v) continue;
            bool known = false;
            for (const auto& value : result.values) known = known || value.first == *v;
            if (!known) result.values.emplace_back(*v, file.GetValue(section, *v));
        }
    }
    return result;
}

}  // namespace kesta
