// SPDX-License-Identifier: Apache-2.0
// The accepted jobs' journal: STATE/journal/NNNNNNNNNNNN.log, one line a job
// (its record and its data), appended by one thread and synced once for all
// the jobs that arrived together.  The jobs' folders are written beside it
// without a sync; a segment is removed once the file system was synced after
// the folders of all its jobs were written, as they then hold what it says.
#ifndef KESTA_SERVE_JOURNAL_H
#define KESTA_SERVE_JOURNAL_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kesta::serve {

class Journal {
public:
    explicit Journal(std::string folder);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The segments an earlier run left, oldest first.
    bool Leftovers(std::vector<long long>& segments, std::string& error) const;
    // A segment's whole lines: a line a crash cut short was never answered.
    std::vector<std::string> Lines(long long segment) const;
    // Creates the segment and syncs the folder's names; appends go to it.
    bool Begin(long long segment, std::string& error);
    // Appends the lines and syncs them; on failure the segment is cut back
    // to what it held, or, where that fails too, closed: abandoned is then
    // its number (else -1), to be removed as a full one is.
    bool Append(const std::string& lines, long long& abandoned, std::string& error);
    // Closes the segment appended to and begins the one after it.
    bool Next(long long& closed, std::string& error);
    bool Remove(long long segment, std::string& error);
    long long Current() const { return segment_; }
    void Close();

private:
    std::string Path(long long segment) const;
    std::string folder_;
    int fd_ = -1;
    long long segment_ = 0;
    off_t size_ = 0;
};

}  // namespace kesta::serve

#endif
