// SPDX-License-Identifier: Apache-2.0
// The service's jobs: each kept in the state folder's jobs/ID/ (job.json,
// a line a state; its data; its document) and, until that folder is synced,
// in the journal of accepted jobs (serve/journal.h); run through the job
// runner, one queue a printer in the order accepted and the documents on a
// pool of workers.
#ifndef KESTA_SERVE_JOBS_H
#define KESTA_SERVE_JOBS_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kesta::serve {

struct Config;
class Journal;

enum class OutputKind { Printer, Pdf, Png, Text };

struct JobRecord {
    std::string id;
    long long sequence = 0;  // the order jobs were accepted in
    std::string templateName;
    OutputKind output = OutputKind::Pdf;
    std::string printer;
    std::string dataFile;  // the name inside the job's folder: data.json, data.csv, data.jsonl
    int copies = 1;        // a printer job: printed this often, one run a copy
    int firstPage = 0, lastPage = 0;  // a PNG job: the pages kept; 0: from the first, to the last
    // The job options (runner/job_options.h) by name, as text, in the order given.
    std::vector<std::pair<std::string, std::string>> options;
    bool cancelAsked = false;  // a running job: it stops at its next row or page
    // queued, running, done, failed, cancelled, interrupted
    std::string state = "queued";
    int page = 0, pages = 0;
    std::string errorCode, errorMessage, errorWhere;
    long long ended = 0;    // seconds since the epoch it ended at; 0 while it has not
    long long segment = 0;  // the journal's segment that holds it until it is removed; 0: none
    // A document that ended done: the bytes of its files, for the restart's
    // check; -1 unknown (not done, or recorded by an earlier version).
    long long documentBytes = -1;
};

// What a submission asks for, checked by the caller against the API.
struct Submission {
    std::string templateName;
    OutputKind output = OutputKind::Pdf;
    std::string printer;
    std::string dataFormat;  // json, csv, jsonl
    std::string data;
    int copies = 1;
    int firstPage = 0, lastPage = 0;
    std::vector<std::pair<std::string, std::string>> options;  // checked by SetJobOption
};

class JobQueue {
public:
    // log gets one line a job as it ends.
    JobQueue(const Config& config, std::function<void(const std::string&)> log);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Reads the jobs of an earlier run: queued ones queue again, a printer
    // job that was running is interrupted (it may have printed), a document
    // that was running runs again.  Then starts the workers.
    bool Start(std::string& error);
    // Lets the running jobs end, keeps the queued ones for the next start.
    void Stop();

    // Told once the job is on disk (ok, the job as queued) or refused
    // (status 429 full, 500 the state folder failed, and why); on the
    // caller's thread or on the one that syncs the journal.
    using Accepted =
        std::function<void(bool ok, const JobRecord& job, int status, const std::string& error)>;
    // Writes the job's folder, then hands it to the journal's thread, which
    // syncs the jobs that came meanwhile at once, queues them and tells them.
    void Submit(Submission s, Accepted done);
    bool Find(const std::string& id, JobRecord& out);
    // Cancels a queued job at once, asks a running one to stop (it ends
    // cancelled, or done when it was past stopping); false for no such job.
    bool Cancel(const std::string& id, JobRecord& out);
    std::string Folder(const std::string& id) const;
    // Told of every change of a job's state or page, on the thread that made
    // it, with the queue's lock held (so in order); set before Start.
    void SetObserver(std::function<void(const JobRecord&)> observer) {
        observer_ = std::move(observer);
    }

private:
    struct Lane {
        std::deque<std::string> ids;
        std::vector<std::thread> threads;
    };
    void Enqueue(const JobRecord& job);
    void Work(Lane* lane);
    void Run(const std::string& id);
    // Synced (and the job's folder's name too) for a printer's job and a
    // cancel; a document's states a crash may lose: it runs again.
    bool Save(const JobRecord& job, bool durably, std::string& error);
    void SaveOrLog(const JobRecord& job, bool durably);
    // The job's folder, job.json and data: fresh, a new folder (removed
    // again on failure); else the restart's, over what a crash left.
    bool Materialize(const JobRecord& job, const std::string& data, bool fresh, std::string& error);
    void Commit();  // the journal's thread
    void Retire();  // removes the closed segments, the file system synced
    void Close(long long segment);
    // Forgets the jobs that ended more than keep_hours ago, their folders too.
    void Prune();

    const Config& config_;
    std::function<void(const std::string&)> log_;
    std::function<void(const JobRecord&)> observer_;
    void Tell(const JobRecord& j) {
        if (observer_) observer_(j);
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false, started_ = false;
    std::map<std::string, JobRecord> jobs_;
    std::map<std::string, std::unique_ptr<Lane>> printerLanes_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;  // the cancel flags
    Lane documents_;
    long long nextSequence_ = 1;
    int queued_ = 0;

    // The accepted jobs on their way to the journal, and its segments.
    struct Pending {
        JobRecord job;
        std::string line;
        Accepted done;
    };
    std::unique_ptr<Journal> journal_;
    std::mutex commitMutex_;
    std::condition_variable commitWake_;
    std::vector<Pending> pending_;
    bool commitStop_ = false;
    int committing_ = 0;  // under mutex_: accepted, not yet queued
    std::thread committer_, retirer_;
    std::condition_variable retireWake_;  // under mutex_
    std::deque<long long> closed_;        // under mutex_: segments waiting to be removed
    long long retiredThrough_ = 0;        // under mutex_: the segments up to it are gone
};

const char* OutputName(OutputKind k);
// A job's id as the service makes them: a folder's name, never a path.
bool ValidJobId(const std::string& s);

}  // namespace kesta::serve

#endif
