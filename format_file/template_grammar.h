// SPDX-License-Identifier: Apache-2.0
// The placeholders of a format file's template lines, as the command reads
// them to bind a data file's values and to check a file before it runs.
#ifndef KESTA_FORMAT_FILE_TEMPLATE_GRAMMAR_H
#define KESTA_FORMAT_FILE_TEMPLATE_GRAMMAR_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_file/format_text.h"

namespace kesta {

// One placeholder of a template line, in the order the engine replaces them:
// as many as "@(" occurs, each the first '@' from where the one before ended,
// the first '(' from it, the first ')' behind that; an unclosed one ends them.
struct TemplatePlaceholder {
    std::string name;  // the text between the parentheses
    int column;        // byte index of its '@' in the template line
    int close;         // byte index of its ')'
};
std::vector<TemplatePlaceholder> Placeholders(std::string_view templateLine);

enum class TemplateKind { PageNumber, Date, Time, Rule, FontText, Value };
TemplateKind KindOf(std::string_view name);
// The name in a font text's text field "{name}", whose text is then the
// bound value of name; nullopt for a text of its own.
std::optional<std::string_view> BoundTextName(std::string_view text);
// The bound value a placeholder needs, if any: its own name, or the braced
// name of a font text such as ^,{Total},...
std::optional<std::string> ValueName(std::string_view name);

// What committing a section of a file takes: whether the engine can commit
// it at all (it has LINES and each of its template lines), and the bound
// values its template lines name, once each in the order they first occur,
// with the section's format key of each.
struct SectionValues {
    bool committable = false;
    std::vector<std::pair<std::string, Lookup>> values;  // names in GBK
};
SectionValues ValuesOfSection(const FormatText& file, const std::string& section);

}  // namespace kesta

#endif
