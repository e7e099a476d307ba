// SPDX-License-Identifier: Apache-2.0
// A background file (a scanned form under the fields) as the format file's
// reader and the drawing part both check it before use.
#ifndef KESTA_PLATFORM_BACKGROUND_FILE_H
#define KESTA_PLATFORM_BACKGROUND_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kesta {

// The kinds of file a background may be, told by their first bytes.
enum class BackgroundKind { Png, Jpeg, Pdf };

// The background file at path: a regular file that can be read and begins
// as a PNG, a JPEG or a PDF does; false with "... the background PATH: why"
// in *error otherwise.  Whether the rest of it can be drawn shows when the
// drawing part loads it.
inline bool CheckBackgroundFile(const std::string& path, BackgroundKind* kind, std::string* error) {
    const std::string what = "the background " + path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open " + what + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    unsigned char head[8] = {};
    ssize_t n = -1;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if ((n = ::pread(fd, head, sizeof head, 0)) < 0)
        why = std::strerror(errno);
    ::close(fd);
    if (!why.empty()) {
        *error = "cannot read " + what + ": " + why;
        return false;
    }
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n == 8 && std::memcmp(head, png, 8) == 0)
        *kind = BackgroundKind::Png;
    else if (n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        *kind = BackgroundKind::Jpeg;
    else if (n >= 5 && std::memcmp(head, "%PDF-", 5) == 0)
        *kind = BackgroundKind::Pdf;
    else {
        *error = what + (n == 0 ? " is empty" : " is neither a PNG, a JPEG nor a PDF file");
        return false;
    }
    return true;
}

}  // namespace kesta

#endif
