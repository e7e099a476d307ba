// SPDX-License-Identifier: Apache-2.0
#include "runner/split.h"

#include <kesta_hooks.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <cstdint>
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
        // Kept: the count of the pages reads them again.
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

// Of a group's rows as the reading thread found them: lines of the CSV body
// from line on, to be read by the thread that makes the document, or a row
// read already.
struct Piece {
    bool lines = false;
    long line = 0;
    std::string bytes;
    Commit row;
};

struct Document {
    std::size_t index = 0;
    std::string target, key;  // key in UTF-8, for the manifest
    std::vector<Commit> rows;
    std::vector<Piece> pieces;           // in the body's order, then read into rows
    std::map<std::string, Micros> sums;  // of the columns the report sums (GBK)
    // The body failed to read at the end of what this holds: no document,
    // and nothing after it.
    bool unread = false;
    std::string failure, failureWhere;
};

// A document made, and where its file waits for its commit.
struct Made {
    Document doc;
    JobResult result;
    int held = -1;      // its place among its thread's held files, if it waits
    bool gone = false;  // after a group whose rows failed to read: as if never read
};

// The group's rows read from its pieces, on the thread that makes it, and
// the sums its manifest line shows.  A row that fails to read fails the
// group as it would have failed the reading thread.
void ReadRows(Document& doc, const CsvSource* csv, const std::set<std::string>& summed) {
    if (!doc.pieces.empty()) {
        try {
            for (Piece& p : doc.pieces) {
                if (!p.lines) {
                    doc.rows.push_back(std::move(p.row));
                    continue;
                }
                CsvSource lines(*csv, p.bytes, p.line);
                // Each row read into a Commit of its own, its values made room
                // for at once rather than grown one by one.
                for (Commit row;;) {
                    row.values.reserve(csv->columns().size());
                    if (!lines.Next(row)) break;
                    doc.rows.push_back(std::move(row));
                }
            }
        } catch (const DataError& e) {
            doc.unread = true;
            doc.failure = e.what();
            doc.failureWhere.clear();
        }
        doc.pieces.clear();
    }
    if (doc.unread) {
        doc.rows.clear();
        return;
    }
    for (const Commit& row : doc.rows)
        for (const auto& [name, value] : row.values) {
            Micros m = 0;
            if (summed.count(name) && ToMicros(value, &m) == Amount::Ok) doc.sums[name] += m;
        }
}

// The field i of a line without quotes; false when it has fewer.
bool PlainField(std::string_view line, std::size_t i, std::string_view* field) {
    std::size_t at = 0;
    for (; i > 0; --i) {
        std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) return false;
        at = comma + 1;
    }
    std::size_t comma = line.find(',', at);
    *field = line.substr(at, comma == std::string_view::npos ? comma : comma - at);
    return true;
}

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
        // The run left it unmeasured: it was not in its place.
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
    // The threads waiting for a group to make (work), and this one waiting
    // for room in the queue (room), each woken only for its own.
    std::condition_variable work, room;
    std::deque<Document> queue;
    // The queue's bounds: this thread, once it is full, waits until the
    // threads have taken it down to half, not for each group taken.
    const std::size_t queueFull = 2 * static_cast<std::size_t>(workers),
                      queueRefill = static_cast<std::size_t>(workers);
    std::map<std::size_t, std::pair<Document, JobResult>> finished;  // waiting for their turn
    std::size_t nextWritten = 0, produced = 0;
    bool stop = false, ended = false;
    JobResult total;
    total.bytes = 0;
    std::string failure, failureWhere;
    const std::set<std::string> summed = SummedColumns(data);
    // A CSV body of the report's own is cut into groups on its bytes, where
    // its lines allow: the rows are read by the threads that make them.
    CsvSource* csv = stream && body == stream.get() ? stream->AsCsv() : nullptr;
    std::vector<std::size_t> keyFields;  // the fields of group_by in the CSV's records
    for (std::size_t k = 0; csv && k < data.groupBy.size(); ++k) {
        const std::vector<std::string>& columns = csv->columns();
        std::size_t i = 0;
        while (i < columns.size() &&
               (columns[i] != data.groupBy[k] || static_cast<int>(i) == csv->sectionColumn()))
            ++i;
        if (i == columns.size()) csv = nullptr;  // the rows' own message tells
        keyFields.push_back(i);
    }
    // Which groups have their rows read (1) or failed (2), by index: a
    // document is made once those before it have read, so that a row that
    // fails stops the split where it stood, as one thread reading would.
    std::vector<char> groupsRead;
    std::size_t readUpTo = 0, failedAt = SIZE_MAX;
    std::condition_variable groupRead;  // the threads waiting for them, alone

    // Results in the order of the groups: the manifest and the first error
    // are those of -j 1.
    auto record = [&](Document doc, JobResult r) {
        if (nextWritten == SIZE_MAX) return;  // after a group that failed to read
        finished.emplace(doc.index, std::make_pair(std::move(doc), std::move(r)));
        for (auto it = finished.find(nextWritten); it != finished.end();
             it = finished.find(nextWritten)) {
            auto& [d, result] = it->second;
            if (d.unread) {
                if (failure.empty()) {
                    failure = d.failure;
                    failureWhere = d.failureWhere;
                }
                stop = true;
                finished.clear();
                nextWritten = SIZE_MAX;
                break;
            }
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
        if (stop) {
            room.notify_all();
            groupRead.notify_all();
        }
    };
    // Whether the group index, its rows read (or failed), is to be made: 1
    // when those before it have read, -1 after one that failed, 0 when the
    // split stops first.
    auto ready = [&](std::size_t index, bool ok) {
        std::unique_lock<std::mutex> held(lock);
        if (groupsRead.size() <= index) groupsRead.resize(index + 1, 0);
        groupsRead[index] = ok ? 1 : 2;
        const std::size_t upTo = readUpTo;
        if (!ok) failedAt = std::min(failedAt, index);
        while (readUpTo < groupsRead.size() && groupsRead[readUpTo] == 1) ++readUpTo;
        if (readUpTo != upTo || !ok) groupRead.notify_all();
        if (!ok) return -1;
        groupRead.wait(held, [&] { return readUpTo > index || failedAt < index || stop; });
        return readUpTo > index ? 1 : failedAt < index ? -1 : 0;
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
    auto notMade = [] {
        JobResult r;
        r.error.code = ErrorCode::Output;
        r.error.message = "not made: an earlier document failed";
        return r;
    };
    auto make = [&](Document doc) {
        Made m;
        ReadRows(doc, csv, summed);
        const int go = ready(doc.index, !doc.unread);
        m.doc = std::move(doc);
        if (m.doc.unread) {
            m.result.error.code = ErrorCode::Data;  // recorded at once
            return m;
        }
        if (go <= 0) {
            m.gone = go < 0;
            m.result = notMade();
            return m;
        }
        const int before = batched ? kesta::HeldOutputCount() : 0;
        m.result = run(m.doc);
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
    auto worker = [&] {
        HeldCommits holding(batched);
        std::vector<Made> made;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // Nothing more to make at once: what was made goes in place
            // before this thread waits.
            if (due(made) || (!made.empty() && queue.empty())) settle(held, made);
            work.wait(held, [&] { return !queue.empty() || ended; });
            if (queue.empty()) return;
            Document doc = std::move(queue.front());
            queue.pop_front();
            if (queue.size() == queueRefill) room.notify_one();
            if (!stop) {
                held.unlock();
                Made m = make(std::move(doc));
                held.lock();
                if (!m.gone) made.push_back(std::move(m));
            } else if (doc.index < failedAt) {
                JobResult r = doc.unread ? JobResult{} : notMade();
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
        for (int i = 0; i < workers; ++i) threads.emplace_back(worker);
    };
    if (!graphics && workers > 1) start();  // else after the first document, if at all

    // The groups, read on this thread, each handed on whole.
    HeldCommits holding(batched && workers == 1);
    std::vector<Made> mine;  // made on this thread, waiting for their commit
    auto hand = [&](Document doc) {
        if (threads.empty()) {
            doc.index = produced++;
            Made m = make(std::move(doc));
            if (!m.gone) mine.push_back(std::move(m));
            std::unique_lock<std::mutex> held(lock);
            if (due(mine) || workers > 1) settle(held, mine);
            if (workers > 1) start();
            return !stop;
        }
        std::unique_lock<std::mutex> held(lock);
        if (queue.size() >= queueFull)
            room.wait(held, [&] { return queue.size() <= queueRefill || stop; });
        if (stop) return false;
        doc.index = produced++;
        queue.push_back(std::move(doc));
        work.notify_one();
        return true;
    };
    std::string stopped, stoppedWhere;  // why this thread stopped reading
    Document doc;
    bool open = false;  // doc is a group to make, not yet handed
    try {
        std::set<std::string> seen;
        std::string key, current, missing, plain;
        std::vector<std::string> rawKey;  // the group's key fields as its lines write them
        bool inGroup = false, take = false;
        std::size_t next = 0;
        Commit row;
        auto nextRow = [&] {
            if (body) return body->Next(row);
            if (next == data.body.size()) return false;
            row = std::move(data.body[next++]);
            return true;
        };
        // Whether a line without quotes holds the group's key as its lines before.
        auto sameKey = [&](std::string_view line) {
            if (rawKey.empty()) return false;
            std::string_view field;
            for (std::size_t k = 0; k < keyFields.size(); ++k)
                if (!PlainField(line, keyFields[k], &field) || field != rawKey[k]) return false;
            return true;
        };
        auto lines = [&](long first) -> Piece& {
            if (doc.pieces.empty() || !doc.pieces.back().lines) {
                doc.pieces.emplace_back();
                doc.pieces.back().lines = true;
                doc.pieces.back().line = first;
            }
            return doc.pieces.back();
        };
        for (;;) {
            bool isPlain = false;
            std::string_view line;
            if (csv && csv->PeekPlainLine(&line)) {
                std::string_view text = line.substr(0, line.size() - 1);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                // A line of the group, or a blank one Next would pass over,
                // is taken as it is.
                if (open && (text.empty() || sameKey(text))) {
                    lines(csv->lines() + 1).bytes.append(line);
                    csv->SkipLine(line.size());
                    continue;
                }
                if (text.empty()) {
                    csv->SkipLine(line.size());
                    continue;
                }
                plain.assign(line);
                isPlain = true;
            }
            const bool more = nextRow();
            if (more && !GroupKeyOf(data.groupBy, row, &key, &missing)) {
                stoppedWhere = row.where;
                stopped = NoKeyValue(row, missing);
                break;
            }
            if (!more || !inGroup || key != current) {
                if (open) {
                    open = false;
                    if (!hand(std::move(doc))) break;
                }
                if (!more) break;
                if (!seen.insert(key).second) {
                    stoppedWhere = row.where;
                    stopped = row.where + ": the group \"" + KeyShown(key) +
                              "\" comes back after another one: the rows are to arrive sorted "
                              "by group_by, or the report asks for \"sort\": true";
                    break;
                }
                inGroup = true;
                current = key;
                doc = Document{};
                rawKey.clear();
                doc.key = KeyShown(key);
                std::string why;
                if (named && !NameOutput(job.target, row, &doc.target, &why)) {
                    stoppedWhere = row.where;
                    stopped = row.where + ": " + why;
                    break;
                }
                if (!named) doc.target = job.target;
                take = KeyHash(key) % static_cast<std::uint64_t>(job.shards) ==
                           static_cast<std::uint64_t>(job.shard) &&
                       !done.count(doc.target);
                open = take;
            }
            if (!take) continue;
            if (!csv) {
                doc.rows.push_back(std::move(row));
                continue;
            }
            if (!isPlain) {
                doc.pieces.emplace_back();
                doc.pieces.back().row = std::move(row);
                continue;
            }
            // Read again where its document is made; its key fields, as
            // written, find the rest of its group.
            lines(csv->line()).bytes.append(plain);
            if (rawKey.empty()) {
                std::string_view text = std::string_view(plain).substr(0, plain.size() - 1), field;
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                for (std::size_t k : keyFields)
                    rawKey.emplace_back(PlainField(text, k, &field) ? field : "");
            }
        }
    } catch (const DataError& e) {
        stopped = e.what();
    }
    // What the group read so far holds is read where it is made: a row of
    // it that fails comes before this failure.
    if (!stopped.empty()) {
        Document unread = open ? std::move(doc) : Document{};
        unread.unread = true;
        unread.failure = stopped;
        unread.failureWhere = stoppedWhere;
        hand(std::move(unread));
    }
    {
        std::unique_lock<std::mutex> g(lock);
        if (!mine.empty()) settle(g, mine);
        ended = true;
        work.notify_all();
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
