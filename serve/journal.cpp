// SPDX-License-Identifier: Apache-2.0
#include "serve/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "serve/files.h"

namespace kesta::serve {

// Keeps numbered log files in one folder, at most one of them open for writing. Append syncs a
// batch before it reports success, so size_ counts bytes known to be on disk, and a failed batch
// is cut back to that length. Lines and Leftovers read the folder without touching the open
// segment. There is no lock here: the calls that write must come from one thread.
Journal::Journal(std::string folder) : folder_(std::move(folder)) {}

Journal::~Journal() { Close(); }

std::string Journal::Path(long long segment) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%012lld.log", segment);
    return folder_ + name;
}

bool Journal::Leftovers(std::vector<long long>& segments, std::string& error) const {
    segments.clear();
    DIR* d = ::opendir(folder_.c_str());
    if (!d) {
        error = "cannot read the folder " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Twelve digits and ".log" make 16 characters, and the first non-digit must be the dot at
        // index 12: 000000000007.log gives 7. Twelve digits cannot overflow stoll.
        if (name.size() != 16 || name.compare(12, 4, ".log") != 0 ||
            name.find_first_not_of("0123456789") != 12)
            continue;
        segments.push_back(std::stoll(name.substr(0, 12)));
    }
    ::closedir(d);
    std::sort(segments.begin(), segments.end());
    return true;
}

std::vector<std::string> Journal::Lines(long long segment) const {
    std::string text;
    std::vector<std::string> lines;
    if (!ReadWholeFile(Path(segment), text)) return lines;
    for (size_t at = 0;;) {
        size_t end = text.find('\n', at);
        // Text after the last newline is dropped: "a\nb\nc" yields a and b.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool Journal::Begin(long long segment, std::string& error) {
    Close();
    segment_ = segment;
    size_ = 0;
    std::string path = Path(segment);
    // O_TRUNC empties a file that already has this number, so its lines must no longer be needed.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // Until the folder is synced, a crash could lose the new name and the lines with it. On
    // failure the descriptor is closed, which makes the next Append begin the segment again.
    if (!SyncFolder(folder_, error)) {
        Close();
        return false;
    }
    return true;
}

bool Journal::Append(const std::string& lines, long long& abandoned, std::string& error) {
    abandoned = -1;
    if (fd_ < 0 && !Begin(segment_, error)) return false;
    std::string path = Path(segment_);
    bool ok = WriteAll(fd_, lines);
    if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
    if (ok && ::fdatasync(fd_) != 0) {
        error = "cannot sync " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        size_ += static_cast<off_t>(lines.size());
        return true;
    }
    // The jobs are refused: what of them reached the file must not come
    // back at the next start.
    if (::ftruncate(fd_, size_) != 0 || ::lseek(fd_, size_, SEEK_SET) < 0 ||
        ::fdatasync(fd_) != 0) {
        // Its jobs answered before stay in it; it goes once their folders
        // are synced, and the next jobs go to a new one.
        Close();
        // The number must move on: Begin with the old one would truncate a segment whose earlier
        // jobs are still needed.
        abandoned = segment_++;
    }
    return false;
}

bool Journal::Next(long long& closed, std::string& error) {
    closed = segment_;
    Close();
    return Begin(closed + 1, error);
}

bool Journal::Remove(long long segment, std::string& error) {
    std::string path = Path(segment);
    // A file already gone counts as removed, so a removal can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    return SyncFolder(folder_, error);
}

void Journal::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kesta::serve
