// SPDX-License-Identifier: Apache-2.0
// Groups whose rows do not arrive sorted ("sort": true): the rows in the
// order of their group's key, stable, so a group's rows keep the order
// they came in.  A body of any length sorts in bounded memory: past
// kSortMemory of rows, sorted runs go to unnamed temporary files
// ($TMPDIR, else /tmp) and are merged back, at most kSortFanIn at a time.
#ifndef KESTA_RUNNER_SORT_H
#define KESTA_RUNNER_SORT_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runner/data.h"

namespace kesta::runner {

inline constexpr std::size_t kSortMemory = std::size_t{64} << 20;  // bytes of rows held
inline constexpr std::size_t kSortFanIn = 64;                      // runs merged at once

// The rows of source by the key of by (GBK columns), read whole at the
// first Next.  Keys compare by their bytes (GBK), column after column.  A
// row without a column of the key, or a temporary file that cannot be
// written, throws DataError.
class SortedRows : public RowSource {
public:
    SortedRows(RowSource& source, std::vector<std::string> by, std::size_t memory = kSortMemory,
               std::size_t fanIn = kSortFanIn);
    ~SortedRows() override;
    SortedRows(const SortedRows&) = delete;
    SortedRows& operator=(const SortedRows&) = delete;

    bool Next(Commit& row) override;
    bool Rewind() override;
    // The temporary files the sort wrote (0 when the rows fit in memory).
    std::size_t spilled() const { return spilled_; }

private:
    struct Entry {
        std::string key;
        Commit row;
    };
    struct Run {
        std::FILE* file = nullptr;
        bool has = false;
        Entry head;
    };
    void Sort();
    void Spill();
    void MergeDown();
    void Prime();
    bool Advance(Run& run);

    RowSource& source;
    std::vector<std::string> by;
    std::size_t memory, fanIn;
    bool sorted = false;
    std::vector<Entry> held;  // the rows, when they fit in memory
    std::size_t next = 0;
    std::vector<Run> runs;
    std::vector<std::size_t> heap;  // of runs with a head, least key first
    std::size_t spilled_ = 0;
};

// Sorts rows held whole (a JSON report's body) the same way.
void SortRows(std::vector<Commit>& rows, const std::vector<std::string>& by);

// The message of a row without a column of group_by (column GBK).
std::string NoKeyValue(const Commit& row, const std::string& column);

}  // namespace kesta::runner

#endif
