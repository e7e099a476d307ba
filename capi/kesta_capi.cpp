// SPDX-License-Identifier: Apache-2.0
// The C interface: a job is the runner's Job (data-driven) or a FormatPrn of
// the C client's hooks (hook-driven).  No exception crosses the boundary.
#include "kesta.h"

#include <KESTA.h>
#include <kesta_error.h>
#include <kesta_hooks.h>
#include <kesta_money.h>
#include <kesta_printers.h>
#include <kesta_version.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/hook_report.h"
#include "format_file/limits.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"
#include "runner/encoding.h"
#include "runner/job.h"
#include "runner/job_options.h"

using kesta::runner::Commit;
using kesta::runner::Value;

namespace {

// What the library would ask or show is the job's error, never a box.
class QuietPrompter : public kesta::Prompter {
public:
    kesta::Answer Ask(const kesta::Message& m) override {
        switch (m.buttons) {
        case kesta::Buttons::Ok: return kesta::Answer::Ok;
        case kesta::Buttons::YesNo: return kesta::Answer::No;
        case kesta::Buttons::RetryCancel: return kesta::Answer::Cancel;
        }
        return kesta::Answer::Cancel;
    }
};

// A file of the job's own that holds bytes the client handed over, for the
// runner and the library, which read files by path.
struct OwnFile {
    std::string path;
    ~OwnFile() { Remove(); }
    void Remove() {
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
    bool Write(const char* bytes, size_t size, const char* suffix) {
        Remove();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kesta-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
        if (fd < 0) return false;
        path = name.data();
        for (size_t at = 0; at < size;) {
            ssize_t n = ::write(fd, bytes + at, size - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                Remove();
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return ::close(fd) == 0;
    }
};

}  // namespace

struct kesta_job;

namespace {

// The rows a kesta_row_fn hands over, one at a time.
class CallbackRows : public kesta::runner::RowSource {
public:
    CallbackRows(kesta_job* job, kesta_row_fn next, void* context)
        : job(job), next(next), context(context) {}
    bool Next(Commit& row) override;
    Commit* filling = nullptr;  // the row kesta_row_*() set, during next
    std::string problem;        // why a kesta_row_*() call refused
    // kesta_row_packed's rows, read before the callback is called again;
    // packed counts those its call added.
    std::deque<Commit> queued;
    std::size_t packed = 0;
    // The names of the last row, UTF-8 and GBK, by their place in it: a
    // row's names are the last row's, converted once.
    std::vector<std::pair<std::string, std::string>> names;
    // name's GBK (nullptr if it does not convert), as the column-th of a row.
    const std::string* Name(std::size_t column, std::string_view name) {
        if (column < names.size() && names[column].first == name) return &names[column].second;
        std::string gbk;
        if (!kesta::runner::AppendUtf8AsGbk(name.data(), name.size(), gbk)) return nullptr;
        if (column >= names.size()) names.resize(column + 1);
        names[column] = {std::string(name), std::move(gbk)};
        return &names[column].second;
    }
    bool touched = false;  // the callback set a value or section of its own row
    // The values of filling set so far.  The slots past them are the last
    // row's, kept while the callback runs so that a value converts into the
    // room its column had, and cut off when it returns.
    std::size_t used = 0;
    std::string sectionUtf8, sectionGbk;  // kesta_row_section's last name, converted
    // The next slot of filling, its text empty and its room kept.
    std::pair<std::string, Value>& Slot() {
        std::vector<std::pair<std::string, Value>>& values = filling->values;
        if (used == values.size()) values.emplace_back();
        std::pair<std::string, Value>& slot = values[used];
        std::string text = std::move(slot.second.text);
        text.clear();
        slot.second = Value{};
        slot.second.text = std::move(text);
        return slot;
    }
    std::string Where() { return "rows:" + std::to_string(++count); }
    // Where() into where, in the room it has.
    void WhereInto(std::string& where) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, ++count);
        where.assign("rows:").append(digits, static_cast<std::size_t>(end - digits));
    }
    bool sectioned = false;  // the callback named its row's section

private:
    kesta_job* job;
    kesta_row_fn next;
    void* context;
    long count = 0;
};

}  // namespace

struct kesta_job {
    std::string format;
    OwnFile formatCopy, dataCopy;
    kesta::runner::Job job;
    kesta_row_fn rows = nullptr;
    void* rowsContext = nullptr;
    CallbackRows* source = nullptr;  // during a run
    kesta_page_fn header = nullptr;
    kesta_detail_fn detail = nullptr;
    kesta_footer_fn footer = nullptr;
    void* hookContext = nullptr;
    kesta::capi::HookReport* report = nullptr;  // during a hook-driven run
    kesta_progress_fn progress = nullptr;
    void* progressContext = nullptr;
    std::atomic<bool> cancel{false};
    bool running = false;
    int pages = 0;

    int code = KESTA_OK;
    std::string message, file, section, placeholder;
    int line = 0;

    int Ok() {
        code = KESTA_OK;
        message.clear();
        file.clear();
        section.clear();
        placeholder.clear();
        line = 0;
        return KESTA_OK;
    }
    int Fail(int c, std::string text) {
        Ok();
        code = c;
        message = std::move(text);
        return c;
    }
    // "path:12", "path:12:5" (a JSON report's line and column) or "path"
    // into file and line.
    void Where(const std::string& where) {
        file = where;
        auto number = [&](std::string::size_type from, std::string::size_type to) {
            return to > from && where.find_first_not_of("0123456789", from) >= to;
        };
        std::string::size_type last = where.rfind(':');
        if (last == std::string::npos || !number(last + 1, where.size())) return;
        std::string::size_type colon = last;
        std::string::size_type before = last > 0 ? where.rfind(':', last - 1) : std::string::npos;
        if (before != std::string::npos && number(before + 1, last)) colon = before;
        file = where.substr(0, colon);
        line = std::atoi(where.c_str() + colon + 1);
    }
    // The library's last error of the calling thread.
    int FromLibrary(int fallback, const std::string& before = "") {
        int c = static_cast<int>(kesta::LastError());
        std::string text = kesta::LastErrorString();
        Fail(c != 0 ? c : fallback, before.empty() ? text
                                    : text.empty() ? before
                                                   : before + ": " + text);
        file = kesta::LastErrorPath();
        line = kesta::LastErrorLine();
        section = kesta::LastErrorSection();
        placeholder = kesta::LastErrorPlaceholder();
        return code;
    }
};

namespace {

bool CallbackRows::Next(Commit& row) {
    if (!queued.empty()) {
        row = std::move(queued.front());
        queued.pop_front();
        return true;
    }
    WhereInto(row.where);
    filling = &row;
    used = 0;
    packed = 0;
    sectioned = false;
    int r = next(job, context);
    filling = nullptr;
    if (!sectioned) row.section = "Detail";
    row.values.resize(used);
    if (!problem.empty()) throw kesta::runner::DataError(row.where + ": " + problem);
    if (r != 0 && r != 1)
        throw kesta::runner::DataError(row.where + ": the row callback returned " +
                                       std::to_string(r) + " (stopped)");
    const bool own = r == 1 && touched;
    touched = false;
    if (queued.empty()) return r == 1;
    // Rows packed without one of the callback's own: the first is this one.
    if (!own) {
        std::string where = std::move(row.where);
        row = std::move(queued.front());
        queued.pop_front();
        row.where = std::move(where);
    }
    for (Commit& c : queued) c.where = Where();
    return true;
}

int ToCode(kesta::runner::ErrorCode c) {
    using E = kesta::runner::ErrorCode;
    switch (c) {
    case E::None: return KESTA_OK;
    case E::InvalidJob: return KESTA_ARGUMENT;
    case E::OutputIsInput: return KESTA_OUTPUT_IS_INPUT;
    case E::FormatFile: return KESTA_FORMAT_FILE;
    case E::Data: return KESTA_DATA;
    case E::Target: return KESTA_OUTPUT;
    case E::NoPrinter: return KESTA_PRINTER;
    case E::Printer: return KESTA_PRINTER;
    case E::NoDisplay: return KESTA_NO_DISPLAY;
    case E::System: return KESTA_SYSTEM;
    case E::Output: return KESTA_OUTPUT;
    case E::Cancelled: return KESTA_CANCELLED;
    }
    return KESTA_SYSTEM;
}

// Text the engine takes: UTF-8 that GBK can hold.
std::optional<std::string> Gbk(const char* utf8) {
    if (!utf8) return std::nullopt;
    return kesta::runner::Utf8ToGbk(utf8);
}

std::string NotUtf8(const char* what, const char* text) {
    return std::string(what) + (text ? " \"" + std::string(text) + "\"" : "") +
           (text ? " is not UTF-8 text that GBK can hold" : " is null");
}

int RunData(kesta_job* j) {
    kesta::runner::Job job = j->job;
    job.format = j->format;
    job.cancel = &j->cancel;
    std::unique_ptr<CallbackRows> rows;
    if (j->rows) {
        rows = std::make_unique<CallbackRows>(j, j->rows, j->rowsContext);
        job.rows = rows.get();
        j->source = rows.get();
    }
    if (j->progress)
        job.progress = [j](const kesta::runner::Progress& p) {
            j->progress(static_cast<int>(p.kind), p.page, p.pages, j->progressContext);
        };
    kesta::ClearLastError();
    kesta::runner::JobResult r = kesta::runner::RunJob(job);
    j->source = nullptr;
    j->pages = r.pages;
    if (r.ok()) return j->Ok();
    std::string text =
        r.error.cause.empty() ? r.error.message : r.error.cause + "; " + r.error.message;
    if (r.error.code == kesta::runner::ErrorCode::Output &&
        kesta::LastError() != kesta::ErrorCode::None)
        return j->FromLibrary(KESTA_OUTPUT, text);
    j->Fail(ToCode(r.error.code), text);
    j->Where(r.error.where);
    return j->code;
}

int RunHooks(kesta_job* j) {
    kesta::capi::HookCalls calls;
    calls.header = [j](int page) { return j->header ? j->header(j, page, j->hookContext) : 1; };
    calls.detail = [j] { return j->detail ? j->detail(j, j->hookContext) : 1; };
    calls.footer = [j](int page, int last) {
        return j->footer ? j->footer(j, page, last, j->hookContext) : 1;
    };
    calls.progress = [j](int page) {
        if (j->progress) j->progress(KESTA_PAGE_BEGUN, page, 0, j->progressContext);
    };
    calls.cancel = &j->cancel;
    calls.setup = [j](FormatPrn& report) { return kesta::runner::ApplyPageSetup(j->job, report); };
    kesta::capi::HookResult r = kesta::capi::RunHookReport(
        j->format, static_cast<int>(j->job.output), j->job.target, calls, &j->report);
    j->report = nullptr;
    j->pages = r.pages;
    if (j->progress) j->progress(KESTA_FINISHED, r.pages, r.pages, j->progressContext);
    if (r.code == KESTA_OK) return j->Ok();
    if (r.fromLibrary) return j->FromLibrary(r.code, r.message);
    j->Fail(r.code, r.message);
    j->file = r.file;
    j->line = r.line;
    j->section = r.section;
    j->placeholder = r.placeholder;
    return j->code;
}

// A call of the hooks that failed leaves the job's error at once.
int Reported(kesta_job* j, kesta::capi::HookReport* r, int code) {
    if (code == KESTA_OK) return code;
    const kesta::capi::HookResult& e = r->Failure();
    if (e.fromLibrary) return j->FromLibrary(code, e.message);
    j->Fail(code, e.message);
    j->file = e.file;
    j->line = e.line;
    j->section = e.section;
    j->placeholder = e.placeholder;
    return code;
}

// The report's own calls are refused outside its run.
kesta::capi::HookReport* Running(kesta_job* job) { return job ? job->report : nullptr; }

int Bind(kesta_job* job, const char* name, kesta::capi::Bound value) {
    if (!job) return KESTA_ARGUMENT;
    kesta::capi::HookReport* r = Running(job);
    if (!r) return job->Fail(KESTA_MISUSE, "a value is bound only inside a hook of a running job");
    return Reported(job, r, r->Bind(name, std::move(value)));
}

int AddRowValue(kesta_job* job, const char* name, Value v) {
    if (!job) return KESTA_ARGUMENT;
    CallbackRows* rows = job->source;
    if (!rows || !rows->filling)
        return job->Fail(KESTA_MISUSE, "a row value is set only inside the row callback");
    const std::string* gbk = name ? rows->Name(rows->used, name) : nullptr;
    if (!gbk) {
        rows->problem = NotUtf8("the value name", name);
        return job->Fail(KESTA_ARGUMENT, rows->problem);
    }
    std::pair<std::string, Value>& slot = rows->Slot();
    slot.first = *gbk;
    slot.second = std::move(v);
    ++rows->used;
    rows->touched = true;
    return KESTA_OK;
}

std::string NumberText(double d) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    return ec == std::errc{} ? std::string(text, end) : std::string();
}

int Copy(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return KESTA_ARGUMENT;
    if (text.size() >= size) {
        buffer[0] = '\0';
        return KESTA_ARGUMENT;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return KESTA_OK;
}

// The words' result as a code, with the calling thread's last error saying
// what was refused and why.
int WordsCode(kesta::WordsResult r, const char* what, const char* value) {
    if (r == kesta::WordsResult::Ok) return KESTA_OK;
    const char* why =
        r == kesta::WordsResult::NotAnAmount  ? "is no decimal amount"
        : r == kesta::WordsResult::OutOfRange ? "is beyond 9999999999999.99 either way"
        : r == kesta::WordsResult::NotADate   ? "is no date YYYY-MM-DD of years 0001 to 9999"
        : r == kesta::WordsResult::BadFormat
            ? "asks for a conversion other than %Y %y %m %-m %d %-d %e %%"
        : r == kesta::WordsResult::NoRoom ? "does not fit the buffer"
                                          : "cannot be written";
    std::string shown(value, strnlen(value, 64));
    kesta::SetLastError(kesta::ErrorCode::Argument,
                        std::string(what) + " \"" + shown + "\" " + why);
    return KESTA_ARGUMENT;
}

int MoneyWords(const char* amount, char* buffer, size_t size, kesta::WordsEncoding encoding,
               kesta::MoneyStyle style = kesta::MoneyStyle::Plain) {
    kesta::ClearLastError();
    if (!amount || !buffer || size == 0) return KESTA_ARGUMENT;
    return WordsCode(kesta::AmountWordsOfDecimal(amount, style, encoding, buffer, size),
                     "the amount", amount);
}

}  // namespace

#define KESTA_GUARD(job)               \
    if (!(job)) return KESTA_ARGUMENT; \
    try {
#define KESTA_END(job)                                        \
    }                                                         \
    catch (const std::bad_alloc&) {                           \
        return (job)->Fail(KESTA_NO_MEMORY, "out of memory"); \
    }                                                         \
    catch (const std::exception& e) {                         \
        return (job)->Fail(KESTA_SYSTEM, e.what());           \
    }

extern "C" {

kesta_job* kesta_job_new(void) { return new (std::nothrow) kesta_job(); }

void kesta_job_free(kesta_job* job) { delete job; }

int kesta_job_format_file(kesta_job* job, const char* path) {
    KESTA_GUARD(job)
    if (!path || !*path) return job->Fail(KESTA_ARGUMENT, "the format file needs a path");
    job->formatCopy.Remove();
    job->format = path;
    return job->Ok();
    KESTA_END(job)
}

int kesta_job_format_text(kesta_job* job, const char* text, size_t size) {
    KESTA_GUARD(job)
    if (!text) return job->Fail(KESTA_ARGUMENT, "the format text is null");
    if (size > static_cast<size_t>(kesta::kMaxUtf8FormatFileSize))
        return job->Fail(KESTA_FORMAT_FILE, "the format text is longer than " +
                                                std::to_string(kesta::kMaxUtf8FormatFileSize) +
                                                " bytes");
    if (!job->formatCopy.Write(text, size, ".fmt"))
        return job->Fail(KESTA_SYSTEM, std::string("cannot keep the format text in a file: ") +
                                           std::strerror(errno));
    job->format = job->formatCopy.path;
    return job->Ok();
    KESTA_END(job)
}

int kesta_job_data_file(kesta_job* job, const char* path) {
    KESTA_GUARD(job)
    if (!path || !*path) return job->Fail(KESTA_ARGUMENT, "the data needs a path");
    job->dataCopy.Remove();
    job->job.data = path;
    return job->Ok();
    KESTA_END(job)
}

int kesta_job_data_buffer(kesta_job* job, const char* kind, const char* data, size_t size) {
    KESTA_GUARD(job)
    if (!data && size) return job->Fail(KESTA_ARGUMENT, "the data is null");
    std::string k = kind ? kind : "";
    const char* suffix = k == "json"    ? ".json"
                         : k == "csv"   ? ".csv"
                         : k == "jsonl" ? ".jsonl"
                                        : nullptr;
    if (!suffix)
        return job->Fail(KESTA_ARGUMENT,
                         "the data's kind \"" + k + "\" is none of json, csv, jsonl");
    if (!job->dataCopy.Write(data ? data : "", size, suffix))
        return job->Fail(KESTA_SYSTEM,
                         std::string("cannot keep the data in a file: ") + std::strerror(errno));
    job->job.data = job->dataCopy.path;
    return job->Ok();
    KESTA_END(job)
}

int kesta_job_rows(kesta_job* job, kesta_row_fn next, void* context) {
    KESTA_GUARD(job)
    job->rows = next;
    job->rowsContext = context;
    return job->Ok();
    KESTA_END(job)
}

int kesta_row_section(kesta_job* job, const char* section) {
    KESTA_GUARD(job)
    CallbackRows* rows = job->source;
    if (!rows || !rows->filling)
        return job->Fail(KESTA_MISUSE, "a row's section is set only inside the row callback");
    // Rows name the section of the row before: its GBK is the one made then.
    if (!section || rows->sectionUtf8 != section) {
        std::optional<std::string> gbk = Gbk(section);
        if (!gbk) {
            rows->problem = NotUtf8("the section name", section);
            return job->Fail(KESTA_ARGUMENT, rows->problem);
        }
        rows->sectionUtf8 = section;
        rows->sectionGbk = std::move(*gbk);
    }
    // The row holds the section of the row before, as a rule.
    if (rows->filling->section != rows->sectionGbk) rows->filling->section = rows->sectionGbk;
    rows->sectioned = true;
    rows->touched = true;
    return KESTA_OK;
    KESTA_END(job)
}

int kesta_row_packed(kesta_job* job, const char* data, size_t size) {
    KESTA_GUARD(job)
    CallbackRows* rows = job->source;
    if (!rows || !rows->filling)
        return job->Fail(KESTA_MISUSE, "rows are packed only inside the row callback");
    if (!data && size > 0) return job->Fail(KESTA_ARGUMENT, "the packed rows are null");
    Commit* row = nullptr;  // the row being read
    // Refused whole: the rows of a call that fails are none of them read.
    auto refuse = [&](std::string why) {
        rows->problem = "packed row " + std::to_string(rows->packed + (row ? 0 : 1)) + ": " + why;
        rows->queued.resize(rows->queued.size() - rows->packed);
        rows->packed = 0;
        return job->Fail(KESTA_ARGUMENT, rows->problem);
    };
    if (size > 0 && data[size - 1] != '\0') return refuse("the last token is not ended by a NUL");
    std::string_view rest(data ? data : "", size);
    std::size_t column = 0;
    bool name = true;
    std::string_view key;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (name) {
            if (token.empty()) {  // the end of a row (of no values, alone)
                if (row == nullptr) {
                    rows->queued.emplace_back().section = "Detail";
                    ++rows->packed;
                }
                row = nullptr;
                column = 0;
                continue;
            }
            if (row == nullptr) {
                row = &rows->queued.emplace_back();
                row->section = "Detail";
                ++rows->packed;
            }
            key = token;
            name = false;
            continue;
        }
        name = true;
        if (key == "@section") {
            std::string section;
            if (!kesta::runner::AppendUtf8AsGbk(token.data(), token.size(), section))
                return refuse("the section name is not UTF-8 text that GBK can hold");
            row->section = std::move(section);
            continue;
        }
        const std::string* gbk = rows->Name(column, key);
        if (!gbk)
            return refuse("the value name \"" + std::string(key) +
                          "\" is not UTF-8 text that GBK can hold");
        Value v;
        v.kind = Value::Kind::Text;
        if (!kesta::runner::AppendUtf8AsGbk(token.data(), token.size(), v.text))
            return refuse("the value of \"" + std::string(key) +
                          "\" is not UTF-8 text that GBK can hold");
        row->values.emplace_back(*gbk, std::move(v));
        ++column;
    }
    if (!name) return refuse("a name without its value");
    if (row != nullptr) return refuse("the last row is not ended by an empty token");
    return KESTA_OK;
    KESTA_END(job)
}

int kesta_row_text(kesta_job* job, const char* name, const char* value) {
    KESTA_GUARD(job)
    // Inside the callback the text converts into its slot, as AddRowValue
    // would put it there.
    if (CallbackRows* rows = job->source; rows && rows->filling && value) {
        std::pair<std::string, Value>& slot = rows->Slot();
        if (!kesta::runner::AppendUtf8AsGbk(value, std::strlen(value), slot.second.text)) {
            rows->problem = NotUtf8("the value", value);
            return job->Fail(KESTA_ARGUMENT, rows->problem);
        }
        const std::string* gbk = name ? rows->Name(rows->used, name) : nullptr;
        if (!gbk) {
            rows->problem = NotUtf8("the value name", name);
            return job->Fail(KESTA_ARGUMENT, rows->problem);
        }
        // The slot holds the name its column had in the row before, as a rule.
        if (slot.first != *gbk) slot.first = *gbk;
        ++rows->used;
        rows->touched = true;
        return KESTA_OK;
    }
    Value v;
    v.kind = Value::Kind::Text;
    if (!value || !kesta::runner::AppendUtf8AsGbk(value, std::strlen(value), v.text)) {
        if (job->source) job->source->problem = NotUtf8("the value", value);
        return job->Fail(KESTA_ARGUMENT, NotUtf8("the value", value));
    }
    return AddRowValue(job, name, std::move(v));
    KESTA_END(job)
}

int kesta_row_long(kesta_job* job, const char* name, long value) {
    KESTA_GUARD(job)
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = value;
    v.text = std::to_string(value);
    return AddRowValue(job, name, std::move(v));
    KESTA_END(job)
}

int kesta_row_double(kesta_job* job, const char* name, double value) {
    KESTA_GUARD(job)
    Value v;
    v.kind = Value::Kind::Real;
    v.real = value;
    v.text = NumberText(value);
    return AddRowValue(job, name, std::move(v));
    KESTA_END(job)
}

int kesta_job_hooks(kesta_job* job, kesta_page_fn header, kesta_detail_fn detail,
                    kesta_footer_fn footer, void* context) {
    KESTA_GUARD(job)
    job->header = header;
    job->detail = detail;
    job->footer = footer;
    job->hookContext = context;
    return job->Ok();
    KESTA_END(job)
}

int kesta_begin(kesta_job* job, const char* section) {
    KESTA_GUARD(job)
    kesta::capi::HookReport* r = Running(job);
    if (!r)
        return job->Fail(KESTA_MISUSE, "a section is begun only inside a hook of a running job");
    return Reported(job, r, r->Begin(section));
    KESTA_END(job)
}

int kesta_bind_text(kesta_job* job, const char* name, const char* value) {
    KESTA_GUARD(job)
    return Bind(job, name, {'s', 0, 0, 0, value ? value : "", value != nullptr});
    KESTA_END(job)
}
int kesta_bind_int(kesta_job* job, const char* name, int value) {
    KESTA_GUARD(job)
    return Bind(job, name, {'i', value, 0, 0, {}, true});
    KESTA_END(job)
}
int kesta_bind_long(kesta_job* job, const char* name, long value) {
    KESTA_GUARD(job)
    return Bind(job, name, {'l', 0, value, 0, {}, true});
    KESTA_END(job)
}
int kesta_bind_double(kesta_job* job, const char* name, double value) {
    KESTA_GUARD(job)
    return Bind(job, name, {'d', 0, 0, value, {}, true});
    KESTA_END(job)
}

int kesta_bind_decimal(kesta_job* job, const char* name, const char* value) {
    KESTA_GUARD(job)
    return Bind(job, name, {'n', 0, 0, 0, value ? value : "", value != nullptr});
    KESTA_END(job)
}

int kesta_commit(kesta_job* job) {
    KESTA_GUARD(job)
    kesta::capi::HookReport* r = Running(job);
    if (!r)
        return job->Fail(KESTA_MISUSE,
                         "a section is committed only inside a hook of a running job");
    return Reported(job, r, r->Commit());
    KESTA_END(job)
}

int kesta_job_output(kesta_job* job, int kind, const char* target) {
    KESTA_GUARD(job)
    using O = kesta::runner::Output;
    O o;
    switch (kind) {
    case KESTA_TO_FILE: o = O::File; break;
    case KESTA_TO_APPEND: o = O::Append; break;
    case KESTA_TO_PRINTER: o = O::Printer; break;
    case KESTA_TO_PRINT: o = O::Print; break;
    case KESTA_TO_PREVIEW: o = O::Preview; break;
    case KESTA_TO_PDF: o = O::Pdf; break;
    case KESTA_TO_PNG: o = O::Png; break;
    default: return job->Fail(KESTA_ARGUMENT, "no output kind " + std::to_string(kind));
    }
    bool optional = o == O::Print || o == O::Preview;
    if (!optional && (!target || !*target))
        return job->Fail(KESTA_ARGUMENT, "the output needs a target");
    job->job.output = o;
    job->job.target = target ? target : "";
    return job->Ok();
    KESTA_END(job)
}

int kesta_job_progress(kesta_job* job, kesta_progress_fn progress, void* context) {
    KESTA_GUARD(job)
    job->progress = progress;
    job->progressContext = context;
    return job->Ok();
    KESTA_END(job)
}

// ---- job options by name (runner/job_options.h) ----

int kesta_job_option(kesta_job* job, const char* name, const char* value) {
    KESTA_GUARD(job)
    if (!name || !value) return job->Fail(KESTA_ARGUMENT, "a job option needs a name and a value");
    if (job->running) return job->Fail(KESTA_MISUSE, "the job is running already");
    const std::string problem = kesta::runner::SetJobOption(job->job, name, value);
    if (!problem.empty()) return job->Fail(KESTA_ARGUMENT, problem);
    return job->Ok();
    KESTA_END(job)
}

// ---- end of job options ----

int kesta_run(kesta_job* job) {
    KESTA_GUARD(job)
    if (job->running) return job->Fail(KESTA_MISUSE, "the job is running already");
    if (job->format.empty()) return job->Fail(KESTA_ARGUMENT, "the job has no format file");
    bool hooks = job->header || job->detail || job->footer;
    if (hooks && (job->rows || !job->job.data.empty()))
        return job->Fail(KESTA_ARGUMENT, "a job takes hooks or data, not both");
    if (job->job.output == kesta::runner::Output::StandardOutput)
        return job->Fail(KESTA_ARGUMENT, "the job has no output (kesta_job_output)");
    QuietPrompter quiet;
    kesta::ScopedPrompter scope(quiet);
    job->running = true;
    struct Done {
        kesta_job* j;
        ~Done() {
            j->running = false;
            j->cancel.store(false);
        }
    } done{job};
    return hooks ? RunHooks(job) : RunData(job);
    KESTA_END(job)
}

void kesta_cancel(kesta_job* job) {
    if (job) job->cancel.store(true);
}

int kesta_pages(const kesta_job* job) { return job ? job->pages : 0; }

int kesta_errcode(const kesta_job* job) { return job ? job->code : KESTA_ARGUMENT; }
const char* kesta_errmsg(const kesta_job* job) {
    return job ? job->message.c_str() : "no job (a null handle)";
}
const char* kesta_errfile(const kesta_job* job) { return job ? job->file.c_str() : ""; }
int kesta_errline(const kesta_job* job) { return job ? job->line : 0; }
const char* kesta_errsection(const kesta_job* job) { return job ? job->section.c_str() : ""; }
const char* kesta_errplaceholder(const kesta_job* job) {
    return job ? job->placeholder.c_str() : "";
}

int kesta_last_errcode(void) { return static_cast<int>(kesta::LastError()); }
const char* kesta_last_errmsg(void) { return kesta::LastErrorString(); }

const char* kesta_code_name(int code) {
    static const char* const names[] = {
        "KESTA_OK",       "KESTA_FORMAT_FILE",     "KESTA_SETTING",
        "KESTA_SECTION",  "KESTA_PLACEHOLDER",     "KESTA_OUTPUT",
        "KESTA_PRINTER",  "KESTA_SPOOL",           "KESTA_DRAWING",
        "KESTA_PAGE",     "KESTA_STOPPED",         "KESTA_ARGUMENT",
        "KESTA_DATA",     "KESTA_OUTPUT_IS_INPUT", "KESTA_NO_DISPLAY",
        "KESTA_SYSTEM",   "KESTA_CANCELLED",       "KESTA_MISUSE",
        "KESTA_NO_MEMORY"};
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "";
    return names[code];
}

int kesta_money_words(const char* amount, char* buffer, size_t size) {
    return MoneyWords(amount, buffer, size, kesta::WordsEncoding::Utf8);
}
int kesta_money_words_gbk(const char* amount, char* buffer, size_t size) {
    return MoneyWords(amount, buffer, size, kesta::WordsEncoding::Gbk);
}

// Cheques and bills: the rules' money words and dates.
int kesta_money_words_style(const char* amount, const char* style, char* buffer, size_t size) {
    kesta::ClearLastError();
    if (!style) return KESTA_ARGUMENT;
    const std::string_view s(style);
    if (s != "plain" && s != "cheque")
        return WordsCode(kesta::WordsResult::Unsupported, "the money words' style", style);
    return MoneyWords(amount, buffer, size, kesta::WordsEncoding::Utf8,
                      s == "cheque" ? kesta::MoneyStyle::Cheque : kesta::MoneyStyle::Plain);
}
int kesta_date_capitals(const char* date, char* buffer, size_t size) {
    kesta::ClearLastError();
    if (!date || !buffer || size == 0) return KESTA_ARGUMENT;
    return WordsCode(kesta::DateCapitals(date, kesta::WordsEncoding::Utf8, buffer, size),
                     "the date", date);
}
int kesta_format_date(const char* date, const char* format, char* buffer, size_t size) {
    kesta::ClearLastError();
    if (!date || !format || !buffer || size == 0) return KESTA_ARGUMENT;
    kesta::WordsResult r = kesta::FormatDate(date, format, buffer, size);
    return WordsCode(r, r == kesta::WordsResult::BadFormat ? "the date format" : "the date",
                     r == kesta::WordsResult::BadFormat ? format : date);
}

int kesta_printers(char* buffer, size_t size) {
    try {
        kesta::PrinterList list = kesta::ListPrinters();
        std::string text;
        for (const kesta::PrinterInfo& p : list.printers) text += p.name + "\n";
        return Copy(text, buffer, size);
    } catch (...) {
        return KESTA_NO_MEMORY;
    }
}

int kesta_default_printer(char* buffer, size_t size) {
    try {
        return Copy(kesta::DefaultPrinter(), buffer, size);
    } catch (...) {
        return KESTA_NO_MEMORY;
    }
}

const char* kesta_version(void) { return KESTA_VERSION_STRING; }

}  // extern "C"
