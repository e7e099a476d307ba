// SPDX-License-Identifier: Apache-2.0
#include "serve/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "kesta_error.h"
#include "kesta_hooks.h"
#include "runner/job.h"
#include "runner/job_options.h"
#include "serve/config.h"
#include "serve/files.h"
#include "serve/journal.h"

namespace kesta::serve {

namespace {

using nlohmann::json;
namespace runner = kesta::runner;

// A segment of the journal holds this many jobs (or bytes of them), or those
// of this long, at most: then the file system is synced and it goes.  A
// restart reads each whole.
constexpr int kSegmentJobs = 16384;
constexpr size_t kSegmentBytes = 64u << 20;
constexpr auto kSegmentAge = std::chrono::seconds(30);

const char* ErrorName(runner::ErrorCode c) {
    switch (c) {
    case runner::ErrorCode::None: return "";
    case runner::ErrorCode::InvalidJob: return "invalid_job";
    case runner::ErrorCode::OutputIsInput: return "output_is_input";
    case runner::ErrorCode::FormatFile: return "format_file";
    case runner::ErrorCode::Data: return "data";
    case runner::ErrorCode::Target: return "target";
    case runner::ErrorCode::NoPrinter: return "no_printer";
    case runner::ErrorCode::Printer: return "printer";
    case runner::ErrorCode::NoDisplay: return "no_display";
    case runner::ErrorCode::System: return "system";
    case runner::ErrorCode::Output: return "output";
    case runner::ErrorCode::Cancelled: return "cancelled";
    }
    return "output";
}

bool OutputFromName(const std::string& s, OutputKind& k) {
    for (auto c : {OutputKind::Printer, OutputKind::Pdf, OutputKind::Png, OutputKind::Text})
        if (s == OutputName(c)) {
            k = c;
            return true;
        }
    return false;
}

json ToJson(const JobRecord& j) {
    return {{"id", j.id},
            {"sequence", j.sequence},
            {"template", j.templateName},
            {"output", OutputName(j.output)},
            {"printer", j.printer},
            {"dataFile", j.dataFile},
            {"copies", j.copies},
            {"firstPage", j.firstPage},
            {"lastPage", j.lastPage},
            {"options", j.options},
            {"state", j.state},
            {"pages", j.pages},
            {"errorCode", j.errorCode},
            {"errorMessage", j.errorMessage},
            {"errorWhere", j.errorWhere},
            {"ended", j.ended},
            {"documentBytes", j.documentBytes}};
}

bool FromJson(const json& v, JobRecord& j) {
    try {
        j.id = v.at("id").get<std::string>();
        j.sequence = v.at("sequence").get<long long>();
        j.templateName = v.at("template").get<std::string>();
        if (!OutputFromName(v.at("output").get<std::string>(), j.output)) return false;
        j.printer = v.at("printer").get<std::string>();
        j.dataFile = v.at("dataFile").get<std::string>();
        j.copies = v.value("copies", 1);
        j.firstPage = v.value("firstPage", 0);
        j.lastPage = v.value("lastPage", 0);
        if (auto o = v.find("options"); o != v.end())
            j.options = o->get<std::vector<std::pair<std::string, std::string>>>();
        j.state = v.at("state").get<std::string>();
        j.pages = v.value("pages", 0);
        j.errorCode = v.value("errorCode", "");
        j.errorMessage = v.value("errorMessage", "");
        j.errorWhere = v.value("errorWhere", "");
        j.ended = v.value("ended", 0LL);
        j.documentBytes = v.value("documentBytes", -1LL);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// job.json: a line the job as accepted, then one each state it was saved
// in (an earlier version kept the one line, rewritten).  The last whole line
// of the job named stands; one a crash cut short, or filled with what the
// disk held before, is passed over, and the state before it stands: a
// printer's job its "running", a document its "queued" (it runs again).
bool ReadRecord(const std::string& text, const std::string& id, JobRecord& out) {
    bool found = false;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        if (end == at) continue;
        json v = json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                             text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        JobRecord j;
        if (v.is_discarded() || !FromJson(v, j) || j.id != id) continue;
        out = std::move(j);
        found = true;
    }
    return found;
}

long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void RemoveFolder(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

std::string NewId(long long sequence) {
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1) std::fill(std::begin(r), std::end(r), 0);
    char s[40];
    std::snprintf(s, sizeof s, "%08lld-%02x%02x%02x%02x%02x%02x", sequence, r[0], r[1], r[2], r[3],
                  r[4], r[5]);
    return s;
}

// A PNG job's page range: the pages beyond it are removed; the kept ones
// keep their numbers.
void KeepPages(const std::string& folder, const JobRecord& j, int pages) {
    for (int page = 1; page <= pages; ++page) {
        if ((j.firstPage == 0 || page >= j.firstPage) && (j.lastPage == 0 || page <= j.lastPage))
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/page-%04d.png", page);
        ::unlink((folder + name).c_str());
    }
}

// Calls visit with each file of a document job's document as it ended (a
// PNG job keeps the pages of its range) until it returns false; false then.
// A page count edited in job.json stops at the first page not there.
template <typename Visit>
bool EachDocumentFile(const std::string& folder, const JobRecord& j, Visit visit) {
    switch (j.output) {
    case OutputKind::Printer: return true;
    case OutputKind::Pdf: return visit(folder + "/document.pdf");
    case OutputKind::Text: return visit(folder + "/document.txt");
    case OutputKind::Png: break;
    }
    const int last = j.lastPage > 0 ? std::min(j.lastPage, j.pages) : j.pages;
    for (int page = std::max(j.firstPage, 1); page <= last; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "/page-%04d.png", page);
        if (!visit(folder + name)) return false;
    }
    return true;
}

// The bytes of the document's files; -1 when one is not there.
long long DocumentBytes(const std::string& folder, const JobRecord& j) {
    long long bytes = 0;
    const bool there = EachDocumentFile(folder, j, [&bytes](const std::string& file) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        bytes += st.st_size;
        return true;
    });
    return there ? bytes : -1;
}

// Whether the file ends as a whole one of its kind does: a PDF with its
// %%EOF line, a PNG with its IEND chunk; a text has no such end.
bool EndsWhole(const std::string& file, OutputKind kind) {
    if (kind != OutputKind::Pdf && kind != OutputKind::Png) return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char tail[32];
    struct stat st {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t from = st.st_size > off_t{sizeof tail} ? st.st_size - off_t{sizeof tail} : 0;
        n = ::pread(fd, tail, sizeof tail, from);
    }
    ::close(fd);
    if (n <= 0) return false;
    std::string end(tail, static_cast<size_t>(n));
    if (kind == OutputKind::Png) {
        static const char kIend[] = "\0\0\0\0IEND\xae\x42\x60\x82";
        return end.size() >= 12 && end.compare(end.size() - 12, 12, kIend, 12) == 0;
    }
    while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' '))
        end.pop_back();
    return end.size() >= 5 && end.compare(end.size() - 5, 5, "%%EOF") == 0;
}

// A document job that ended done has its "done" written after its files
// took their places, neither synced: a crash may keep the state and lose
// the files' bytes.  Whole: every file there, of the size recorded when the
// job ended (an earlier version recorded none: not empty), and ending as a
// whole one of its kind.
bool DocumentWhole(const std::string& folder, const JobRecord& j) {
    const long long bytes = DocumentBytes(folder, j);
    if (bytes < 0 || (j.documentBytes >= 0 ? bytes != j.documentBytes : bytes == 0 && j.pages > 0))
        return false;
    return EachDocumentFile(folder, j,
                            [&j](const std::string& file) { return EndsWhole(file, j.output); });
}

// The library's syncs of the thread's outputs left out while a document
// job runs (kesta_hooks.h).
class OutputSyncsSkipped {
public:
    explicit OutputSyncsSkipped(bool skip) : skip_(skip) {
        if (skip_) kesta::SkipOutputSyncs(true);
    }
    ~OutputSyncsSkipped() {
        if (skip_) kesta::SkipOutputSyncs(false);
    }
    OutputSyncsSkipped(const OutputSyncsSkipped&) = delete;
    OutputSyncsSkipped& operator=(const OutputSyncsSkipped&) = delete;

private:
    bool skip_;
};

}  // namespace

bool ValidJobId(const std::string& s) {
    if (s.empty() || s.size() > 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

const char* OutputName(OutputKind k) {
    switch (k) {
    case OutputKind::Printer: return "printer";
    case OutputKind::Pdf: return "pdf";
    case OutputKind::Png: return "png";
    case OutputKind::Text: return "text";
    }
    return "pdf";
}

JobQueue::JobQueue(const Config& config, std::function<void(const std::string&)> log)
    : config_(config), log_(std::move(log)) {}

JobQueue::~JobQueue() { Stop(); }

std::string JobQueue::Folder(const std::string& id) const { return config_.state + "/jobs/" + id; }

bool JobQueue::Save(const JobRecord& job, bool durably, std::string& error) {
    // A state is a line appended to job.json (ReadRecord): no file is made
    // or freed for it.  The newline before it ends a line a crash cut short.
    std::string folder = Folder(job.id), line = "\n" + ToJson(job).dump() + "\n";
    if (!AppendFile(folder + "/job.json", line, 0600, durably, error)) return false;
    // The names too: until its journal's segment goes, only the journal has
    // the folder and its job.json synced.
    return !durably || (SyncFolder(folder, error) && SyncFolder(config_.state + "/jobs", error));
}

void JobQueue::SaveOrLog(const JobRecord& job, bool durably) {
    std::string error;
    if (!Save(job, durably, error)) log_("job " + job.id + ": " + error);
}

bool JobQueue::Materialize(const JobRecord& job, const std::string& data, bool fresh,
                           std::string& error) {
    std::string folder = Folder(job.id), record = ToJson(job).dump() + "\n";
    if (!fresh) {
        // The restart's: what a crash left of the folder is written over.
        return MakeFolders(folder, error) &&
               WriteFileQuickly(folder + "/" + job.dataFile, data, 0600, error) &&
               WriteFileQuickly(folder + "/job.json", record, 0600, error);
    }
    // A folder made just now, read by nobody before the journal holds the
    // job: its files are written in place.  A crash that cuts them short
    // leaves a job.json unreadable or its data torn, and the journal has both.
    if (!MakeFolder(folder, error)) {
        std::string again;
        if (errno != ENOENT || !MakeFolders(config_.state + "/jobs", again) ||
            !MakeFolder(folder, error))
            return false;
    }
    if (CreateFile(folder + "/" + job.dataFile, data, 0600, error) &&
        CreateFile(folder + "/job.json", record, 0600, error))
        return true;
    RemoveFolder(folder);
    return false;
}

bool JobQueue::Start(std::string& error) {
    std::string jobsDir = config_.state + "/jobs", journalDir = config_.state + "/journal";
    if (!MakeFolders(jobsDir, error) || !MakeFolders(journalDir, error)) return false;
    journal_ = std::make_unique<Journal>(journalDir);
    std::vector<JobRecord> found;
    std::vector<std::string> unreadable;
    if (DIR* d = ::opendir(jobsDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name, text;
            if (name[0] == '.') continue;
            if (!ReadWholeFile(jobsDir + "/" + name + "/job.json", text)) {
                unreadable.push_back(name);
                continue;
            }
            JobRecord j;
            if (!ReadRecord(text, name, j)) {
                unreadable.push_back(name);
                continue;
            }
            found.push_back(j);
        }
        ::closedir(d);
    }
    // Before the journal is read: a job that runs again has its data
    // written again from it too, as the crash may have cut that as well.
    int remade = 0;
    for (JobRecord& j : found) {
        if (j.state != "done" || j.output == OutputKind::Printer || DocumentWhole(Folder(j.id), j))
            continue;
        j.state = "queued";
        j.page = j.pages = 0;
        j.ended = 0;
        j.documentBytes = -1;
        ++remade;
    }
    if (remade > 0)
        log_("state folder " + jobsDir + ": " + std::to_string(remade) +
             " done jobs whose documents did not reach the disk whole run again");
    // The journal's segments left by a crash: a job whose folder the crash
    // took, or left with half of its data, is written again from it.
    std::vector<long long> leftovers;
    if (!journal_->Leftovers(leftovers, error)) return false;
    std::map<std::string, size_t> known;
    for (size_t i = 0; i < found.size(); ++i) known[found[i].id] = i;
    for (long long segment : leftovers)
        for (auto& line : journal_->Lines(segment)) {
            json v = json::parse(line, nullptr, false);
            JobRecord j;
            auto data = v.is_object() ? v.find("data") : v.end();
            if (v.is_discarded() || data == v.end() || !data->is_string() || !FromJson(v, j) ||
                !ValidJobId(j.id)) {
                log_("journal " + journalDir + ": a line unreadable, left out");
                continue;
            }
            auto at = known.find(j.id);
            if (at == known.end()) {
                if (!Materialize(j, data->get<std::string>(), false, error)) return false;
                known[j.id] = found.size();
                found.push_back(j);
                log_("job " + j.id + ": its folder written again from the journal");
                continue;
            }
            const JobRecord& there = found[at->second];
            bool runs = there.state == "queued" ||
                        (there.state == "running" && there.output != OutputKind::Printer);
            if (runs && !WriteFileQuickly(Folder(j.id) + "/" + there.dataFile,
                                          data->get<std::string>(), 0600, error))
                return false;
        }
    for (auto& name : unreadable)
        if (!known.count(name))
            log_("job folder " + jobsDir + "/" + name + ": job.json unreadable, left alone");
    if (!leftovers.empty()) {
        // The folders now hold all the segments said.
        if (!SyncFileSystem(config_.state, error)) return false;
        for (long long segment : leftovers)
            if (!journal_->Remove(segment, error)) return false;
    }
    if (!journal_->Begin(leftovers.empty() ? 1 : leftovers.back() + 1, error)) return false;
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.sequence < b.sequence; });
    std::unique_lock lock(mutex_);
    for (auto& j : found) {
        nextSequence_ = std::max(nextSequence_, j.sequence + 1);
        if (j.state == "running") {
            if (j.output == OutputKind::Printer) {
                // It may have reached the printer: printing it again could
                // print it twice, so its user decides.
                j.state = "interrupted";
                j.errorCode = "interrupted";
                j.errorMessage =
                    "the service stopped while the job was printing; it is not printed again";
                j.ended = Now();
                SaveOrLog(j, true);
                log_("job " + j.id + " printer=" + j.printer + " result=interrupted");
            } else {
                j.state = "queued";
            }
        }
        jobs_[j.id] = j;
        if (j.state == "queued") Enqueue(j);
    }
    int width = config_.workers;
    if (width <= 0) {
        // One processor a document, less the one that accepting keeps: a
        // burst of submissions is answered while the documents are drawn.
        int processors = static_cast<int>(std::thread::hardware_concurrency());
        width = std::max(1, processors > 2 ? processors - 1 : processors);
    }
    for (int i = 0; i < width; ++i) documents_.threads.emplace_back([this] { Work(&documents_); });
    committer_ = std::thread([this] { Commit(); });
    retirer_ = std::thread([this] { Retire(); });
    started_ = true;
    lock.unlock();
    Prune();
    return true;
}

void JobQueue::Enqueue(const JobRecord& j) {
    Lane* lane = &documents_;
    if (j.output == OutputKind::Printer) {
        auto& l = printerLanes_[j.printer];
        if (!l) {
            l = std::make_unique<Lane>();
            Lane* raw = l.get();
            raw->threads.emplace_back([this, raw] { Work(raw); });
        }
        lane = l.get();
    }
    lane->ids.push_back(j.id);
    ++queued_;
    wake_.notify_all();
}

void JobQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    retireWake_.notify_all();
    {
        // The jobs handed to the journal are synced and answered still.
        std::lock_guard lock(commitMutex_);
        commitStop_ = true;
    }
    commitWake_.notify_all();
    if (committer_.joinable()) committer_.join();
    if (retirer_.joinable()) retirer_.join();
    for (auto& t : documents_.threads) t.join();
    for (auto& [name, lane] : printerLanes_)
        for (auto& t : lane->threads) t.join();
}

void JobQueue::Work(Lane* lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !lane->ids.empty(); });
        if (stopping_) return;  // the queued stay queued on disk
        std::string id = lane->ids.front();
        lane->ids.pop_front();
        --queued_;
        lock.unlock();
        Run(id);
        lock.lock();
    }
}

void JobQueue::Submit(Submission s, Accepted done) {
    JobRecord j;
    std::unique_lock lock(mutex_);
    if (queued_ + committing_ >= config_.maxQueued) {
        lock.unlock();
        done(false, j, 429,
             "the queue is full (" + std::to_string(config_.maxQueued) + " jobs waiting)");
        return;
    }
    j.sequence = nextSequence_++;
    j.id = NewId(j.sequence);
    ++committing_;
    lock.unlock();
    j.templateName = s.templateName;
    j.output = s.output;
    j.printer = s.printer;
    j.dataFile = "data." + s.dataFormat;
    j.copies = s.copies;
    j.firstPage = s.firstPage;
    j.lastPage = s.lastPage;
    j.options = s.options;
    std::string error, line;
    bool ok = Materialize(j, s.data, true, error);
    if (ok) {
        try {
            json v = ToJson(j);
            v["data"] = std::move(s.data);
            line = v.dump() + "\n";
        } catch (const json::exception& e) {
            error = std::string("the job cannot be written to the journal: ") + e.what();
            RemoveFolder(Folder(j.id));
            ok = false;
        }
    }
    if (!ok) {
        lock.lock();
        --committing_;
        lock.unlock();
        done(false, j, 500, error);
        return;
    }
    {
        std::lock_guard commit(commitMutex_);
        pending_.push_back({std::move(j), std::move(line), std::move(done)});
    }
    commitWake_.notify_one();
}

void JobQueue::Close(long long segment) {
    {
        std::lock_guard lock(mutex_);
        closed_.push_back(segment);
    }
    retireWake_.notify_one();
}

void JobQueue::Commit() {
    auto opened = std::chrono::steady_clock::now();
    int records = 0;
    size_t bytes = 0;
    std::unique_lock lock(commitMutex_);
    for (;;) {
        commitWake_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return commitStop_ || !pending_.empty(); });
        std::vector<Pending> batch;
        batch.swap(pending_);
        bool stop = commitStop_;
        lock.unlock();
        if (!batch.empty()) {
            std::string lines, error;
            for (auto& p : batch) lines += p.line;
            long long abandoned = -1;
            bool ok = journal_->Append(lines, abandoned, error);
            if (abandoned >= 0) {
                Close(abandoned);
                records = 0;
                bytes = 0;
                opened = std::chrono::steady_clock::now();
            }
            long long segment = journal_->Current();
            bool prune = false;
            {
                std::lock_guard queue(mutex_);
                committing_ -= static_cast<int>(batch.size());
                for (auto& p : batch) {
                    if (!ok) break;
                    p.job.segment = segment;
                    jobs_[p.job.id] = p.job;
                    if (!stopping_) Enqueue(p.job);
                    Tell(p.job);
                    prune = prune || p.job.sequence % 100 == 0;
                }
            }
            if (!ok) {
                log_("journal: " + error);
                for (auto& p : batch) RemoveFolder(Folder(p.job.id));
            } else {
                records += static_cast<int>(batch.size());
                bytes += lines.size();
            }
            for (auto& p : batch) p.done(ok, p.job, 500, error);
            if (prune) Prune();
        }
        if (stop) return;  // the segment is read again at the next start
        if (records >= kSegmentJobs || bytes >= kSegmentBytes ||
            (records > 0 && std::chrono::steady_clock::now() - opened >= kSegmentAge)) {
            long long closed = 0;
            std::string error;
            if (!journal_->Next(closed, error)) log_("journal: " + error);
            Close(closed);
            records = 0;
            bytes = 0;
            opened = std::chrono::steady_clock::now();
        }
        lock.lock();
    }
}

void JobQueue::Retire() {
    std::unique_lock lock(mutex_);
    for (;;) {
        retireWake_.wait(lock, [&] { return stopping_ || !closed_.empty(); });
        if (stopping_) return;
        std::vector<long long> segments(closed_.begin(), closed_.end());
        lock.unlock();
        // One sync for every segment closed by now: their jobs' folders were
        // all written before they were closed.
        std::string error;
        bool ok = SyncFileSystem(config_.state, error);
        size_t removed = 0;
        while (ok && removed < segments.size() && journal_->Remove(segments[removed], error))
            ++removed;
        lock.lock();
        for (size_t i = 0; i < removed; ++i) {
            retiredThrough_ = closed_.front();
            closed_.pop_front();
        }
        if (removed < segments.size()) {
            log_("journal: " + error + "; tried again in a minute");
            retireWake_.wait_for(lock, std::chrono::minutes(1), [&] { return stopping_; });
        }
    }
}

void JobQueue::Prune() {
    long long before = Now() - static_cast<long long>(config_.keepHours) * 3600;
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            // Not while the journal holds it: a crash would bring it back.
            if (it->second.ended != 0 && it->second.ended < before &&
                it->second.segment <= retiredThrough_) {
                gone.push_back(it->first);
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& id : gone) RemoveFolder(Folder(id));
}

bool JobQueue::Find(const std::string& id, JobRecord& out) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    out = it->second;
    return true;
}

bool JobQueue::Cancel(const std::string& id, JobRecord& out) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    JobRecord& j = it->second;
    if (j.state == "queued") {
        Lane* lane = j.output == OutputKind::Printer ? printerLanes_[j.printer].get() : &documents_;
        auto pos = std::find(lane->ids.begin(), lane->ids.end(), id);
        if (pos != lane->ids.end()) {
            lane->ids.erase(pos);
            --queued_;
            j.state = "cancelled";
            j.ended = Now();
            SaveOrLog(j, true);
            Tell(j);
            log_("job " + id + " result=cancelled");
        }
    } else if (j.state == "running" && !j.cancelAsked) {
        if (auto flag = running_.find(id); flag != running_.end()) {
            flag->second->store(true);
            j.cancelAsked = true;
            Tell(j);
        }
    }
    out = j;
    return true;
}

void JobQueue::Run(const std::string& id) {
    JobRecord j;
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        std::lock_guard lock(mutex_);
        JobRecord& live = jobs_[id];
        live.state = "running";
        live.page = 0;
        live.cancelAsked = false;
        j = live;
        running_[id] = std::make_shared<std::atomic<bool>>(false);
        cancel = running_[id];
        Tell(live);
    }
    // On disk before the printer sees a byte: a crash from here on is an
    // interruption, never a second print.  A document that was running when
    // the service stopped runs again, as one queued does: its state is not
    // written until it ends.
    if (j.output == OutputKind::Printer) SaveOrLog(j, true);
    auto begun = std::chrono::steady_clock::now();
    std::string folder = Folder(id);
    runner::Job job;
    job.format = config_.templates + "/" + j.templateName + ".fmt";
    job.data = folder + "/" + j.dataFile;
    switch (j.output) {
    case OutputKind::Printer:
        job.output = runner::Output::Printer;
        job.target = j.printer;
        break;
    case OutputKind::Pdf:
        job.output = runner::Output::Pdf;
        job.target = folder + "/document.pdf";
        break;
    case OutputKind::Png:
        job.output = runner::Output::Png;
        job.target = folder + "/page";
        break;
    case OutputKind::Text:
        job.output = runner::Output::File;
        job.target = folder + "/document.txt";
        break;
    }
    job.progress = [this, &id](const runner::Progress& p) {
        std::lock_guard lock(mutex_);
        JobRecord& live = jobs_[id];
        if (p.kind == runner::Progress::Kind::PageBegun) live.page = p.page;
        if (p.pages > 0) live.pages = p.pages;
        if (p.kind == runner::Progress::Kind::PageBegun) Tell(live);
    };
    job.cancel = cancel.get();
    runner::JobResult r;
    // A document's files take their places unsynced: its "done" is written
    // after them, and the restart checks the document of every job that
    // ended done, so one a crash lost runs again.  A printer's job has an
    // effect outside the service and keeps every sync.
    OutputSyncsSkipped skipped(j.output != OutputKind::Printer);
    // Checked when the job was accepted; a job.json edited since fails here.
    for (auto& [name, value] : j.options)
        if (std::string problem = runner::SetJobOption(job, name, value); !problem.empty()) {
            r.error.code = runner::ErrorCode::InvalidJob;
            r.error.message = problem;
            break;
        }
    // A printer's copies are runs of their own, one after the other, so each
    // is whole on paper; a cancel stops between them too.
    for (int copy = 0; copy < j.copies && r.ok(); ++copy) {
        if (copy > 0 && cancel->load()) r.error.code = runner::ErrorCode::Cancelled;
        if (r.ok()) r = runner::RunJob(job);
    }
    if (r.ok() && j.output == OutputKind::Png) KeepPages(folder, j, r.pages);
    j.pages = r.pages;
    j.ended = Now();
    if (!r.ok() && cancel->load()) {
        // Whatever the run stopped on once asked to stop (the printer's
        // wait ran out, say): the user's cancel is why.
        j.state = "cancelled";
        j.errorCode = "cancelled";
        j.errorMessage = j.output == OutputKind::Printer
                             ? "cancelled while printing: what reached the printer may print"
                             : "cancelled before the document was made";
        j.errorWhere.clear();
    } else if (r.ok() && j.output != OutputKind::Printer && r.pages > config_.maxPages) {
        j.state = "failed";
        j.errorCode = "too_many_pages";
        j.errorMessage = "the document has " + std::to_string(r.pages) + " pages, more than the " +
                         std::to_string(config_.maxPages) + " the service keeps";
    } else if (r.ok()) {
        j.state = "done";
        if (j.output != OutputKind::Printer) j.documentBytes = DocumentBytes(folder, j);
    } else {
        j.state = "failed";
        j.errorCode = ErrorName(r.error.code);
        j.errorMessage =
            r.error.cause.empty() ? r.error.message : r.error.cause + ": " + r.error.message;
        j.errorWhere = r.error.where;
        // The runner says the report was not output; the library's last
        // error on this thread says why (the printer's address and reason).
        if (r.error.cause.empty() && kesta::LastError() != kesta::ErrorCode::None &&
            *kesta::LastErrorString())
            j.errorMessage += ": " + std::string(kesta::LastErrorString());
    }
    SaveOrLog(j, j.output == OutputKind::Printer);
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        JobRecord& live = jobs_[id];
        live.state = j.state;
        live.pages = j.pages;
        live.errorCode = j.errorCode;
        live.errorMessage = j.errorMessage;
        live.errorWhere = j.errorWhere;
        live.ended = j.ended;
        live.documentBytes = j.documentBytes;
        Tell(live);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - begun)
                  .count();
    log_("job " + id + " template=" + j.templateName + " output=" + OutputName(j.output) +
         (j.printer.empty() ? "" : " printer=" + j.printer) + " pages=" + std::to_string(j.pages) +
         " result=" + j.state + (j.errorCode.empty() ? "" : "/" + j.errorCode) +
         " ms=" + std::to_string(ms));
}

}  // namespace kesta::serve
