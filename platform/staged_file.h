// SPDX-License-Identifier: Apache-2.0
// A file made anew for a path is written under a name of its own beside its
// target (the same folder, so that a rename puts it in place whole), synced,
// and renamed onto the target only when the output succeeded; a failed one
// is removed and the old target stays.  A reader of the target sees the old
// file or the new one, never a part.  A target that is no regular file (a
// device, a pipe) cannot be replaced and is written where it stands; through
// a symbolic link the file it names is replaced, and the link stays.
//
// Every call that fails returns false or -1 with errno set; the messages are
// the caller's.
#ifndef KESTA_PLATFORM_STAGED_FILE_H
#define KESTA_PLATFORM_STAGED_FILE_H

#include <string>

// One source, two objects: the library's, and the Qt module's, which shares
// no symbol with the library and so has its own copy in its own namespace.
#ifdef KESTA_QT_MODULE_OBJECTS
#define KESTA_STAGED_FILE_NAMESPACE kesta::qt
#else
#define KESTA_STAGED_FILE_NAMESPACE kesta
#endif

namespace KESTA_STAGED_FILE_NAMESPACE {

// Where the file made anew for a path goes.
struct StagingPlace {
    // The file replaced: the path with its symbolic links followed.
    std::string target;
    // Written where it stands: no regular file, one the user may not write
    // (it stays refused, as it was in place), or a name of a descriptor.
    bool inPlace = false;
    // This process's descriptor the path names (/dev/stdout, /proc/self/fd/N),
    // else -1.  Written where it stands, as the shell left it: reopened, a
    // file behind it would be written from its start.
    int descriptor = -1;
};
StagingPlace PlaceOf(const std::string& path);

// A new file beside target under a name of its own (*temporary), with the
// old file's permission bits and, where we may give it one, its owner; a new
// target's file gets 0666 less the umask, as open(2) gives it.
int OpenBeside(const std::string& target, std::string* temporary);

// Every byte written to fd on disk; anything but a regular file has nothing
// to sync (its writes were checked).
bool SyncFile(int fd);

// Puts the synced temporary file in the place of target and, with
// syncFolder, the new name on disk too.
bool PutInPlace(const std::string& temporary, const std::string& target, bool syncFolder = true);

// The entries of path's folder on disk; a folder that cannot be synced has
// no better way to offer.
void SyncFolderOf(const std::string& path);

}  // namespace KESTA_STAGED_FILE_NAMESPACE

#endif
