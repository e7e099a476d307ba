// SPDX-License-Identifier: Apache-2.0
#include "runner/output.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kesta::runner {

namespace {

// Decides, from the file system alone, whether a report's output would overwrite one of its inputs
// and why a text file could not be written. Files are compared by device and inode, so two
// spellings of a path or a link to it count as the same file. FileOfPrinterName first turns a
// printer name into a kind and path where it names files; SameFileAsInput then gathers the
// existing files of that output and compares each with each input. WhyNotWritable stands apart and
// explains a refusal.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// The file a path names, through its links; none when there is no file.
std::optional<FileId> IdOfPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? IdOf(st) : std::nullopt;
}

// A descriptor's file, when it is a regular one: a pipe or a terminal is
// never an input's file.
std::optional<FileId> IdOfDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? IdOf(st) : std::nullopt;
}

// The pages a PNG prefix may write over: PREFIX-NNNN.png as they stand.
std::vector<std::pair<std::string, FileId>> PngPages(const std::string& prefix) {
    // The folder keeps its slash so that names can be appended: "out/page" gives the folder "out/"
    // and the base "page-". A prefix without a slash is looked up in ".".
    std::string::size_type slash = prefix.rfind('/');
    std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    std::string base = (slash == std::string::npos ? prefix : prefix.substr(slash + 1)) + "-";
    std::vector<std::pair<std::string, FileId>> pages;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened yields no pages, so no clash is reported for it.
    if (!dir) return pages;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The size test asks for at least one character between base and ".png", so "page-.png" is
        // passed over.
        if (name.size() <= base.size() + 4 || name.compare(0, base.size(), base) != 0 ||
            name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        std::string digits = name.substr(base.size(), name.size() - base.size() - 4);
        // Any count of digits matches: "page-7.png" is listed as well as "page-0007.png".
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string path = (slash == std::string::npos ? "" : folder) + name;
        if (std::optional<FileId> id = IdOfPath(path)) pages.emplace_back(path, *id);
    }
    ::closedir(dir);
    return pages;
}

}  // namespace

// The prefix must match exactly and something must follow it: "pdf:" alone is None, and *path is
// then left untouched.
OutputPath FileOfPrinterName(const std::string& printer, std::string* path) {
    for (auto [prefix, kind] :
         {std::pair{"pdf:", OutputPath::File}, std::pair{"png:", OutputPath::PngPrefix}}) {
        if (printer.compare(0, 4, prefix) == 0 && printer.size() > 4) {
            *path = printer.substr(4);
            return kind;
        }
    }
    return OutputPath::None;
}

// Outputs that do not exist yet have no identity and cannot clash, so a new file passes.
std::string SameFileAsInput(OutputPath kind, const std::string& target,
                            const std::vector<NamedInput>& inputs) {
    std::vector<std::pair<std::string, FileId>> outputs;
    switch (kind) {
    case OutputPath::None: return "";
    case OutputPath::File:
        if (std::optional<FileId> id = IdOfPath(target)) outputs.emplace_back(target, *id);
        break;
    case OutputPath::StandardOutput:
        if (std::optional<FileId> id = IdOfDescriptor(1))
            outputs.emplace_back("standard output", *id);
        break;
    case OutputPath::PngPrefix: outputs = PngPages(target); break;
    }
    for (const NamedInput& input : inputs) {
        std::optional<FileId> id = input.path == "-" ? IdOfDescriptor(0) : IdOfPath(input.path);
        // An input without an identity, such as a missing file or piped standard input, is skipped
        // here without a message.
        if (!id) continue;
        std::string name = input.path == "-" ? "standard input" : input.path;
        for (const auto& [output, outputId] : outputs)
            if (outputId == *id)
                return output + " is the same file as " + input.what + " " + name +
                       ": the report would overwrite its own input; name another output";
    }
    return "";
}

// Tests with stat and access only, so asking neither creates nor empties the file.
std::string WhyNotWritable(const std::string& path, bool append) {
    struct stat st {};
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
        // The library refuses to write over what a failed run would lose.
        if (!append && S_ISREG(st.st_mode) && st.st_size > 0 && ::access(folder.c_str(), W_OK) != 0)
            return "its folder takes no new file to write it in (" +
                   std::string(std::strerror(errno)) +
                   "), and writing over it would lose the old file if the run failed";
        return "";
    }
    // Only a missing file goes on to the folder checks; another error, such as a path component
    // that is not a folder, is itself the reason.
    if (errno != ENOENT) return std::strerror(errno);
    // A missing file is made in its folder, which must be there and writable.
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

}  // namespace kesta::runner
