// SPDX-License-Identifier: Apache-2.0
#include "serve/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kesta::serve {

namespace {
// Writes, appends and reads files through the system's calls. WriteFile replaces a file by way of
// a ".new" neighbour and a rename, and its sync flag is what sets WriteFileDurably apart from
// WriteFileQuickly; CreateFile and AppendFile work on the path itself. Reason takes its
// explanation from errno, so it has to run before a close or unlink that may change it.
std::string Reason(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// A file made at path (flags: how) holding all of text, its descriptor
// still open; -1 with error, and no file left, when a write fails.
int CreateWith(const std::string& path, int how, const std::string& text, int mode,
               std::string& error) {
    // mode applies when the file is created here, less the umask; a file already there keeps its
    // own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, mode);
    if (fd < 0) {
        error = Reason("create", path);
        return -1;
    }
    if (!WriteAll(fd, text)) {
        error = Reason("write", path);
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

bool WriteFile(const std::string& path, const std::string& text, int mode, bool sync,
               std::string& error) {
    // In the same folder, and so on the same file system, as rename requires.
    std::string temp = path + ".new";
    int fd = CreateWith(temp, O_TRUNC, text, mode, error);
    if (fd < 0) return false;
    // Before the rename: otherwise a crash could leave the new name on a file whose bytes never
    // reached the disk.
    if (sync && ::fsync(fd) != 0) {
        error = Reason("sync", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason("rename " + temp + " to", path);
        ::unlink(temp.c_str());
        return false;
    }
    if (!sync) return true;
    // The rename is a change to the folder and needs its own sync. "state/tokens" gives "state/";
    // for "tokens", npos + 1 is 0, the name is empty and "." is used. If this sync fails, the new
    // text is already in place.
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    return SyncFolder(dir.empty() ? "." : dir, error);
}

}  // namespace

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing sets no errno, and the caller's message would show an old one.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool CreateFile(const std::string& path, const std::string& text, int mode, std::string& error) {
    // With O_EXCL a file already there fails at the open, before the unlink of CreateWith, so it
    // is not removed.
    int fd = CreateWith(path, O_EXCL, text, mode, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool AppendFile(const std::string& path, const std::string& text, int mode, bool sync,
                std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        error = Reason("open", path);
        return false;
    }
    bool ok = WriteAll(fd, text);
    if (!ok) error = Reason("write", path);
    // fdatasync covers the bytes and the new size, not the name of a file just made;
    // JobQueue::Save calls SyncFolder for that.
    if (ok && sync && ::fdatasync(fd) != 0) {
        error = Reason("sync", path);
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool WriteFileDurably(const std::string& path, const std::string& text, int mode,
                      std::string& error) {
    return WriteFile(path, text, mode, true, error);
}

bool WriteFileQuickly(const std::string& path, const std::string& text, int mode,
                      std::string& error) {
    return WriteFile(path, text, mode, false, error);
}

namespace {

// Opens the folder and syncs it by how (fsync or syncfs); false with the
// system's reason.
bool SyncByFolder(const std::string& dir, int (*how)(int), const char* what, std::string& error) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || how(fd) != 0) {
        error = Reason(what, dir);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool SyncFolder(const std::string& dir, std::string& error) {
    return SyncByFolder(dir, ::fsync, "sync the folder", error);
}

bool SyncFileSystem(const std::string& path, std::string& error) {
    return SyncByFolder(path, ::syncfs, "sync the file system of", error);
}

bool MakeFolders(const std::string& path, std::string& error) {
    // Starts at 1 to pass over a leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // Parents come first, as mkdir makes one level.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Reason("make the folder", part);
            return false;
        }
    }
    return true;
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Building the message may change errno, and JobQueue::Materialize tests it for ENOENT.
    const int why = errno;  // the caller may look at it
    error = Reason("make the folder", path);
    errno = why;
    return false;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file sets the fail bit of s, not of in, so it still reads as success with empty
    // text.
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

}  // namespace kesta::serve
