// SPDX-License-Identifier: Apache-2.0
#include "report/section_cache.h"

#include <cstring>

#include "format_file/format_file.h"
#include "format_file/template_grammar.h"

namespace kesta {

namespace {

// Compiles a section's template lines on the first lookup and serves later lookups from the cache.
// A lookup tries the most recently used entry, then the map, and only then reads the format file,
// splitting each line at its placeholders and letting the caller's callback prepare each one. Two
// helpers keep a report's first error beside the cache and restore it to the thread.
CompiledSection Compile(FormatFile& file, const char* section, PreparePlaceholder prepare) {
    CompiledSection compiled;
    compiled.lines = file.GetLines(section);
    if (file.ErrorFlag()) {
        compiled.missing = true;
        return compiled;
    }
    // The lines' numbers in the file, for the messages of a commit.
    int at = -1;
    file.Text().GetLines(section, &at);
    const std::vector<TextLine>& lines = file.Text().lines();
    auto number = [&](long long index) {
        return index >= 0 && index < static_cast<long long>(lines.size())
                   ? lines[static_cast<size_t>(index)].number
                   : 0;
    };
    compiled.linesAt = number(at);
    std::vector<char> line(kLineBufferSize);
    for (int d = 1; d <= compiled.lines; ++d) {
        if (file.GetNthLine(section, line.data(), d, kLineBufferSize) != 0) break;
        compiled.body.push_back(ParseTemplateLine(line.data()));
        compiled.body.back().number = at >= 0 ? number(0LL + at + d) : 0;
        if (prepare)
            for (Placeholder& p : compiled.body.back().placeholders) prepare(file, section, p);
    }
    return compiled;
}

}  // namespace

// For "No @(id)" the placeholder gets at 3, close 7 and the name "id".
TemplateLine ParseTemplateLine(const char* line) {
    TemplateLine parsed;
    parsed.text = line;
    for (TemplatePlaceholder& found : Placeholders(parsed.text)) {
        Placeholder p;
        p.at = found.column;
        p.close = found.close;
        p.name = std::move(found.name);
        parsed.placeholders.push_back(std::move(p));
    }
    return parsed;
}

const CompiledSection& SectionCache::Get(FormatFile& file, const char* section,
                                         std::unique_ptr<CompiledSection>& overflow,
                                         PreparePlaceholder prepare) {
    const Entry* recent = last.load(std::memory_order_relaxed);
    if (recent && std::strcmp(recent->first.c_str(), section) == 0) return *recent->second;
    auto found = sections.find(std::string_view(section));
    if (found != sections.end()) {
        last.store(&*found, std::memory_order_relaxed);
        return *found->second;
    }
    // A section without a LINES key is cached too, marked missing, and counts toward the limit.
    auto compiled = std::make_unique<CompiledSection>(Compile(file, section, prepare));
    if (sections.size() >= kMaxCachedSections) {
        // The caller's pointer owns this result, so the returned reference dies when overflow is
        // reset or refilled. last is left alone because it may only point into the map.
        overflow = std::move(compiled);
        return *overflow;
    }
    auto made = sections.emplace(section, std::move(compiled)).first;
    last.store(&*made, std::memory_order_relaxed);
    return *made->second;
}

}  // namespace kesta

namespace kesta {

void KeepFailure(SectionCache* cache) {
    const ThreadState* t = ThisThread();
    if (cache != nullptr && t != nullptr && cache->failure.code == ErrorCode::None)
        cache->failure = t->error;
}

int RepeatFailure(const SectionCache* cache) {
    ThreadState* t = ThisThread();
    // With no failure kept, the thread's current error stays untouched.
    if (cache != nullptr && t != nullptr && cache->failure.code != ErrorCode::None)
        t->error = cache->failure;
    return 0;
}

}  // namespace kesta
