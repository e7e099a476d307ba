// SPDX-License-Identifier: Apache-2.0
// The whole way of the kesta command: a format file checked, the data read
// (a JSON report, a CSV or JSON Lines body, or both), the report run in file
// mode into a file made anew and appended to, and in spool mode to a PDF,
// each output chosen through KestaOutput as the command chooses it.
// A run that fails leaves a file made anew as it was, appending keeps what
// the file held, both give the same report when they succeed, and no
// temporary file stays behind.
//
// Input: one byte of choices, then the format file, the JSON report and the
// body, separated by lines "@@@@" (an empty report: the body alone is the
// data, as `kesta run F rows.csv` has it).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "runner/data.h"
#include "format_file/format_text.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "runner/report_client.h"

using namespace kesta;
using namespace kesta::runner;
using namespace kesta::tool;
using kesta::fuzz::Require;

namespace {

std::string work;  // a folder of this process's, for the files of one input

std::string Path(const char* name) { return work + "/" + name; }

void Write(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr, "cannot write in the work folder");
    Require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write");
    std::fclose(f);
}

std::optional<std::string> Read(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

// Names in the work folder that no step of ours wrote: a temporary file left.
bool OnlyOurFiles() {
    static const char* const ours[] = {".",           "..",         "format.fmt",
                                       "report.json", "body.csv",   "body.jsonl",
                                       "out.txt",     "append.txt", "report.pdf"};
    DIR* dir = ::opendir(work.c_str());
    Require(dir != nullptr, "the work folder is gone");
    bool clean = true;
    while (const dirent* entry = ::readdir(dir)) {
        bool known = false;
        for (const char* name : ours) known = known || std::strcmp(entry->d_name, name) == 0;
        if (!known) {
            std::fprintf(stderr, "kesta fuzz: left behind: %s\n", entry->d_name);
            clean = false;
        }
    }
    ::closedir(dir);
    return clean;
}

// Settings far apart make a run of billions of blank lines: documented, but
// no use to a fuzzer with a time limit.
bool SmallPaper(const FormatText& f) {
    auto value = [&](const char* section, const char* key) -> long long {
        Lookup l = f.GetValue(section, key);
        return l.found ? ToInt(l.value) : 0;
    };
    const long long first = value("PRINTER_COMMANDS", "FIRST_LINE_NUMBER"),
                    header = value("PAPER", "HEADER_BEGIN"),
                    detail = value("PAPER", "DETAIL_BEGIN"),
                    footer = value("PAPER", "FOOTER_BEGIN"),
                    last = first + value("PAPER", "PAGE_SIZE");
    for (long long d : {header - first, detail - header, footer - detail, last - footer,
                        footer - first, detail - first, last - first})
        if (d < -4000 || d > 4000) return false;
    return true;
}

// Time stands still, so that two runs give the same dates.
class StillClock : public Clock {
public:
    std::time_t Now() override { return 1767225600; }  // 2026-01-01
};

struct Input {
    std::uint8_t choices = 0;
    std::string format, report, body;
};

Input Split(const std::uint8_t* data, std::size_t size) {
    Input in;
    in.choices = data[0];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string* parts[] = {&in.format, &in.report, &in.body};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = i < 2 ? rest.find("\n@@@@\n", at) : std::string::npos;
        *parts[i] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 6;
    }
    return in;
}

// One run of the report; -1 when the engine ended the process (thrown here).
int RunOnce(const FormatText& engineBytes, const std::string& formatPath, const Input& in,
            const KestaOutput& output) {
    const bool csv = !(in.choices & 1);
    const TextEncoding encoding = in.choices & 2 ? TextEncoding::Gbk : TextEncoding::Utf8;
    ReportData data;
    std::unique_ptr<RowSource> body;
    try {
        if (!in.report.empty()) data = ReadReport(Path("report.json"));
        std::string stream =
            in.report.empty() ? Path(csv ? "body.csv" : "body.jsonl") : data.streamPath;
        // A report may name any file; this target reads only its own two.
        if (!stream.empty() && stream != Path("body.csv") && stream != Path("body.jsonl")) return 0;
        if (!stream.empty())
            body = OpenStream(stream, in.report.empty() ? "" : data.streamFormat,
                              data.streamSection, encoding);
    } catch (const DataError&) {
        return 0;
    }
    RunSettings s{&data, body.get(), &engineBytes, {}};
    try {
        auto report = std::make_unique<DataReport>(s, formatPath.c_str(), output);
        if (!report->Precheck()) return 0;
        int result = report->Run();
        Require(result == 0 || result == 1, "Run returned neither 0 nor 1");
        return report->error().empty() ? result : 0;
    } catch (const DataError&) {
        return 0;  // thrown by a row read inside a hook: the engine unwinds
    } catch (const kesta::fuzz::FatalExit&) {
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No print server is ever reached from a fuzz run; the PDF is drawn
    // without a display.
    setenv("CUPS_SERVER", "/nonexistent/kesta-fuzz.sock", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kesta-fuzz-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "cannot make a work folder");
    work = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (work.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    kesta::fuzz::Quiet quiet;
    StillClock clock;
    SetThreadClock(&clock);
    struct Restore {
        ~Restore() { SetThreadClock(nullptr); }
    } restore;

    const Input in = Split(data, size);
    FormatText format;
    // The engine refuses a file that does not load, as the command's check
    // says; the runs below still must leave the files as they were.
    std::vector<Finding> findings;
    if (format.LoadBytes(in.format) == LoadStatus::Loaded) findings = CheckFormat(format);
    // Lines as an editor counts them: one more than the line feeds.
    const long editorLines = std::count(in.format.begin(), in.format.end(), '\n') + 1;
    for (const Finding& f : findings)
        Require(f.line >= 0 && f.line <= editorLines,
                "a finding names a line the file does not have");
    if (!SmallPaper(format)) return 0;

    Write(Path("format.fmt"), in.format);
    Write(Path("report.json"), in.report);
    Write(Path("body.csv"), in.body);
    Write(Path("body.jsonl"), in.body);
    const std::string formatPath = Path("format.fmt");

    const std::string old = "yesterday's report\r\n";
    std::optional<std::string> made;
    if (!(in.choices & 4)) {
        Write(Path("out.txt"), old);
        const std::string out = Path("out.txt");
        int result = RunOnce(format, formatPath, in, {KestaOutput::File, out.c_str(), 0, 0});
        std::optional<std::string> after = Read(Path("out.txt"));
        Require(after.has_value(), "the file made anew is gone");
        if (result == 1)
            made = after;
        else
            Require(*after == old, "a run that failed changed the file it would make anew");
        Require(OnlyOurFiles(), "a run left a file behind");
    }
    if (!(in.choices & 8)) {
        Write(Path("append.txt"), old);
        const std::string out = Path("append.txt");
        int result = RunOnce(format, formatPath, in, {KestaOutput::File, out.c_str(), 0, 1});
        std::optional<std::string> after = Read(Path("append.txt"));
        Require(after && after->compare(0, old.size(), old) == 0,
                "appending changed what the file held before");
        if (result == 1 && made)
            Require(after->substr(old.size()) == *made,
                    "the report appended is not the report made anew");
        Require(OnlyOurFiles(), "a run left a file behind");
    }
    if (in.choices & 16) {
        // As --pdf runs it: the file as it is, the output chosen by the client.
        std::remove(Path("report.pdf").c_str());
        const std::string printer = "pdf:" + Path("report.pdf");
        int result = RunOnce(format, formatPath, in, {KestaOutput::Spool, printer.c_str(), 0, 0});
        if (result == 1) {
            std::optional<std::string> pdf = Read(Path("report.pdf"));
            Require(pdf && pdf->compare(0, 5, "%PDF-") == 0, "a run to a PDF made none");
        }
    }
    return 0;
}
