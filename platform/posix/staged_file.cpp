// SPDX-License-Identifier: Apache-2.0
#include "platform/staged_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef KESTA_QT_MODULE_OBJECTS
#include "kesta_hooks.h"
#endif

namespace KESTA_STAGED_FILE_NAMESPACE {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A name of an open descriptor of the process (standard output, say): a
// file put there under a new name would never be seen by the descriptor.
bool IsDescriptorName(const std::string& p) {
    return p == "/dev/stdout" || p == "/dev/stderr" || StartsWith(p, "/dev/fd/") ||
           (StartsWith(p, "/proc/") && p.find("/fd/") != std::string::npos);
}

// The number of the descriptor such a name gives to this process; -1 for
// another process's, or a name of another shape.
int DescriptorNumber(const std::string& p) {
    if (p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    std::string rest;
    for (const std::string& self :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
          std::string("/proc/thread-self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/"})
        if (StartsWith(p, self.c_str())) rest = p.substr(self.size());
    if (rest.empty() || rest.size() > 9 ||
        rest.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(rest);
}

// Follows the symbolic links of path to the name a file is written under,
// a dangling link's target included.  Sets inPlace when the way leads
// through the name of a descriptor.  *last is the lstat of the name
// returned, no link (what stat would give), or *lastError why there is none.
std::string Resolve(const std::string& path, bool* inPlace, struct stat* last, int* lastError) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        if (IsDescriptorName(p)) {
            *inPlace = true;
            return p;
        }
        if (::lstat(p.c_str(), last) != 0) {
            *lastError = errno;
            return p;
        }
        if (!S_ISLNK(last->st_mode)) return p;
        char link[4096];
        ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        if (link[0] == '/') {
            p = link;
        } else {
            std::string::size_type slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + link;
        }
    }
    *inPlace = true;  // a loop, or a link that cannot be read: open(2) says what it is
    return path;
}

// Where the file made anew for a path goes.
struct StagingPlace {
    // The file replaced: the path with its symbolic links followed.
    std::string target;
    // Written where it stands: no regular file, one the user may not write
    // (it stays refused, as it was in place), or a name of a descriptor.
    bool inPlace = false;
    // This process's descriptor the path names, else -1.
    int descriptor = -1;
    // What stands at target (found), or nothing at all (missing).
    bool found = false, missing = false;
    struct stat st {};
};

// Each look-up of the target's name waits for its folder while another
// thread adds a name there (a split's documents): the path is looked up
// once, and what it found is kept.
StagingPlace PlaceOf(const std::string& path) {
    StagingPlace place;
    int error = 0;
    place.target = Resolve(path, &place.inPlace, &place.st, &error);
    if (place.inPlace) {
        place.descriptor = DescriptorNumber(place.target);
    } else if (error == 0) {
        place.found = true;
        place.inPlace = !S_ISREG(place.st.st_mode) || ::access(place.target.c_str(), W_OK) != 0;
    } else {
        place.missing = error == ENOENT;
    }
    return place;
}

// The hidden name beside target a file is made under until it takes its
// place; empty (errno) when target names no file.
std::string HiddenName(const std::string& target) {
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {  // no file name: open(2) says why
        errno = EISDIR;
        return {};
    }
    if (base.size() > 200) base.resize(200);  // room for the suffix within NAME_MAX
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (unsigned char& r : random) r = static_cast<unsigned char>(v >>= 5);
    }
    std::string candidate = folder + "." + base + ".kesta-";
    for (unsigned char r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
    return candidate;
}

// A new file beside target under a name of its own (*temporary), with the
// permission bits and, where we may give it one, the owner of old, the file
// that stood there; a new target's file gets 0666 less the umask, as
// open(2) gives it.
int OpenBeside(const std::string& target, std::string* temporary, const struct stat* old) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = HiddenName(target);
        if (candidate.empty()) return -1;
        int d = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (d < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (old) {
            // Best effort: the replacement keeps the old file's access, and
            // its owner where we may give it one.
            [[maybe_unused]] int kept = ::fchmod(d, old->st_mode & 0777);
            if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
                [[maybe_unused]] int owned = ::fchown(d, old->st_uid, old->st_gid);
            }
        }
        *temporary = candidate;
        return d;
    }
    errno = EEXIST;
    return -1;
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Whether the process reaches its descriptors through /proc, which links an
// unnamed file (linkat of /proc/self/fd/N) for a user without privileges.
bool ProcFdsReached() {
    static const bool reached = ::access("/proc/self/fd", X_OK) == 0;
    return reached;
}

// An unnamed file in target's folder, for a target that does not exist;
// -1 where the file system makes none (EOPNOTSUPP, EISDIR on an old kernel)
// or the folder refuses it.
int OpenUnnamed(const std::string& target) {
    if (!ProcFdsReached() || target.empty() || target.back() == '/') return -1;
    return ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// The unnamed file fd under name; EEXIST where something stands there.
bool LinkUnnamed(int fd, const std::string& name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string Failure(const std::string& path, int error, const std::string& why = "") {
    errno = error;
    return "cannot create " + path + ": " + (why.empty() ? std::strerror(error) : why);
}

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// The pending file's bytes written over the target's own, which keeps its
// inode and so every one of its names.  The room is taken first, so that a
// full disk fails the copy before the old bytes are touched.
bool CopyInto(const std::string& temporary, const std::string& target) {
    const int in = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    bool ok = out >= 0 && ::fstat(in, &st) == 0;
    if (ok && st.st_size > 0 && ::fallocate(out, 0, 0, st.st_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        ok = false;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, buffer, static_cast<std::size_t>(n));
    }
    ok = ok && ::ftruncate(out, st.st_size) == 0 && (OutputSyncsSkipped() || ::fsync(out) == 0);
    const int error = errno;
    if (out >= 0 && ::close(out) != 0 && ok) ok = false;
    ::close(in);
    if (!ok) errno = error;
    return ok;
}

void SyncFolder(const std::string& folder) {
    const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

// False, with *error and errno saying why the pending file did not take
// target's place.
bool NotInPlace(const std::string& target, int why, std::string* error,
                const char* what = "cannot put the new file in the place of ") {
    *error = what + target + ": " + std::strerror(why);
    errno = why;
    return false;
}

// The pending file temporary in target's place: a rename, or a copy into a
// target with other hard links, which keeps its inode and so every name.
bool PutInPlace(const std::string& temporary, const std::string& target, std::string* error,
                bool syncFolder) {
    struct stat st {};
    const bool linked = ::stat(target.c_str(), &st) == 0 && st.st_nlink > 1;
    if (linked ? !CopyInto(temporary, target) : ::rename(temporary.c_str(), target.c_str()) != 0)
        return linked ? NotInPlace(target, errno, error, "cannot write over ")
                      : NotInPlace(target, errno, error);
    if (linked)
        ::unlink(temporary.c_str());
    else if (syncFolder)
        SyncFolderOf(target);
    return true;
}

// An unnamed file whose target appeared while it was written replaces it as
// a hidden file beside it would.  The hidden name lives only while signals
// wait, so that no interrupt leaves it behind; on a failure the file is
// unnamed again.
bool ReplaceWithUnnamed(const StagedFile& file, std::string* error, bool syncFolder) {
    HeldSignals held;
    int why = EEXIST;
    for (int attempt = 0; attempt < 100 && why == EEXIST; ++attempt) {
        const std::string hidden = HiddenName(file.target);
        if (hidden.empty() || !LinkUnnamed(file.fd, hidden)) {
            why = errno;
            continue;
        }
        if (PutInPlace(hidden, file.target, error, syncFolder)) return true;
        why = errno;
        ::unlink(hidden.c_str());
        errno = why;
        return false;
    }
    return NotInPlace(file.target, why, error);
}

#ifndef KESTA_QT_MODULE_OBJECTS
// The hidden names of the held files, for a signal's removal: fixed
// buffers, each taken by one file and read only once whole.
enum : int { kSlotFree, kSlotBusy, kSlotSet };
static_assert(std::atomic<int>::is_always_lock_free);
// Past this many held at once, a file is committed on its own.
constexpr int kHeldSlots = 512;
// Constant, so in zeroed pages the process touches only where it uses
// them, and the states apart from the names, so that the walk at every
// exit reads one page: a slot a page, set up one by one at the start, they
// were 2 MB of page faults.
constinit std::atomic<int> slotStates[kHeldSlots] = {};
constinit char slotPaths[kHeldSlots][PATH_MAX] = {};

// The slot taken for temporary, or -1.
int TakeSlot(const std::string& temporary) {
    if (temporary.size() >= sizeof slotPaths[0]) return -1;
    for (int i = 0; i < kHeldSlots; ++i) {
        int free = kSlotFree;
        if (slotStates[i].compare_exchange_strong(free, kSlotBusy)) {
            std::memcpy(slotPaths[i], temporary.c_str(), temporary.size() + 1);
            slotStates[i].store(kSlotSet);
            return i;
        }
    }
    return -1;
}

void FreeSlot(int slot) {
    slotStates[slot].store(kSlotBusy);
    slotPaths[slot][0] = '\0';
    slotStates[slot].store(kSlotFree);
}

struct HeldFile {
    int fd = -1;                    // a descriptor of its own, for the sync
    std::string temporary, target;  // temporary: empty for an unnamed file
    bool unnamed = false;
    int slot = -1;
};

// A thread's held commits.
struct Holding {
    bool on = false;
    // The pending files opened while holding, by descriptor, until their
    // commit or their removal.
    std::vector<int> opened;
    std::vector<HeldFile> held;
    bool Opened(int fd) const {
        for (int d : opened)
            if (d == fd) return true;
        return false;
    }
    void Forget(int fd) {
        for (std::size_t i = 0; i < opened.size(); ++i)
            if (opened[i] == fd) {
                opened.erase(opened.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }
    // A thread that ends holding files leaves none of them behind.
    ~Holding() {
        for (HeldFile& f : held) {
            if (!f.temporary.empty()) ::unlink(f.temporary.c_str());
            FreeSlot(f.slot);
            ::close(f.fd);
        }
    }
};
thread_local Holding holding;
#endif

}  // namespace

bool SyncFile(int fd) {
#ifndef KESTA_QT_MODULE_OBJECTS
    if (holding.Opened(fd)) return true;  // synced with its batch
#endif
    if (OutputSyncsSkipped()) return true;
    struct stat st {};
    return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fsync(fd) == 0;
}

int DescriptorNamed(const std::string& path) { return PlaceOf(path).descriptor; }

bool OpenStaged(const std::string& path, StagedFile* file, std::string* error,
                bool keepsDescriptor) {
    *file = StagedFile{};
    const StagingPlace place = PlaceOf(path);
    if (place.descriptor >= 0) {
        file->descriptor = true;
        file->fd = ::fcntl(place.descriptor, F_DUPFD_CLOEXEC, 0);
        if (file->fd < 0) *error = "cannot write " + path + ": " + std::strerror(errno);
        return file->fd >= 0;
    }
    if (!place.inPlace) {
        if (keepsDescriptor && place.missing) {
            file->fd = OpenUnnamed(place.target);
            file->unnamed = file->fd >= 0;
        }
        if (file->fd < 0)
            file->fd =
                OpenBeside(place.target, &file->temporary, place.found ? &place.st : nullptr);
        if (file->fd >= 0) {
            file->target = place.target;
#ifndef KESTA_QT_MODULE_OBJECTS
            if (holding.on) holding.opened.push_back(file->fd);
#endif
            return true;
        }
        // A folder that takes no new file: in place only where nothing is
        // lost, a missing or empty target.
        const int refused = errno;
        struct stat st {};
        if (::stat(place.target.c_str(), &st) == 0 && st.st_size > 0) {
            *error = Failure(path, refused,
                             "its folder takes no new file to write it in (" +
                                 std::string(std::strerror(refused)) +
                                 "), and writing over it would lose the old file if the run "
                                 "failed; make the folder writable or name another output");
            return false;
        }
    }
    file->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file->fd < 0) {
        *error = Failure(path, errno);
        return false;
    }
    return true;
}

bool CommitStaged(StagedFile* file, std::string* error, bool syncFolder) {
    if (!file->Pending()) return true;
#ifndef KESTA_QT_MODULE_OBJECTS
    if (holding.Opened(file->fd)) {
        holding.Forget(file->fd);
        HeldFile h;
        h.fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
        // Listed for a signal before the caller's list lets it go.
        h.slot = h.fd >= 0 ? TakeSlot(file->temporary) : -1;
        if (h.slot >= 0) {
            h.temporary = std::move(file->temporary);
            h.target = file->target;
            h.unnamed = file->unnamed;
            file->temporary.clear();
            file->unnamed = false;
            holding.held.push_back(std::move(h));
            return true;
        }
        if (h.fd >= 0) ::close(h.fd);
        // Put in place at once, synced here since SyncFile left it.
        if (::fsync(file->fd) != 0) {
            const int why = errno;
            *error = "cannot write " + file->target + " to disk: " + std::strerror(why);
            errno = why;
            return false;
        }
    }
#endif
    if (file->unnamed) {
        if (!LinkUnnamed(file->fd, file->target)) {
            if (errno == EEXIST) {
                // A name came there while the file was written.
                if (!ReplaceWithUnnamed(*file, error, syncFolder)) return false;
            } else {
                return NotInPlace(file->target, errno, error);
            }
        } else if (syncFolder) {
            SyncFolderOf(file->target);
        }
        file->unnamed = false;
        return true;
    }
    if (!PutInPlace(file->temporary, file->target, error, syncFolder)) return false;
    file->temporary.clear();
    return true;
}

void DiscardStaged(StagedFile* file) {
#ifndef KESTA_QT_MODULE_OBJECTS
    holding.Forget(file->fd);
#endif
    if (!file->temporary.empty()) ::unlink(file->temporary.c_str());
    file->temporary.clear();
    file->unnamed = false;
}

void SyncFolderOf(const std::string& path) {
    if (!OutputSyncsSkipped()) SyncFolder(FolderOf(path));
}

#ifndef KESTA_QT_MODULE_OBJECTS
namespace {
thread_local bool syncsSkipped = false;
}

bool OutputSyncsSkipped() { return syncsSkipped; }

void SkipOutputSyncs(bool skip) { syncsSkipped = skip; }
#endif

#ifndef KESTA_QT_MODULE_OBJECTS
void RemoveHeldOnSignal() noexcept {
    for (int i = 0; i < kHeldSlots; ++i)
        if (slotStates[i].load() == kSlotSet && slotPaths[i][0] != '\0') ::unlink(slotPaths[i]);
}

void HoldOutputCommits(bool hold) { holding.on = hold; }

int HeldOutputCount() { return static_cast<int>(holding.held.size()); }

std::vector<std::string> CommitHeldOutputs() {
    std::vector<HeldFile> files = std::move(holding.held);
    holding.held.clear();
    std::vector<std::string> errors(files.size());
    // Every file's bytes on their way to the disk first, so that the syncs
    // that follow wait for one journal commit, not one each.
    for (HeldFile& f : files) ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (::fsync(files[i].fd) != 0)
            errors[i] = "cannot write " + files[i].target + " to disk: " + std::strerror(errno);
    // Only then the names: a file under its name is whole, even after a power cut.
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        HeldFile& f = files[i];
        StagedFile staged{f.fd, f.target, f.temporary};
        staged.unnamed = f.unnamed;
        if (errors[i].empty() && CommitStaged(&staged, &errors[i], false)) {
            std::string folder = FolderOf(f.target);
            bool seen = false;
            for (const std::string& known : folders) seen = seen || known == folder;
            if (!seen) folders.push_back(std::move(folder));
        } else if (!staged.temporary.empty()) {
            ::unlink(staged.temporary.c_str());
        }
        FreeSlot(f.slot);
        ::close(f.fd);
    }
    for (const std::string& folder : folders) SyncFolder(folder);
    return errors;
}
#endif

}  // namespace KESTA_STAGED_FILE_NAMESPACE
