// SPDX-License-Identifier: Apache-2.0
#include "capi/hook_report.h"

#include <KESTA.h>
#include <kesta_error.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "format_file/format_grammar.h"
#include "format_file/format_text.h"
#include "format_file/limits.h"
#include "format_file/template_grammar.h"
#include "kesta.h"
#include "report/decimal_value.h"
#include "runner/encoding.h"
#include "runner/format_load.h"
#include "runner/job.h"
#include "runner/output.h"

namespace kesta::capi {

namespace {

using runner::GbkToUtf8;

// Past any amount, and far within a line.
constexpr std::size_t kMaxDecimalDigits = 100;

// A sign, digits, a point and digits, at least one digit: what the engine's
// exact path reads.
bool IsDecimal(const std::string& text) {
    std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    std::size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (text[at] >= '0' && text[at] <= '9')
            ++digits;
        else if (text[at] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0 && digits <= kMaxDecimalDigits;
}

// The bindings of one section, from kesta_begin to kesta_commit; a commit
// keeps its own while the hooks of a page break inside it bind theirs.
struct Frame {
    std::string section;  // GBK
    struct Value {
        std::string name;  // GBK
        Bound bound;       // its text GBK
    };
    std::deque<Value> values;
};

// What a section's placeholders need: the value names and their formats,
// found once a section.
struct Need {
    std::string name;  // GBK
    Lookup format;
};
struct SectionInfo {
    bool committable = false;
    std::vector<Need> needs;
};

class Report final : public FormatPrn, public HookReport {
public:
    Report(const FormatText& text, const char* path, const KestaOutput& out, const HookCalls& calls)
        : FormatPrn(path, out), text(text), path(path), calls(calls) {
        SetTextEncoding("GBK");  // the boundary converted the client's UTF-8 already
    }

    int Begin(const char* section) override;
    int Bind(const char* name, Bound value) override;
    int Commit() override;
    const HookResult& Failure() const override { return result; }

    HookResult result;
    bool failed = false;

protected:
    int PrintHeader(int page) override {
        result.pages = page;
        if (calls.progress) calls.progress(page);
        return Hook(calls.header(page));
    }
    int PrintDetail() override { return Hook(calls.detail()); }
    int PrintFooter(int page, int last) override { return Hook(calls.footer(page, last)); }

private:
    int Hook(int r) {
        if (Cancelled() || failed) return 0;
        if (r == 0) Fail(KESTA_STOPPED, "a hook of the client returned 0");
        return r;
    }
    bool Cancelled() {
        if (!calls.cancel || !calls.cancel->load(std::memory_order_relaxed)) return false;
        if (!failed) Fail(KESTA_CANCELLED, "the run was cancelled");
        return true;
    }
    int Fail(int code, std::string message, const std::string& section = {},
             const std::string& placeholder = {}) {
        if (failed) return result.code;
        failed = true;
        result.code = code;
        result.message = std::move(message);
        result.file = path;
        result.section = GbkToUtf8(section);
        result.placeholder = GbkToUtf8(placeholder);
        return code;
    }
    const SectionInfo& Info(const std::string& section);

    const FormatText& text;
    std::string path;
    const HookCalls& calls;
    std::map<std::string, SectionInfo> sections;
    std::unique_ptr<Frame> pending;
};

const SectionInfo& Report::Info(const std::string& name) {
    auto it = sections.find(name);
    if (it != sections.end()) return it->second;
    SectionInfo info;
    SectionValues values = ValuesOfSection(text, name);
    info.committable = values.committable;
    for (auto& [value, format] : values.values) info.needs.push_back({value, std::move(format)});
    return sections.emplace(name, std::move(info)).first->second;
}

int Report::Begin(const char* section) {
    if (failed) return result.code;
    if (Cancelled()) return result.code;
    std::optional<std::string> gbk = section ? runner::Utf8ToGbk(section) : std::nullopt;
    if (!gbk)
        return Fail(KESTA_ARGUMENT, "the section name is null or not UTF-8 text GBK can hold");
    if (gbk->size() > kMaxSectionName)
        return Fail(KESTA_SECTION,
                    "the section name \"" + std::string(section) + "\" is longer than " +
                        std::to_string(kMaxSectionName) + " bytes",
                    *gbk);
    if (!Info(*gbk).committable)
        return Fail(KESTA_SECTION,
                    path + ": no section [" + section + "] with LINES and its template lines",
                    *gbk);
    pending = std::make_unique<Frame>();
    pending->section = std::move(*gbk);
    return KESTA_OK;
}

int Report::Bind(const char* name, Bound value) {
    if (failed) return result.code;
    if (!pending) return Fail(KESTA_MISUSE, "a value is bound after kesta_begin only");
    std::optional<std::string> gbk = name ? runner::Utf8ToGbk(name) : std::nullopt;
    if (!gbk)
        return Fail(KESTA_ARGUMENT, "a value name is null or not UTF-8 text GBK can hold",
                    pending->section);
    if (gbk->size() > kMaxValueName)
        return Fail(KESTA_ARGUMENT,
                    "the value name \"" + std::string(name) + "\" is longer than " +
                        std::to_string(kMaxValueName) + " bytes",
                    pending->section, *gbk);
    if (pending->values.size() >= kMaxBoundValues)
        return Fail(KESTA_ARGUMENT,
                    "more than " + std::to_string(kMaxBoundValues) + " values in one commit",
                    pending->section);
    if (value.type == 's') {
        std::optional<std::string> t = value.valid ? runner::Utf8ToGbk(value.s) : std::nullopt;
        if (!t)
            return Fail(
                KESTA_ARGUMENT,
                "the value of \"" + std::string(name) + "\" is null or not UTF-8 text GBK can hold",
                pending->section, *gbk);
        value.s = std::move(*t);
    }
    if (value.type == 'n' && (!value.valid || !IsDecimal(value.s)))
        return Fail(KESTA_ARGUMENT,
                    "the value of \"" + std::string(name) + "\" is " +
                        (value.valid ? "\"" + value.s.substr(0, 64) + "\", " : "null, ") +
                        "not a decimal number (a sign, digits, a point and digits) of at most " +
                        std::to_string(kMaxDecimalDigits) + " digits",
                    pending->section, *gbk);
    pending->values.push_back({std::move(*gbk), std::move(value)});
    return KESTA_OK;
}

int Report::Commit() {
    if (failed) return result.code;
    if (Cancelled()) return result.code;
    if (!pending) return Fail(KESTA_MISUSE, "kesta_commit without kesta_begin");
    std::unique_ptr<Frame> frame = std::move(pending);
    const std::string& s = frame->section;
    const std::string shown = GbkToUtf8(s);
    // What the engine would end the process for, in the order it looks.
    for (const Need& need : Info(s).needs) {
        const std::string name = GbkToUtf8(need.name);
        const Frame::Value* bound = nullptr;
        for (const Frame::Value& v : frame->values)
            if (v.name == need.name) {
                bound = &v;
                break;
            }
        if (need.name.size() > kMaxValueName)
            return Fail(KESTA_PLACEHOLDER,
                        "section [" + shown + "] shows a value \"" + name + "\" longer than " +
                            std::to_string(kMaxValueName) + " bytes, which no binding can match",
                        s, need.name);
        if (!bound)
            return Fail(KESTA_PLACEHOLDER,
                        "section [" + shown + "] needs a value for \"" + name + "\"", s, need.name);
        if (!need.format.found)
            return Fail(KESTA_PLACEHOLDER,
                        "section [" + shown + "] has no format key " + name + "=", s, need.name);
        SafeFormat safe;
        const char type = bound->bound.type == 'n' ? 'd' : bound->bound.type;
        if (!MakeSafeFormat(need.format.value, type, &safe)) {
            const char* what = bound->bound.type == 's'   ? "a text"
                               : bound->bound.type == 'd' ? "a double"
                               : bound->bound.type == 'n' ? "a decimal number"
                                                          : "an integer";
            return Fail(KESTA_PLACEHOLDER,
                        "the format " + GbkToUtf8(need.format.value) + " of \"" + name + "\" in [" +
                            shown + "] cannot show " + what,
                        s, need.name);
        }
    }
    KST_Begin(s.c_str());
    for (const Frame::Value& v : frame->values) {
        const char* n = v.name.c_str();
        switch (v.bound.type) {
        case 'i': KST_Int(n) = v.bound.i; break;
        case 'l': KST_Long(n) = v.bound.l; break;
        case 'd': KST_Double(n) = v.bound.d; break;
        case 'n': BindDecimal(*this, n) = v.bound.s.c_str(); break;
        default: KST_String(n) = v.bound.s.c_str(); break;
        }
    }
    if (KST_Commit()) return KESTA_OK;
    if (failed) return result.code;  // a hook of a page break inside it
    failed = true;
    result.code = static_cast<int>(kesta::LastError());
    if (result.code == 0) result.code = KESTA_OUTPUT;
    result.fromLibrary = true;
    return result.code;
}

}  // namespace

HookResult RunHookReport(const std::string& format, int output, const std::string& target,
                         const HookCalls& calls, HookReport** running) {
    HookResult fail;
    FormatText text;
    if (text.Load(format.c_str()) != LoadStatus::Loaded) {
        fail.code = KESTA_FORMAT_FILE;
        fail.file = format;
        if (text.status() == LoadStatus::NotGbk) fail.line = text.errorLine();
        fail.message = format + (fail.line ? ":" + std::to_string(fail.line) : "") + ": " +
                       runner::LoadProblem(text);
        return fail;
    }
    using O = runner::Output;
    KestaOutput out{KestaOutput::File, target.c_str(), 0, 0};
    std::string printer = target;
    switch (static_cast<O>(output)) {
    case O::File: break;
    case O::Append: out.append = 1; break;
    case O::Printer: out.mode = KestaOutput::Direct; break;
    case O::Print: out.mode = KestaOutput::Spool; break;
    case O::Preview:
        out.mode = KestaOutput::Spool;
        out.preview = 1;
        break;
    case O::Pdf:
    case O::Png:
        out.mode = KestaOutput::Spool;
        printer = (static_cast<O>(output) == O::Pdf ? "pdf:" : "png:") + target;
        break;
    default:
        fail.code = KESTA_ARGUMENT;
        fail.message = "no such output";
        return fail;
    }
    if (printer.size() > static_cast<size_t>(kMaxPrinterName)) {
        fail.code = KESTA_ARGUMENT;
        fail.message = "the printer name is longer than " + std::to_string(kMaxPrinterName) +
                       " bytes: " + printer;
        return fail;
    }
    if (out.mode != KestaOutput::File) out.target = printer.empty() ? nullptr : printer.c_str();
    // Made in its place once whole, an output that is the format file would
    // replace it: refused, as the runner refuses it.
    std::string written;
    runner::OutputPath kind = out.mode == KestaOutput::File
                                  ? (written = target, runner::OutputPath::File)
                                  : runner::FileOfPrinterName(printer, &written);
    if (std::string clash = runner::SameFileAsInput(kind, written, {{"the format file", format}});
        !clash.empty()) {
        fail.code = KESTA_OUTPUT_IS_INPUT;
        fail.message = clash;
        fail.file = format;
        return fail;
    }
    kesta::ClearLastError();
    Report report(text, format.c_str(), out, calls);
    // job options
    if (calls.setup && !calls.setup(report)) {
        fail.code = static_cast<int>(kesta::LastError());
        if (fail.code == 0) fail.code = KESTA_ARGUMENT;
        fail.message = kesta::LastErrorString();
        return fail;
    }
    *running = &report;
    int ok = report.Run();
    *running = nullptr;
    HookResult r = report.result;
    if (ok) return HookResult{0, {}, {}, {}, {}, 0, false, r.pages};
    if (!report.failed) {
        r.code = static_cast<int>(kesta::LastError());
        if (r.code == 0) r.code = KESTA_OUTPUT;
        r.fromLibrary = true;
        r.message = "the report was not output";
    }
    return r;
}

}  // namespace kesta::capi
