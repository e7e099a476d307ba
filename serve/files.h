// SPDX-License-Identifier: Apache-2.0
// Files that outlive a crash: written whole beside their place, synced, then
// renamed over it and the folder synced, so a reader finds the old text or
// the new, never half of one.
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
// All of text to fd, through short writes and EINTR; false with errno set.
bool WriteAll(int fd, const std::string& text);
bool SyncFolder(const std::string& dir, std::string& error);  // its names, as they are now
// Everything written so far on the file system that holds path (syncfs).
bool SyncFileSystem(const std::string& path, std::string& error);
bool MakeFolders(const std::string& path, std::string& error);  // mode 0700, parents too
bool ReadWholeFile(const std::string& path, std::string& text);

}  // namespace kesta::serve

#endif
