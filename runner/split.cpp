// SPDX-License-Identifier: Apache-2.0
#include "runner/split.h"

#include <kesta_hooks.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "runner/encoding.h"
#include "runner/sort.h"

namespace kesta::runner {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The rows of one group, handed to its document's run.
class GroupRows : public RowSource {
public:
    explicit GroupRows(std::vector<Commit> rows) : rows(std::move(rows)) {}
    bool Next(Commit& row) override {
        if (next == rows.size()) return false;
        row = rows[next++];
        return true;
    }
    bool Rewind() override {
        next = 0;
        return true;
    }

private:
    std::vector<Commit> rows;
    std::size_t next = 0;
};

struct Document {
    std::size_t index = 0;
    std::string target, key;  // key in UTF-8, for the manifest
    std::vector<Commit> rows;
    std::map<std::string, Micros> sums;  // of the columns the report sums (GBK)
};

// A document made, and where its file waits for its commit.
struct Made {
    Document doc;
    JobResult result;
    int held = -1;  // its place among its thread's held files, if it waits
};

// The documents a thread made put in place together (kesta_hooks.h,
// CommitHeldOutputs): each file synced, then renamed, then its folder synced
// once; a document is a success only once its file is on disk under its name.
void Settle(std::vector<Made>& made) {
    bool waiting = false;
    for (const Made& m : made) waiting = waiting || m.held >= 0;
    if (!waiting) return;
    const std::vector<std::string> errors = kesta::CommitHeldOutputs();
    for (Made& m : made) {
        if (m.held < 0) continue;
        const std::string failed = static_cast<std::size_t>(m.held) < errors.size()
                                       ? errors[static_cast<std::size_t>(m.held)]
                                       : "cannot create " + m.doc.target + ": it was not written";
        if (!m.result.ok()) continue;
        if (!failed.empty()) {
            m.result.error.code = ErrorCode::Output;
            m.result.error.message = failed;
            continue;
        }
        // What the run measured was the file before it took its place.
        struct stat st {};
        if (::stat(m.doc.target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            m.result.bytes = st.st_size;
    }
}

// Holds the commits of a thread's text files while it makes documents, and
// gives the thread back as it was.
class HeldCommits {
public:
    explicit HeldCommits(bool hold) : hold(hold) {
        if (hold) kesta::HoldOutputCommits(true);
    }
    ~HeldCommits() {
        if (!hold) return;
        // Whatever a way out of the split left held goes in place all the same.
        kesta::CommitHeldOutputs();
        kesta::HoldOutputCommits(false);
    }
    HeldCommits(const HeldCommits&) = delete;
    HeldCommits& operator=(const HeldCommits&) = delete;

private:
    bool hold;
};

// The columns a report's computed values add up.
std::set<std::string> SummedColumns(const ReportData& data) {
    std::set<std::string> columns;
    for (const auto* list : {&data.header, &data.footer, &data.lastFooter, &data.firstHeader,
                             &data.firstFooter, &data.groupHeader, &data.groupFooter})
        for (const Commit& c : *list)
            for (const auto& [name, v] : c.values)
                if (v.kind == Value::Kind::Sum || v.kind == Value::Kind::PageSum ||
                    v.kind == Value::Kind::GroupSum || v.capitalsOfSum || v.capitalsOfPageSum ||
                    v.capitalsOfGroupSum)
                    columns.insert(v.text);
    return columns;
}

// An amount to the cent, "-1234.50", whatever the locale.
std::string CentsText(Micros m) {
    const bool negative = m < 0;
    Micros cents = ((negative ? -m : m) + 5'000) / 10'000;
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, "%02d", static_cast<int>(cents % 100));
    return (negative && cents != 0 ? "-" : "") +
           std::to_string(static_cast<unsigned long long>(cents / 100)) + "." + fraction;
}

JobResult Refused(ErrorCode code, JobField field, const std::string& message,
                  const std::string& where = "") {
    JobResult r;
    r.error.code = code;
    r.error.field = field;
    r.error.message = message;
    r.error.where = where;
    return r;
}

bool FileOutput(Output o) {
    return o == Output::File || o == Output::Append || o == Output::Pdf || o == Output::Png;
}

// The key's values in UTF-8, as the manifest and the messages show them.
std::string KeyShown(const std::string& key) {
    std::string shown;
    for (char ch : key) shown += ch == '\0' ? ',' : ch;
    if (!shown.empty()) shown.pop_back();
    return GbkToUtf8(shown);
}

// The outputs a manifest records as made.
std::set<std::string> DoneIn(const std::string& manifest, std::string* why) {
    std::set<std::string> done;
    std::ifstream in(manifest);
    if (!in) {
        *why = manifest + ": cannot open: " + std::strerror(errno);
        return done;
    }
    std::string line;
    for (long n = 1; std::getline(in, line); ++n) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json j = json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("output") || !j["output"].is_string() ||
            !j.contains("result") || !j["result"].is_string()) {
            // The last line of an interrupted run may be cut short.
            if (in.peek() == EOF) break;
            *why = manifest + ":" + std::to_string(n) + ": not a line of a manifest";
            return done;
        }
        if (j["result"] == "ok") done.insert(j["output"].get<std::string>());
    }
    return done;
}

}  // namespace

std::uint64_t KeyHash(const std::string& key) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a: the same on every machine
    for (unsigned char ch : key) h = (h ^ ch) * 1099511628211ULL;
    // Mixed, so that its remainder by any N spreads the keys evenly.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

bool NameOutput(const std::string& pattern, const Commit& row, std::string* out, std::string* why) {
    out->clear();
    for (std::size_t at = 0; at < pattern.size();) {
        std::size_t open = pattern.find('{', at);
        std::size_t close = open == std::string::npos ? open : pattern.find('}', open);
        if (close == std::string::npos) {
            out->append(pattern, at, std::string::npos);
            break;
        }
        out->append(pattern, at, open - at);
        std::string column = pattern.substr(open + 1, close - open - 1);
        std::optional<std::string> gbk = Utf8ToGbk(column);
        const Value* value = nullptr;
        for (const auto& [name, v] : row.values)
            if (gbk && name == *gbk) value = &v;
        if (!value) {
            *why = "the output's pattern names {" + column + "}, which the row has no value of";
            return false;
        }
        std::string text = GbkToUtf8(value->text.empty() && value->kind == Value::Kind::Integer
                                         ? std::to_string(value->integer)
                                         : value->text);
        std::string problem;
        if (text.empty() || text == "." || text == "..")
            problem = "it names no file";
        else if (text.front() == '-')
            problem = "it begins with '-'";
        else if (text.size() > NAME_MAX)
            problem = "it is longer than " + std::to_string(NAME_MAX) + " bytes";
        for (unsigned char ch : text)
            if (problem.empty() && (ch == '/' || ch < 0x20 || ch == 0x7F))
                problem = ch == '/' ? "it holds a '/'" : "it holds a control byte or a NUL";
        if (!problem.empty()) {
            *why = "the value \"" + text + "\" of {" + column +
                   "} would make an unsafe file name: " + problem;
            return false;
        }
        out->append(text);
        at = close + 1;
    }
    for (const auto& part : fs::path(*out))
        if (part.string().size() > NAME_MAX) {
            *why = *out + ": a file name longer than " + std::to_string(NAME_MAX) + " bytes";
            return false;
        }
    return true;
}

JobResult RunSplit(const Job& job) {
    if (job.shards < 1 || job.shard < 0 || job.shard >= job.shards)
        return Refused(ErrorCode::InvalidJob, JobField::Split,
                       "a shard is I/N with 0 <= I < N (" + std::to_string(job.shard) + "/" +
                           std::to_string(job.shards) + ")");
    const bool named = job.target.find('{') != std::string::npos;
    if (FileOutput(job.output) && !named)
        return Refused(ErrorCode::InvalidJob, JobField::Target,
                       "a split names each document's output: put {COLUMN} in " + job.target);
    ReportData data;
    std::unique_ptr<RowSource> stream;
    std::unique_ptr<RowSource> sorted;  // the body by group_by, when sorted first
    RowSource* body = job.rows;
    try {
        std::string ext = fs::path(job.data).extension().string();
        if (job.data.empty() || ext == ".csv" || ext == ".jsonl" || ext == ".ndjson" ||
            job.data == "-")
            return Refused(ErrorCode::InvalidJob, JobField::Split,
                           "a split takes its groups from a JSON report's \"group_by\"");
        data = ReadReport(job.data);
        if (data.groupBy.empty())
            return Refused(ErrorCode::InvalidJob, JobField::Split,
                           job.data + ": a split needs \"group_by\" in the report");
        std::string section = data.streamSection;
        if (!job.section.empty()) {
            std::optional<std::string> gbk = Utf8ToGbk(job.section);
            if (!gbk)
                return Refused(ErrorCode::InvalidJob, JobField::Section,
                               "the section name is not UTF-8 text that GBK can hold");
            section = *gbk;
        }
        std::string path = job.body.empty() ? data.streamPath : job.body;
        if (!body && !path.empty()) {
            stream = OpenStream(path, job.body.empty() ? data.streamFormat : job.bodyFormat,
                                section, job.encoding);
            body = stream.get();
        }
        if (job.sort || data.sortGroups) {
            if (body) {
                sorted = std::make_unique<SortedRows>(*body, data.groupBy);
                body = sorted.get();
            } else {
                SortRows(data.body, data.groupBy);
            }
        }
    } catch (const DataError& e) {
        return Refused(ErrorCode::Data, JobField::None, e.what());
    }
    // What each document's run would read of the report again, read once;
    // its rows are the document's own.
    std::vector<Commit> rows = std::move(data.body);
    const ReportData frame = data;
    data.body = std::move(rows);
    std::set<std::string> done;
    if (!job.resume.empty()) {
        std::string why;
        done = DoneIn(job.resume, &why);
        if (!why.empty()) return Refused(ErrorCode::Data, JobField::None, why, job.resume);
    }
    std::FILE* manifest = nullptr;
    if (!job.manifest.empty()) {
        manifest = std::fopen(job.manifest.c_str(), job.manifest == job.resume ? "a" : "w");
        if (!manifest)
            return Refused(ErrorCode::Target, JobField::None,
                           job.manifest + ": cannot create: " + std::strerror(errno));
    }

    const int workers = job.output == Output::StandardOutput || job.output == Output::Preview ? 1
                        : job.parallel > 0
                            ? job.parallel
                            : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // A text file's sync, rename and folder sync are what a small document
    // costs most: each thread's are done a batch at a time.  The batch stays
    // within what the library lists for a signal (512 files at once).
    const bool batched = job.output == Output::File && named;
    const std::size_t batch =
        batched ? std::clamp<std::size_t>(384 / static_cast<std::size_t>(workers), 1, 32) : 1;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Document> queue;
    std::map<std::size_t, std::pair<Document, JobResult>> finished;  // waiting for their turn
    std::size_t nextWritten = 0, produced = 0;
    bool stop = false, ended = false;
    JobResult total;
    total.bytes = 0;

    // Results in the order of the groups: the manifest and the first error
    // are those of -j 1.
    auto record = [&](Document doc, JobResult r) {
        finished.emplace(doc.index, std::make_pair(std::move(doc), std::move(r)));
        for (auto it = finished.find(nextWritten); it != finished.end();
             it = finished.find(nextWritten)) {
            auto& [d, result] = it->second;
            if (manifest) {
                nlohmann::ordered_json sum = nlohmann::ordered_json::object();
                for (const auto& [column, m] : d.sums) sum[GbkToUtf8(column)] = CentsText(m);
                nlohmann::ordered_json line = {
                    {"key", d.key},
                    {"output", d.target},
                    {"pages", result.pages},
                    {"sum", sum},
                    {"result", result.ok() ? "ok" : result.error.message}};
                if (std::fputs((line.dump() + "\n").c_str(), manifest) < 0 ||
                    std::fflush(manifest) != 0) {
                    if (total.ok()) {
                        total.error.code = ErrorCode::System;
                        total.error.message =
                            job.manifest + ": cannot write: " + std::strerror(errno);
                    }
                    stop = true;
                }
            }
            if (total.ok()) {
                if (result.ok()) {
                    total.pages += result.pages;
                    ++total.documents;
                    if (result.bytes >= 0) total.bytes += result.bytes;
                } else {
                    total.error = result.error;
                    stop = true;
                }
            }
            finished.erase(it);
            ++nextWritten;
        }
        changed.notify_all();
    };
    // One document, without the lock held.
    auto run = [&](Document& doc) {
        GroupRows rows(std::move(doc.rows));
        Job one = job;
        one.split = false;
        one.rows = &rows;
        one.body.clear();
        one.target = named ? doc.target : job.target;
        one.manifest.clear();
        one.report = &frame;
        if (workers > 1) one.progress = nullptr;
        if (workers > 1 && job.warning)
            one.warning = [&](const std::string& w) {
                std::lock_guard<std::mutex> g(lock);
                job.warning(w);
            };
        return RunJob(one);
    };
    auto make = [&](Document doc) {
        const int before = batched ? kesta::HeldOutputCount() : 0;
        Made m;
        m.result = run(doc);
        m.doc = std::move(doc);
        if (batched && kesta::HeldOutputCount() > before) m.held = kesta::HeldOutputCount() - 1;
        return m;
    };
    // A failure is recorded at once, so that the documents after it are not made.
    auto due = [&](const std::vector<Made>& made) {
        return !made.empty() && (made.size() >= batch || !made.back().result.ok());
    };
    // The lock held.
    auto settle = [&](std::unique_lock<std::mutex>& held, std::vector<Made>& made) {
        held.unlock();
        Settle(made);
        held.lock();
        for (Made& m : made) record(std::move(m.doc), std::move(m.result));
        made.clear();
    };
    auto work = [&] {
        HeldCommits holding(batched);
        std::vector<Made> made;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // Nothing more to make at once: what was made goes in place
            // before this thread waits.
            if (due(made) || (!made.empty() && queue.empty())) settle(held, made);
            changed.wait(held, [&] { return !queue.empty() || ended; });
            if (queue.empty()) return;
            Document doc = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            if (!stop) {
                held.unlock();
                made.push_back(make(std::move(doc)));
                held.lock();
            } else {
                JobResult r;
                r.error.code = ErrorCode::Output;
                r.error.message = "not made: an earlier document failed";
                record(std::move(doc), std::move(r));
            }
        }
    };
    // A graphics output's first document is made on this thread, and -j 1
    // makes all there: the Qt application the library makes for them
    // belongs to the thread that called, not to a worker.
    const bool graphics =
        job.output == Output::Pdf || job.output == Output::Png || job.output == Output::Print;
    std::vector<std::thread> threads;
    auto start = [&] {
        for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    };
    if (!graphics && workers > 1) start();  // else after the first document, if at all

    // The groups, read on this thread, each handed on whole.
    std::string failure, failureWhere;
    HeldCommits holding(batched && workers == 1);
    std::vector<Made> mine;  // made on this thread, waiting for their commit
    auto hand = [&](Document doc) {
        if (threads.empty()) {
            doc.index = produced++;
            mine.push_back(make(std::move(doc)));
            std::unique_lock<std::mutex> held(lock);
            if (due(mine) || workers > 1) settle(held, mine);
            if (workers > 1) start();
            return !stop;
        }
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held,
                     [&] { return queue.size() < static_cast<std::size_t>(2 * workers) || stop; });
        if (stop) return false;
        doc.index = produced++;
        queue.push_back(std::move(doc));
        changed.notify_all();
        return true;
    };
    try {
        std::set<std::string> seen;
        const std::set<std::string> summed = SummedColumns(data);
        Document doc;
        std::string key, current, missing;
        bool inGroup = false, take = false;
        std::size_t next = 0;
        Commit row;
        auto nextRow = [&] {
            if (body) return body->Next(row);
            if (next == data.body.size()) return false;
            row = data.body[next++];
            return true;
        };
        for (bool more = nextRow();; more = nextRow()) {
            if (more && !GroupKeyOf(data.groupBy, row, &key, &missing)) {
                failureWhere = row.where;
                failure = NoKeyValue(row, missing);
                break;
            }
            if (!more || !inGroup || key != current) {
                if (inGroup && take && !hand(std::move(doc))) break;
                if (!more) break;
                if (!seen.insert(key).second) {
                    failureWhere = row.where;
                    failure = row.where + ": the group \"" + KeyShown(key) +
                              "\" comes back after another one: the rows are to arrive sorted "
                              "by group_by, or the report asks for \"sort\": true";
                    break;
                }
                inGroup = true;
                current = key;
                doc = Document{};
                doc.key = KeyShown(key);
                std::string why;
                if (named && !NameOutput(job.target, row, &doc.target, &why)) {
                    failureWhere = row.where;
                    failure = row.where + ": " + why;
                    break;
                }
                if (!named) doc.target = job.target;
                take = KeyHash(key) % static_cast<std::uint64_t>(job.shards) ==
                           static_cast<std::uint64_t>(job.shard) &&
                       !done.count(doc.target);
            }
            if (!take) continue;
            for (const auto& [name, value] : row.values) {
                Micros m = 0;
                if (summed.count(name) && ToMicros(value, &m) == Amount::Ok) doc.sums[name] += m;
            }
            doc.rows.push_back(row);
        }
    } catch (const DataError& e) {
        failure = e.what();
    }
    {
        std::unique_lock<std::mutex> g(lock);
        if (!mine.empty()) settle(g, mine);
        ended = true;
        changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (manifest) std::fclose(manifest);
    if (!failure.empty() && total.ok()) {
        total.error.code = ErrorCode::Data;
        total.error.message = failure;
        total.error.where = failureWhere;
    }
    return total;
}

}  // namespace kesta::runner
