// SPDX-License-Identifier: Apache-2.0
// Files that outlive a crash: written whole beside their place, synced, then
// renamed over it and the folder synced, so a reader finds the old text or
// the new, never half of one; or, where the reader knows what a whole one
// is, written in place or appended to, no file made or freed for a change.
#ifndef KESTA_SERVE_FILES_H
#define KESTA_SERVE_FILES_H

#include <string>

namespace kesta::serve {

bool WriteFileDurably(const std::string& path, const std::string& text, int mode,
                      std::string& error);
// Written beside its place and renamed over it, not synced: a reader finds
// the old text or the new, a crash may keep the old.
bool WriteFileQuickly(const std::string& path, const std::string& text, int mode,
                      std::string& error);
// A file made anew (O_EXCL: one there already is an error), not synced:
// for a folder nobody reads before something else says the file is whole.
// One a write failed on is removed.
bool CreateFile(const std::string& path, const std::string& text, int mode, std::string& error);
// text appended (the file made first if missing), synced when asked: no new
// file for each change.  A crash may cut the text short: whoever reads the
// file must know where each piece ends.
bool AppendFile(const std::string& path, const std::string& text, int mode, bool sync,
                std::string& error);
// All of text to fd, through short writes and EINTR; false with errno set.
bool WriteAll(int fd, const std::string& text);
bool SyncFolder(const std::string& dir, std::string& error);  // its names, as they are now
// Everything written so far on the file system that holds path (syncfs).
bool SyncFileSystem(const std::string& path, std::string& error);
bool MakeFolders(const std::string& path, std::string& error);  // mode 0700, parents too
// One folder, mode 0700, its parent there; one that is there already is an error.
bool MakeFolder(const std::string& path, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& text);

}  // namespace kesta::serve

#endif
