// SPDX-License-Identifier: Apache-2.0
#include "report/section_cache.h"

#include <cstring>

#include "format_file/format_file.h"

namespace kesta {

namespace {

int CountPlaceholders(const char* line) {
    int n = 0;
    for (const char* p = std::strstr(line, "@("); p; p = std::strstr(p + 2, "@(")) ++n;
    return n;
}

CompiledSection Compile(FormatFile& file, const char* section, PreparePlaceholder prepare) {
    CompiledSection compiled;
    compiled.lines = file.GetLines(section);
    if (file.ErrorFlag()) {
        compiled.missing = true;
        return compiled;
    }
    std::vector<char> line(kLineBufferSize);
    for (int d = 1; d <= compiled.lines; ++d) {
        if (file.GetNthLine(section, line.data(), d, kLineBufferSize) != 0) break;
        compiled.body.push_back(ParseTemplateLine(line.data()));
        if (prepare)
            for (Placeholder& p : compiled.body.back().placeholders) prepare(file, section, p);
    }
    return compiled;
}

}  // namespace

// As many placeholders as "@(" occurs, each searched from the end of the one
// before; an unclosed one ends the search.
TemplateLine ParseTemplateLine(const char* line) {
    TemplateLine parsed;
    parsed.text = line;
    const char* text = parsed.text.c_str();
    int n = CountPlaceholders(text);
    const char* from = text;
    for (int i = 0; i < n; ++i) {
        const char* at = std::strchr(from, '@');
        const char* open = at ? std::strchr(at, '(') : nullptr;
        const char* close = open ? std::strchr(open + 1, ')') : nullptr;
        if (!close) break;
        Placeholder p;
        p.at = static_cast<int>(at - text);
        p.close = static_cast<int>(close - text);
        p.name.assign(open + 1, close);
        parsed.placeholders.push_back(std::move(p));
        from = close + 1;
    }
    return parsed;
}

const CompiledSection& SectionCache::Get(FormatFile& file, const char* section,
                                         std::unique_ptr<CompiledSection>& overflow,
                                         PreparePlaceholder prepare) {
    auto found = sections.find(std::string_view(section));
    if (found != sections.end()) return *found->second;
    auto compiled = std::make_unique<CompiledSection>(Compile(file, section, prepare));
    if (sections.size() >= kMaxCachedSections) {
        overflow = std::move(compiled);
        return *overflow;
    }
    return *sections.emplace(section, std::move(compiled)).first->second;
}

}  // namespace kesta
