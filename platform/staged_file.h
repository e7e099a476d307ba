// SPDX-License-Identifier: Apache-2.0
// A file made anew for a path is written under a name of its own beside its
// target (the same folder, so that a rename puts it in place whole), synced,
// and put in place only when the output succeeded; a failed one is removed
// and the old target stays.  A reader of the target sees the old file or the
// new one, never a part.  A target that is no regular file (a device, a pipe)
// cannot be replaced and is written where it stands; through a symbolic link
// the file it names is replaced, and the link stays.  A target with other
// hard links keeps its inode: the finished file's bytes are copied into it,
// so every name shows the new report.  A folder that refuses the file beside
// gets an empty or missing target written in place, and a target that holds
// something is refused, since a run that failed in place would lose it.
//
// This is the one policy of every output that makes a file anew: the text
// file of file mode and the PDF and PNG files of the print targets.
//
// A caller that keeps the descriptor open until the commit may get, for a
// target that does not exist, a file with no name at all (O_TMPFILE): the
// commit links it under the target's name, one change to the folder where a
// hidden file's creation and its rename make two, and a run that fails or is
// killed leaves nothing to remove.  Where the folder's file system makes no
// such file, or a name appears at the target while it is written, the file
// takes the way of a hidden one.
//
// Every call that fails returns false or -1 with errno set.
#ifndef KESTA_PLATFORM_STAGED_FILE_H
#define KESTA_PLATFORM_STAGED_FILE_H

#include <pthread.h>
#include <signal.h>

#include <string>

// One source, two objects: the library's, and the Qt module's, which shares
// no symbol with the library and so has its own copy in its own namespace.
#ifdef KESTA_QT_MODULE_OBJECTS
#define KESTA_STAGED_FILE_NAMESPACE kesta::qt
#else
#define KESTA_STAGED_FILE_NAMESPACE kesta
#endif

namespace KESTA_STAGED_FILE_NAMESPACE {

// Holds back this thread's asynchronous signals while it lives: an
// interrupt between the making of a hidden file and its listing (or its
// rename) would leave the file behind, since the front end's handler
// removes only the files listed.  A signal held back is taken as soon as
// it ends.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t all;
        sigfillset(&all);
        for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            sigdelset(&all, synchronous);
        held = pthread_sigmask(SIG_BLOCK, &all, &before) == 0;
    }
    ~HeldSignals() {
        if (held) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before{};
    bool held = false;
};

// A file opened for a path by the policy above.
struct StagedFile {
    int fd = -1;
    // Where a pending file goes: the path with its symbolic links followed.
    std::string target;
    // The pending file's name until it is in place or removed; empty for a
    // file written where it stands.
    std::string temporary;
    // A pending file with no name yet (O_TMPFILE), linked at its commit.
    bool unnamed = false;
    // The path names one of this process's descriptors: fd is a duplicate.
    bool descriptor = false;
    bool Pending() const { return !temporary.empty() || unnamed; }
};

// Opens the file for path.  False with errno set and *error the message,
// "cannot create PATH: reason".  keepsDescriptor: the caller keeps fd open
// until CommitStaged or DiscardStaged, so the file may be an unnamed one.
bool OpenStaged(const std::string& path, StagedFile* file, std::string* error,
                bool keepsDescriptor = false);

// Puts the pending file, synced and whole, in the place of its target (a
// rename, or a copy into a target with other hard links) and, with
// syncFolder, its name on disk too.  False with errno and *error when that
// failed; the pending file is then still there (DiscardStaged removes it).
// A copy that fails before its first byte leaves the target as it was.
bool CommitStaged(StagedFile* file, std::string* error, bool syncFolder = true);

// Removes the pending file; the descriptor is the caller's to close.
void DiscardStaged(StagedFile* file);

// This process's descriptor that path names (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, also through links), else -1.  Such a name is written
// where it stands, as the shell left it: reopened, a file behind it would be
// written from its start, or at its end behind the shell's next write.
int DescriptorNamed(const std::string& path);

// Every byte written to fd on disk; anything but a regular file has nothing
// to sync (its writes were checked).
bool SyncFile(int fd);

// The entries of path's folder on disk; a folder that cannot be synced has
// no better way to offer.
void SyncFolderOf(const std::string& path);

// Whether the calling thread skips the syncs of its outputs (kesta_hooks.h,
// SkipOutputSyncs): SyncFile, SyncFolderOf and CommitStaged's copy into a
// linked target then leave the disk alone.  The module asks the library,
// whose switch it is (platform/qt/host.cpp).
bool OutputSyncsSkipped();

#ifndef KESTA_QT_MODULE_OBJECTS
// Held commits (kesta_hooks.h, HoldOutputCommits): on a thread that holds
// them, a pending file opened there is neither synced by SyncFile nor put
// in place by CommitStaged; it waits, whole under its hidden name (or none), for
// CommitHeldOutputs, which syncs the lot, renames each file and syncs each
// folder once.  A file the process cannot list for a signal (too many held
// at once) is committed at once.

// Removes every held file, taking no lock and allocating nothing
// (async-signal-safe): RemoveUnfinishedOutput's share.
void RemoveHeldOnSignal() noexcept;
#endif

}  // namespace KESTA_STAGED_FILE_NAMESPACE

#endif
