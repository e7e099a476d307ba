// SPDX-License-Identifier: Apache-2.0
#include "runner/sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runner/encoding.h"

namespace kesta::runner {

namespace {

// An unset TMPDIR and an empty one both fall back to /tmp.
std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// The reason is taken from errno, so a caller with no failed system call behind it has to set one
// first, as Get does.
[[noreturn]] void TempFailed(const std::string& what) {
    throw DataError("the sort of the rows by group_by: " + what + " a temporary file in " +
                    TempFolder() + ": " + std::strerror(errno));
}

// A file no name leads to: nothing is left behind, whatever ends the run.
std::FILE* TempFile() {
    const std::string dir = TempFolder();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {  // a file system without O_TMPFILE
        std::string name = dir + "/kesta-sort-XXXXXX";
        // mkstemp writes the chosen name over the X's in place, so the unlink below gets the real
        // one. The file lives on, nameless, until its descriptor is closed.
        fd = ::mkstemp(name.data());
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) TempFailed("cannot create");
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        TempFailed("cannot open");
    }
    return f;
}

// Writes are buffered, so a full disk may show only at the flush; that is why Spill and MergeDown
// check fflush as well.
void Put(std::FILE* f, const void* data, std::size_t n) {
    if (n && std::fwrite(data, 1, n, f) != n) TempFailed("cannot write");
}
// The length goes first, in the machine's own byte order, so text holding NULs or line ends comes
// back intact: "ab" is four bytes of length, then two of text. The same process reads it back.
void PutText(std::FILE* f, const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());  // a record is at most 1 MiB
    Put(f, &n, sizeof n);
    Put(f, s.data(), s.size());
}
// false at the end of the file before the first byte.
bool Get(std::FILE* f, void* data, std::size_t n, bool first = false) {
    // An empty text asks for 0 bytes and succeeds without touching the file.
    std::size_t got = n ? std::fread(data, 1, n, f) : 0;
    if (got == n) return true;
    // Only the first read of a record may meet the end of the file; anywhere later it means a
    // record cut short.
    if (first && got == 0 && std::feof(f)) return false;
    if (std::ferror(f)) TempFailed("cannot read");
    // Reaching the end of a file sets no errno, so one is given for the message.
    errno = EIO;
    TempFailed("cut short, reading back");
}
void GetText(std::FILE* f, std::string& s) {
    std::uint32_t n = 0;
    Get(f, &n, sizeof n);
    s.resize(n);
    Get(f, s.data(), n);
}

// Read takes the fields back in exactly this order and these widths. A field added to a row or a
// value has to go into both, or rows that pass through a file would lose it.
void Write(std::FILE* f, const std::string& key, const Commit& row) {
    PutText(f, key);
    PutText(f, row.section);
    PutText(f, row.where);
    const auto count = static_cast<std::uint32_t>(row.values.size());
    Put(f, &count, sizeof count);
    for (const auto& [name, v] : row.values) {
        PutText(f, name);
        PutText(f, v.text);
        const std::uint8_t kind = static_cast<std::uint8_t>(v.kind);
        // One bit for each flag: a value with numberIsText and cheque set is stored as 1 + 8 = 9.
        // Read tests the same bits.
        const std::uint8_t flags = (v.numberIsText ? 1 : 0) | (v.capitalsOfSum ? 2 : 0) |
                                   (v.capitalsOfPageSum ? 4 : 0) | (v.cheque ? 8 : 0) |
                                   (v.capitalsOfGroupSum ? 16 : 0);
        const std::int64_t integer = v.integer;
        Put(f, &kind, 1);
        Put(f, &flags, 1);
        Put(f, &integer, sizeof integer);
        Put(f, &v.real, sizeof v.real);
    }
}

bool Read(std::FILE* f, std::string& key, Commit& row) {
    std::uint32_t n = 0;
    // The key's length is read here rather than by GetText, since this is the one place where the
    // end of the file is no error.
    if (!Get(f, &n, sizeof n, true)) return false;
    key.resize(n);
    Get(f, key.data(), n);
    GetText(f, row.section);
    GetText(f, row.where);
    std::uint32_t count = 0;
    Get(f, &count, sizeof count);
    // The row may be a used one or one moved away by Next; resizing makes it fit, and each stored
    // field is then overwritten.
    row.values.resize(count);
    for (auto& [name, v] : row.values) {
        GetText(f, name);
        GetText(f, v.text);
        std::uint8_t kind = 0, flags = 0;
        std::int64_t integer = 0;
        Get(f, &kind, 1);
        Get(f, &flags, 1);
        Get(f, &integer, sizeof integer);
        Get(f, &v.real, sizeof v.real);
        v.kind = static_cast<Value::Kind>(kind);
        v.integer = static_cast<long>(integer);
        v.numberIsText = flags & 1;
        v.capitalsOfSum = flags & 2;
        v.capitalsOfPageSum = flags & 4;
        v.cheque = flags & 8;
        v.capitalsOfGroupSum = flags & 16;
    }
    return true;
}

// What a row holds in memory, near enough to bound the rows held.
std::size_t Footprint(const std::string& key, const Commit& row) {
    // Sizes are counted, not capacities; the second Commit leaves some margin for what they miss.
    std::size_t n = 2 * sizeof(Commit) + key.size() + row.section.size() + row.where.size();
    for (const auto& [name, v] : row.values)
        n += sizeof(std::pair<std::string, Value>) + name.size() + v.text.size();
    return n;
}

}  // namespace

std::string NoKeyValue(const Commit& row, const std::string& column) {
    return row.where + ": the row has no value for \"" + GbkToUtf8(column) +
           "\", which group_by names";
}

// Sorts keys paired with row numbers, then moves each row once: keys b, a, b give the order 1, 0,
// 2. All keys are built before a row moves, so a missing column throws with rows untouched.
void SortRows(std::vector<Commit>& rows, const std::vector<std::string>& by) {
    std::vector<std::pair<std::string, std::size_t>> keys(rows.size());
    std::string missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!GroupKeyOf(by, rows[i], &keys[i].first, &missing))
            throw DataError(NoKeyValue(rows[i], missing));
        keys[i].second = i;
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Commit> sorted;
    sorted.reserve(rows.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// A fanIn under 2 is raised to 2: merging one run at a time would never lessen their number, and
// MergeDown would not end. The source is kept by reference and has to outlive the sort.
SortedRows::SortedRows(RowSource& source, std::vector<std::string> by, std::size_t memory,
                       std::size_t fanIn)
    : source(source), by(std::move(by)), memory(memory), fanIn(std::max<std::size_t>(fanIn, 2)) {}

SortedRows::~SortedRows() {
    for (Run& run : runs)
        if (run.file) std::fclose(run.file);
}

void SortedRows::Spill() {
    std::stable_sort(held.begin(), held.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    Run run;
    run.file = TempFile();
    // The run joins runs before anything is written, so the destructor closes its file if a write
    // throws.
    runs.push_back(std::move(run));
    for (const Entry& e : held) Write(runs.back().file, e.key, e.row);
    if (std::fflush(runs.back().file) != 0) TempFailed("cannot write");
    held.clear();
    // clear alone keeps the vector's storage; this asks for it back.
    held.shrink_to_fit();
    ++spilled_;
}

// Overwrites the run's head, so the caller must be done with the old one.
bool SortedRows::Advance(Run& run) { return run.has = Read(run.file, run.head.key, run.head.row); }

namespace {
// Ties go to the earlier run, whose rows came first: the merge is stable.
template <class Runs>
auto LaterOf(const Runs& runs) {
    // The heap functions keep the greatest on top, so the comparison is turned round to bring up
    // the least key. With equal keys in runs 0 and 2, run 2 counts as later and run 0 comes out
    // first.
    return [&runs](std::size_t a, std::size_t b) {
        int c = runs[a].head.key.compare(runs[b].head.key);
        return c > 0 || (c == 0 && a > b);
    };
}
}  // namespace

// Merges consecutive runs fanIn at a time until fanIn are left, so that no
// more files are open than that, and the order of the runs is kept.
void SortedRows::MergeDown() {
    // With 130 runs and a fanIn of 64, one pass merges 64, 64 and 2 into 3 runs, and the loop
    // ends.
    while (runs.size() > fanIn) {
        std::vector<Run> merged;
        for (std::size_t from = 0; from < runs.size(); from += fanIn) {
            std::vector<Run> group;
            for (std::size_t i = from; i < std::min(runs.size(), from + fanIn); ++i)
                group.push_back(std::move(runs[i]));
            Run out;
            out.file = TempFile();
            std::vector<std::size_t> order;
            auto later = LaterOf(group);
            for (std::size_t i = 0; i < group.size(); ++i) {
                // The file stands at its end after writing, and a stream must be repositioned
                // between writing and reading.
                std::rewind(group[i].file);
                if (Advance(group[i])) order.push_back(i);
            }
            std::make_heap(order.begin(), order.end(), later);
            while (!order.empty()) {
                // Moves the least run's number to the back of order, where it is pushed again once
                // advanced, or dropped when its run is used up.
                std::pop_heap(order.begin(), order.end(), later);
                Run& least = group[order.back()];
                Write(out.file, least.head.key, least.head.row);
                if (Advance(least))
                    std::push_heap(order.begin(), order.end(), later);
                else
                    order.pop_back();
            }
            for (Run& r : group) std::fclose(r.file);
            if (std::fflush(out.file) != 0) TempFailed("cannot write");
            merged.push_back(std::move(out));
            // Merged files count too: the 130 runs above end as 133.
            ++spilled_;
        }
        runs = std::move(merged);
    }
}

// Starts the final merge from the top. The files are only read, so this can be repeated for each
// Rewind.
void SortedRows::Prime() {
    heap.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::rewind(runs[i].file);
        if (Advance(runs[i])) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), LaterOf(runs));
}

void SortedRows::Sort() {
    sorted = true;
    Commit row;
    std::string missing;
    std::size_t bytes = 0;
    while (source.Next(row)) {
        Entry e;
        if (!GroupKeyOf(by, row, &e.key, &missing)) throw DataError(NoKeyValue(row, missing));
        e.row = row;  // copied: the source may build its next row on this one
        bytes += Footprint(e.key, e.row);
        held.push_back(std::move(e));
        // Checked after the row is added, so the limit may be passed by one row, and a row larger
        // than the limit makes a run of its own.
        if (bytes > memory) {
            Spill();
            bytes = 0;
        }
    }
    if (runs.empty()) {
        std::stable_sort(held.begin(), held.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
        return;
    }
    // The remaining rows become the last run, which keeps ties in order of arrival. When the last
    // row read has just caused a spill, there is nothing left to write.
    if (!held.empty()) Spill();
    MergeDown();
    Prime();
}

bool SortedRows::Next(Commit& row) {
    if (!sorted) Sort();
    if (runs.empty()) {
        if (next == held.size()) return false;
        row = held[next++].row;  // copied: a report that counts its pages reads twice
        return true;
    }
    if (heap.empty()) return false;
    auto later = LaterOf(runs);
    std::pop_heap(heap.begin(), heap.end(), later);
    Run& least = runs[heap.back()];
    // Moved, unlike a held row, since the file still has it for a second reading; this must come
    // before Advance overwrites the head.
    row = std::move(least.head.row);
    if (Advance(least))
        std::push_heap(heap.begin(), heap.end(), later);
    else
        heap.pop_back();
    return true;
}

// Goes back over the sorted rows without reading the source again. Before the first Next there are
// no runs, and the sort still waits for that call.
bool SortedRows::Rewind() {
    next = 0;
    if (!runs.empty()) Prime();
    return true;
}

}  // namespace kesta::runner
