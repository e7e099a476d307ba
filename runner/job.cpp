// SPDX-License-Identifier: Apache-2.0
#include "runner/job.h"

#include <KESTA.h>
#include <dirent.h>
#include <fcntl.h>
#include <kesta_error.h>
#include <kesta_hooks.h>
#include <kesta_printers.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format_file/format_text.h"
#include "format_file/limits.h"
#include "format_file/names.h"
#include "platform/text_encoding.h"
#include "runner/encoding.h"
#include "runner/format_load.h"
#include "runner/job_options.h"
#include "runner/output.h"
#include "runner/report_client.h"
#include "runner/sql_source.h"
#include "runner/sort.h"
#include "runner/split.h"

namespace kesta::runner {

namespace {

namespace fs = std::filesystem;

// The work folders of the running jobs, for a signal handler: fixed
// buffers, each taken by one job and read only once it is whole.
struct WorkSlot {
    enum : int { Free, Busy, Set };
    std::atomic<int> state{Free};
    char path[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
// Past this many jobs at once, a job's folder is left to its own end.
constexpr int kWorkSlots = 64;
constinit WorkSlot workSlots[kWorkSlots];  // constant: no page touched at the start

// Empties and removes a work folder with system calls alone, as a signal
// handler may.
void RemoveFolderOnSignal(const char* path) {
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char entries[4096];
        for (long n; (n = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
            for (long at = 0; at < n;) {
                auto* e = reinterpret_cast<struct dirent64*>(entries + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    unlinkat(dir, name, 0);
            }
        }
        close(dir);
    }
    rmdir(path);
}

// A folder of the job's own, removed at the end, and at an interrupt or a
// termination too: it holds the copy of a format file read from a pipe, the
// link to the folder of a PDF or of PNG pages, and a report to be shown on
// a terminal, and no folder of its own (the signal handler empties one level).
class WorkDir {
public:
    WorkDir() = default;
    ~WorkDir() {
        // Removed before the slot is given up: a signal meanwhile removes it too.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
        if (slot) {
            slot->state.store(WorkSlot::Busy);
            slot->path[0] = '\0';
            slot->state.store(WorkSlot::Free);
        }
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    // The folder, made on first need; empty (errno tells why) when it cannot
    // be.  A text report to a file needs none, and a split that makes
    // thousands of documents would make and remove one for each, twice with
    // @(PageCount): a removal waits for the disk's journal.
    const fs::path& Path() const {
        if (!tried) Make();
        return path;
    }

private:
    void Make() const {
        tried = true;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kesta-XXXXXX";
        if (pattern.size() >= sizeof slot->path) {
            errno = ENAMETOOLONG;
            return;
        }
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        path = buf.data();
        for (WorkSlot& s : workSlots) {
            int free = WorkSlot::Free;
            if (s.state.compare_exchange_strong(free, WorkSlot::Busy)) {
                std::memcpy(s.path, buf.data(), buf.size());
                s.state.store(WorkSlot::Set);
                slot = &s;
                break;
            }
        }
    }
    mutable bool tried = false;
    mutable fs::path path;
    mutable WorkSlot* slot = nullptr;
};

// A run's failure: the error is filled in, the run goes no further.
struct Failure {};

class JobRun {
public:
    explicit JobRun(const Job& job) : job(job) {}
    JobResult Run();

private:
    [[noreturn]] void Fail(ErrorCode code, const std::string& message, JobField field = {});
    void Validate();
    OutputPath OutputPathOf(std::string* path) const;
    void RefuseOutputInput(const std::vector<NamedInput>& inputs);
    void LoadFormat();
    void OpenData();
    void SortBody();
    void CheckTarget();
    const fs::path& Work(const WorkDir& work);
    void ChooseTarget(const WorkDir& work);
    void CheckPrinter();
    void PrepareFormat(const WorkDir& work);
    void CountPages(const WorkDir& work);
    void RunReport(const WorkDir& work);
    void Deliver();
    std::string WhereOf(const std::string& message) const;

    const Job& job;
    JobResult result;
    FormatText original;
    ReportData data;
    std::unique_ptr<RowSource> stream;
    std::unique_ptr<RowSource> sorted;  // the body by group_by, when sorted first
    RowSource* body = nullptr;
    std::string bodyPath;
    // The output as the job chooses it, whatever the format file's
    // DIRECT_TO_PRINTER, PREVIEW and PRINTER_NAME say; PDF and PNG are the
    // printer-name forms of the graphics print job for files.
    KestaOutput output{KestaOutput::File, nullptr, 0, 0};
    std::string printer;      // empty: the file's PRINTER_NAME, then the default printer
    std::string filePrinter;  // the format file's PRINTER_NAME, where the job names no printer
    std::string formatPath;
    std::string toTerminal;  // the file of the text to show on the terminal, if any
    int pageCount = -1;      // the value of @(PageCount), once counted
};

void JobRun::Fail(ErrorCode code, const std::string& message, JobField field) {
    result.error.code = code;
    result.error.field = field;
    result.error.message = message;
    if (result.error.where.empty()) result.error.where = WhereOf(message);
    throw Failure{};
}

// The file and line a message begins with, when it is one of the job's files.
std::string JobRun::WhereOf(const std::string& message) const {
    for (const std::string& name :
         {job.format, job.data, bodyPath, data.streamPath, std::string("<stdin>")}) {
        if (name.empty() || message.size() <= name.size() ||
            message.compare(0, name.size(), name) != 0 || message[name.size()] != ':')
            continue;
        std::string::size_type end = message.find(": ", name.size());
        if (end != std::string::npos) return message.substr(0, end);
    }
    return {};
}

bool ToFile(Output o) { return o == Output::File || o == Output::Append; }
bool ToText(Output o) { return ToFile(o) || o == Output::StandardOutput; }

// What the caller could not mean: the command never asks for it.
void JobRun::Validate() {
    bool named = job.output != Output::Print && job.output != Output::Preview &&
                 job.output != Output::StandardOutput;
    if (named && job.target.empty())
        Fail(ErrorCode::InvalidJob, "the output needs a target", JobField::Target);
    if (job.output == Output::StandardOutput && job.descriptor < 0)
        Fail(ErrorCode::InvalidJob, "the output needs an open descriptor", JobField::Target);
    if (job.rows && !job.body.empty())
        Fail(ErrorCode::InvalidJob, "the body comes from a file or from rows, not both",
             JobField::Body);
    if (job.database.kind != DatabaseQuery::Kind::None && (job.rows || !job.body.empty()))
        Fail(ErrorCode::InvalidJob,
             "the body comes from a database or from a file or rows, not both", JobField::Body);
}

// What the output writes over, for the refusal of an output that is an
// input; a printer named pdf:FILE or png:PREFIX writes files too.
OutputPath JobRun::OutputPathOf(std::string* path) const {
    *path = job.target;
    switch (job.output) {
    case Output::Pdf:
    case Output::File:
    case Output::Append: return OutputPath::File;
    case Output::Png: return OutputPath::PngPrefix;
    case Output::StandardOutput: return OutputPath::StandardOutput;
    case Output::Printer:
    case Output::Print:
    case Output::Preview:
        return FileOfPrinterName(job.target.empty() ? filePrinter : job.target, path);
    }
    return OutputPath::None;
}

// An output that is an input would destroy it.
void JobRun::RefuseOutputInput(const std::vector<NamedInput>& inputs) {
    std::string target;
    OutputPath kind = OutputPathOf(&target);
    if (kind == OutputPath::StandardOutput && job.descriptor != 1) {
        // Another descriptor than standard output's, by its name for its file.
        kind = OutputPath::File;
        target = "/proc/self/fd/" + std::to_string(job.descriptor);
    }
    if (std::string clash = SameFileAsInput(kind, target, inputs); !clash.empty())
        Fail(ErrorCode::OutputIsInput, clash);
}

void JobRun::LoadFormat() {
    if (original.Load(job.format.c_str()) != LoadStatus::Loaded) {
        std::string where = job.format;
        if (original.status() == LoadStatus::NotGbk)
            where += ":" + std::to_string(original.errorLine());
        result.error.where = where;
        Fail(ErrorCode::FormatFile, where + ": " + LoadProblem(original));
    }
    if (!original.fromUtf8() && LooksLikeUtf8(original.bytes()) && job.warning)
        job.warning(job.format +
                    " is UTF-8, not GBK; its names will not match the data's "
                    "(declare it with ENCODING=UTF-8 in [OPTION]; kesta check says more)");
}

// The data file, and the body stream it or the job names.
void JobRun::OpenData() {
    try {
        std::string ext = fs::path(job.data).extension().string();
        bool isStream = ext == ".csv" || ext == ".jsonl" || ext == ".ndjson" || job.data == "-";
        bodyPath = job.body;
        if (isStream) {
            if (!bodyPath.empty() || job.rows || job.database.kind != DatabaseQuery::Kind::None)
                Fail(ErrorCode::InvalidJob,
                     "the data is a body stream already; a body of its own is for a JSON report",
                     JobField::Body);
            bodyPath = job.data;
        } else if (job.report) {
            data = *job.report;
        } else if (!job.data.empty()) {
            data = ReadReport(job.data);
        }
        std::string section = data.streamSection;
        if (!job.section.empty()) {
            std::optional<std::string> gbk = Utf8ToGbk(job.section);
            if (!gbk)
                Fail(ErrorCode::InvalidJob, "the section name is not UTF-8 text that GBK can hold",
                     JobField::Section);
            section = *gbk;
        }
        if (job.rows) {
            body = job.rows;
            return;
        }
        // A database query, the job's own or the report's.
        const DatabaseQuery& query =
            job.database.kind != DatabaseQuery::Kind::None ? job.database : data.database;
        if (query.kind != DatabaseQuery::Kind::None && bodyPath.empty()) {
            if (query.kind == DatabaseQuery::Kind::Sqlite)
                RefuseOutputInput({{"the database", query.database}});
            stream = OpenDatabase(query, section);
            body = stream.get();
            return;
        }
        std::string path = bodyPath.empty() ? data.streamPath : bodyPath;
        std::string format = bodyPath.empty() ? data.streamFormat : job.bodyFormat;
        if (path.empty()) return;
        // The report's own stream is known only now.
        RefuseOutputInput({{"the body", path}});
        stream = OpenStream(path, format, section, job.encoding);
        body = stream.get();
    } catch (const DataError& e) {
        Fail(ErrorCode::Data, e.what());
    }
}

// Rows that do not arrive sorted by their groups, sorted as they are read.
void JobRun::SortBody() {
    if (!job.sort && !data.sortGroups) return;
    if (data.groupBy.empty())
        Fail(ErrorCode::InvalidJob, "the rows are sorted by the report's \"group_by\": it has none",
             JobField::Data);
    if (body) {
        sorted = std::make_unique<SortedRows>(*body, data.groupBy);
        body = sorted.get();
        return;
    }
    try {
        SortRows(data.body, data.groupBy);
    } catch (const DataError& e) {
        Fail(ErrorCode::Data, e.what());
    }
}

// What of a target can be refused before the report runs, not after its pages are made.
void JobRun::CheckTarget() {
    if (job.output != Output::Pdf && job.output != Output::Png) return;
    fs::path folder = fs::path(job.target).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec))
        Fail(ErrorCode::Target, job.target + ": the folder " + folder.string() + " does not exist");
    if (job.output == Output::Png && job.target.back() == '/')
        Fail(ErrorCode::InvalidJob,
             "a PNG output takes a prefix of file names, such as pages/report", JobField::Target);
}

// The work folder, made here on first need.
const fs::path& JobRun::Work(const WorkDir& work) {
    if (work.Path().empty())
        Fail(ErrorCode::System, std::string("cannot make a work folder: ") + std::strerror(errno));
    return work.Path();
}

void JobRun::ChooseTarget(const WorkDir& work) {
    switch (job.output) {
    case Output::File:
    case Output::Append:
    case Output::StandardOutput: break;
    case Output::Printer:
        output.mode = KestaOutput::Direct;
        printer = job.target;
        break;
    case Output::Print:
    case Output::Preview:
        output.mode = KestaOutput::Spool;
        output.preview = job.output == Output::Preview ? 1 : 0;
        printer = job.target;
        break;
    case Output::Pdf:
    case Output::Png: {
        // The library writes the files beside their target and renames them
        // into place once whole.  A name too long for a printer name reaches
        // the target's folder through a link in the work folder; the
        // library's messages then name the link.
        output.mode = KestaOutput::Spool;
        printer = (job.output == Output::Pdf ? "pdf:" : "png:") + job.target;
        if (printer.size() < static_cast<size_t>(kMaxPrinterName)) break;  // kept whole
        fs::path target(job.target);
        std::error_code ec;
        fs::path folder =
            fs::absolute(target.parent_path().empty() ? "." : target.parent_path(), ec);
        if (!ec) fs::create_directory_symlink(folder, Work(work) / "out", ec);
        if (ec) Fail(ErrorCode::Target, job.target + ": cannot reach its folder: " + ec.message());
        printer = (job.output == Output::Pdf ? "pdf:" : "png:") +
                  (Work(work) / "out" / target.filename()).string();
        break;
    }
    }
}

// The library refuses a printer name longer than it keeps, fails without a
// word when no printer is named and there is no default one, and a preview
// without a display cannot end as a success.
void JobRun::CheckPrinter() {
    if (printer.size() > static_cast<size_t>(kMaxPrinterName))  // refused, never cut
        Fail(ErrorCode::Printer, "the printer name is longer than " +
                                     std::to_string(kMaxPrinterName) + " bytes: " + printer);
    // A preview opens without a printer: its print command says why not.
    if (job.output == Output::Print && printer.empty()) {
        Lookup named = original.GetValue("OPTION", "PRINTER_NAME");
        bool fileNamesOne = named.found && named.value != names::kDefaultPrinter;
        // The library's default, LPDEST and PRINTER first, as the run takes it.
        if (!fileNamesOne && kesta::DefaultPrinter().empty())
            Fail(ErrorCode::NoPrinter,
                 "no printer: the format file names none and there is no default printer");
    }
    // The library makes the Qt application it needs; the preview's needs a display.
    if (job.output == Output::Preview && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        Fail(ErrorCode::NoDisplay, "the preview needs a display (DISPLAY or WAYLAND_DISPLAY)");
}

// The file the engine loads: the user's own, or, for a pipe or a FIFO that
// cannot be read twice, the bytes read here, from a file of our own (the
// library takes a format file by its path only).
void JobRun::PrepareFormat(const WorkDir& work) {
    formatPath = job.format;
    struct stat info {};
    if (::stat(job.format.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    formatPath = (Work(work) / "format.fmt").string();
    std::ofstream copy(formatPath, std::ios::binary);
    copy << original.raw();
    if (!copy.flush())
        Fail(ErrorCode::System,
             formatPath + ": cannot write the copy of " + job.format + ": " + std::strerror(errno));
}

// The file a path names, to tell a file put in place by the run from the one
// that stood there before; none when nothing regular is there.
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool SameFile(const FileIdentity& o) const {
        return exists == o.exists && regular == o.regular && device == o.device && inode == o.inode;
    }
};
FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_size};
}

std::string PngPage(const std::string& prefix, int page) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04d.png", page);
    return prefix + number;
}

// The descriptor's offset in a regular file, or -1.
off_t OffsetOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return ::lseek(fd, 0, SEEK_CUR);
}

void PageDrawn(int page, int pages, void* context) {
    static_cast<const Job*>(context)->progress({Progress::Kind::PageDrawn, page, pages});
}

// @(PageCount): the pages of a run of the same job to a text file of the
// work folder, first; a report that does not show it is run once.
void JobRun::CountPages(const WorkDir&) {
    pageCount = job.pageCount;
    if (pageCount >= 0 || original.raw().find("@(PageCount)") == std::string::npos) return;
    const bool fromStdin = job.data == "-" || job.body == "-" ||
                           (job.body.empty() && !job.rows && data.streamPath == "-");
    if (fromStdin || (job.rows && !job.rows->Rewind()))
        Fail(ErrorCode::InvalidJob,
             "@(PageCount) counts the pages first: the body must be read twice, from a file",
             JobField::Body);
    Job count = job;
    count.format = formatPath;
    count.output = Output::File;
    // Only its pages are wanted: written where it stands, the file of the
    // count is neither staged nor synced (a document of a split paid twice).
    count.target = "/dev/null";
    count.progress = nullptr;
    count.warning = nullptr;
    count.pageCount = 0;
    JobResult counted = RunJob(count);
    if (!counted.ok()) {
        result.error = counted.error;
        throw Failure{};
    }
    if (job.rows) job.rows->Rewind();
    pageCount = counted.pages;
}

// Runs the report to its output, then checks that it is there.
void JobRun::RunReport(const WorkDir& work) {
    KestaOutput out = output;
    if (!printer.empty()) out.target = printer.c_str();
    std::string file = job.target;
    bool toDescriptor = job.output == Output::StandardOutput;
    if (toDescriptor && isatty(job.descriptor) == 1) {
        // GBK on a terminal is unreadable: the report goes to a file of
        // our own and is shown in the terminal's encoding.
        file = (Work(work) / "report.txt").string();
        toTerminal = file;
        toDescriptor = false;
        out.append = 0;
    } else if (ToFile(job.output)) {
        out.append = job.output == Output::Append ? 1 : 0;
    }
    if (ToText(job.output)) out.target = file.c_str();

    RunSettings s{&data, body, &original, {}, job.allowControl};
    s.cancel = job.cancel;
    s.emptyNumbers = job.emptyNumbers;
    s.pageCount = pageCount;
    if (job.progress)
        s.pageBegun = [this](int page) { job.progress({Progress::Kind::PageBegun, page, 0}); };
    std::optional<DataReport> report;  // FormatPrn is not deleted through a pointer
    if (toDescriptor)
        // Where the caller left it: never reopened, never emptied.
        report.emplace(s, formatPath.c_str(), kesta::OutputDescriptor{job.descriptor});
    else
        report.emplace(s, formatPath.c_str(), out);

    // Page setup: a value none of the format file's fails the job.
    if (!ApplyPageSetup(job, *report)) Fail(ErrorCode::InvalidJob, kesta::LastErrorString());
    if (!report->Precheck()) Fail(ErrorCode::Data, report->error());
    const std::string placed = job.output == Output::Png ? PngPage(job.target, 1) : job.target;
    // What stood there before tells an append's bytes and a drawing that was
    // not written; a text file made anew has no need of it (one look-up
    // fewer of its name, each document of a split).
    const bool compared =
        job.output == Output::Append || job.output == Output::Pdf || job.output == Output::Png;
    const FileIdentity before = compared ? IdentityOf(placed) : FileIdentity{};
    const int heldBefore = kesta::HeldOutputCount();
    const off_t offsetBefore = toDescriptor ? OffsetOf(job.descriptor) : -1;
    if (job.progress) KST_SetPageDrawn(PageDrawn, const_cast<Job*>(&job));
    int ok = report->Run();
    KST_SetPageDrawn(nullptr, nullptr);
    result.pages = report->pages();
    if (job.progress) job.progress({Progress::Kind::Finished, result.pages, result.pages});
    if (!ok && report->cancelled()) Fail(ErrorCode::Cancelled, "the run was cancelled");
    // A write the output refused says so, with the output and the system's
    // reason (the library's last error), whatever row was being committed.
    std::string refused = report->outputError();
    if (refused.empty() && !ok && ToText(job.output) &&
        kesta::LastError() == kesta::ErrorCode::Output)
        refused = kesta::LastErrorString();
    if (!refused.empty() && ToText(job.output) && toTerminal.empty())
        Fail(ErrorCode::Output, refused);
    if (!report->error().empty()) Fail(ErrorCode::Data, report->error());
    if (!ok) {
        // The library's message names neither the file nor the reason.
        std::string why = ToFile(job.output) && toTerminal.empty()
                              ? WhyNotWritable(job.target, job.output == Output::Append)
                              : "";
        if (!why.empty())
            result.error.cause = "cannot " +
                                 std::string(job.output == Output::Append ? "open " : "create ") +
                                 job.target + ": " + why;
        // A print at once fails the run when its job fails; the library said why.
        Fail(ErrorCode::Output, job.output == Output::Pdf   ? "no PDF was written"
                                : job.output == Output::Png ? "no PNG page was written"
                                                            : "the report was not output");
    }
    if (job.output == Output::Pdf || job.output == Output::Png) {
        // A failed print shows the library's message and leaves the old file
        // (or none) in place; a device or a pipe is written where it stands.
        const FileIdentity after = IdentityOf(placed);
        if (!after.exists || (after.regular && after.SameFile(before)))
            Fail(ErrorCode::Output,
                 job.output == Output::Pdf ? "no PDF was written" : "no PNG page was written");
    }
    // What the run wrote, where a file shows it.
    if (job.output == Output::Png) {
        long long bytes = 0;
        for (int page = 1;; ++page) {
            FileIdentity png = IdentityOf(PngPage(job.target, page));
            if (!png.regular) break;
            bytes += png.size;
        }
        result.bytes = bytes;
    } else if (toDescriptor) {
        off_t offset = OffsetOf(job.descriptor);
        if (offsetBefore >= 0 && offset >= offsetBefore) result.bytes = offset - offsetBefore;
    } else if (toTerminal.empty() && (ToFile(job.output) || job.output == Output::Pdf) &&
               kesta::HeldOutputCount() == heldBefore) {
        // A file whose commit is held (a split's batch) is not in its place
        // yet: whoever puts it there measures it.
        FileIdentity after = IdentityOf(job.target);
        if (after.regular)
            result.bytes = job.output == Output::Append && before.SameFile(after)
                               ? after.size - before.size
                               : after.size;
    }
}

// The text to the terminal, in its encoding.
void JobRun::Deliver() {
    if (toTerminal.empty()) return;
    std::ifstream in(toTerminal, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string shown = GbkToLocale(text);
    for (std::size_t at = 0; at < shown.size();) {
        ssize_t n = ::write(job.descriptor, shown.data() + at, shown.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            Fail(ErrorCode::Output,
                 std::string("cannot write ") +
                     (job.descriptor == 1 ? std::string("standard output")
                                          : "descriptor " + std::to_string(job.descriptor)) +
                     ": " + (n < 0 ? std::strerror(errno) : "a write failed"));
        at += static_cast<std::size_t>(n);
    }
    result.bytes = static_cast<long long>(shown.size());
}

JobResult JobRun::Run() {
    try {
        Validate();
        // Before anything is opened.
        std::vector<NamedInput> inputs = {{"the format file", job.format}, {"the data", job.data}};
        if (!job.body.empty()) inputs.push_back({"the body", job.body});
        RefuseOutputInput(inputs);
        LoadFormat();
        bool toPrinter = job.output == Output::Printer || job.output == Output::Print ||
                         job.output == Output::Preview;
        if (toPrinter && job.target.empty()) {  // printed on the file's PRINTER_NAME
            filePrinter = original.GetValue("OPTION", "PRINTER_NAME").value;
            RefuseOutputInput(inputs);
        }
        OpenData();
        SortBody();
        CheckTarget();
        WorkDir work;
        ChooseTarget(work);
        CheckPrinter();
        PrepareFormat(work);
        CountPages(work);
        RunReport(work);
        Deliver();
    } catch (const Failure&) {
    }
    return std::move(result);
}

}  // namespace

JobResult RunJob(const Job& job) {
    if (job.split) return RunSplit(job);  // each document through RunJob again
    return JobRun(job).Run();
}

void RemoveJobFilesOnSignal() noexcept {
    kesta::RemoveUnfinishedOutput();
    for (WorkSlot& s : workSlots)
        if (s.state.load() == WorkSlot::Set) RemoveFolderOnSignal(s.path);
}

}  // namespace kesta::runner
