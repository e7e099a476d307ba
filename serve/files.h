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
bool MakeFolders(const std::string& path, std::string& error);  // mode 0700, parents too
bool ReadWholeFile(const std::string& path, std::string& text);

}  // namespace kesta::serve

#endif
