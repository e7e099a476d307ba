// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/print_target.h"

namespace kesta {

namespace {

bool SameFile(const std::string& a, const struct stat& b) {
    struct stat st {};
    return ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

}  // namespace

bool FileTargetWritesOver(const char* name, const char* path) {
    struct stat file {};
    if (!IsFileTargetName(name) || path == nullptr || ::stat(path, &file) != 0) return false;
    static_assert(sizeof kPdfTargetPrefix == sizeof kPngTargetPrefix);
    const std::string target = name + sizeof kPdfTargetPrefix - 1;
    if (std::strncmp(name, kPdfTargetPrefix, sizeof kPdfTargetPrefix - 1) == 0)
        return SameFile(target, file);
    // The pages from the first on, as long as they follow each other: the
    // ones a report writes over, and the older ones it removes.
    for (int page = 1; page < 100000; ++page) {
        char number[24];
        std::snprintf(number, sizeof number, "-%04d.png", page);
        struct stat st {};
        if (::stat((target + number).c_str(), &st) != 0) return false;
        if (st.st_dev == file.st_dev && st.st_ino == file.st_ino) return true;
    }
    return false;
}

}  // namespace kesta
