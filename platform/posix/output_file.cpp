#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fatal.h"
#include "platform/last_error.h"

namespace kesta {

namespace {

long SystemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
std::atomic<WriteFunction> writeFunction{SystemWrite};

// The open output files.  Never destroyed: the end of the process flushes
// through it after static objects may be gone.
struct Registry {
    std::mutex lock;
    OutputFile* first = nullptr;
};

Registry& Files() {
    static Registry* registry = new Registry;
    return *registry;
}

void EndAtExit() { OutputFile::EndAll(); }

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

// Follows the symbolic links of path to the name a file is written under.
// Sets inPlace when the way leads through the name of a descriptor.
std::string Resolve(const std::string& path, bool* inPlace) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        if (IsDescriptorName(p)) {
            *inPlace = true;
            return p;
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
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

// A new file beside target, named after it, with target's permissions when
// it exists (new files get 0666 less the umask, as open(2) gives them).
int OpenTemporary(const std::string& target, std::string* name) {
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {  // no file name: open(2) says why
        errno = EISDIR;
        return -1;
    }
    if (base.size() > 200) base.resize(200);  // room for the suffix within NAME_MAX
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
            for (unsigned char& r : random) r = static_cast<unsigned char>(v >>= 5);
        }
        std::string candidate = folder + "." + base + ".kesta-";
        for (unsigned char r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
        int d = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (d < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            // Best effort: the replacement keeps the old file's access, and
            // its owner where we may give it one.
            [[maybe_unused]] int kept = ::fchmod(d, st.st_mode & 0777);
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                [[maybe_unused]] int owned = ::fchown(d, st.st_uid, st.st_gid);
            }
        }
        *name = candidate;
        return d;
    }
    errno = EEXIST;
    return -1;
}

bool IsRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The thread's last error for a failure with errno error; errno stays error.
bool Failed(const std::string& what, int error) {
    SetSystemError(what, error);
    errno = error;
    return false;
}

}  // namespace

void SetOutputWriteFunction(WriteFunction write) {
    writeFunction.store(write ? write : SystemWrite);
}

OutputFile::OutputFile(int descriptor, const char* path)
    : fd(descriptor), path(path), buffer(new char[kBufferSize]) {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        AddFatalFlushHook(&OutputFile::EndAll);
        std::atexit(&EndAtExit);
    });
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    next = files.first;
    if (next) next->previous = this;
    files.first = this;
}

OutputFile* OutputFile::Create(const char* path, bool append) {
    int d = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (d < 0) {
        Failed(std::string("cannot create ") + path, errno);
        return nullptr;
    }
    ClearPlatformError();
    return new OutputFile(d, path);
}

OutputFile* OutputFile::CreateBeside(const char* path) {
    bool inPlace = false;
    std::string target = Resolve(path, &inPlace);
    struct stat st {};
    // A file the user may not write stays refused, as it was in place.
    if (!inPlace && ::stat(target.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0))
        inPlace = true;
    if (inPlace) {
        // A descriptor of ours is written where it stands, as the shell left
        // it: reopened, a file behind it would be written from its start.
        int number = DescriptorNumber(target);
        if (number >= 0) return Adopt(number);
        return Create(path);
    }
    std::string temporary;
    int d = OpenTemporary(target, &temporary);
    if (d < 0) return Create(path);
    ClearPlatformError();
    auto* file = new OutputFile(d, path);
    file->target = target;
    file->temporary = temporary;
    return file;
}

OutputFile* OutputFile::Adopt(int descriptor) {
    std::string name =
        descriptor == 1 ? "standard output" : "descriptor " + std::to_string(descriptor);
    int d = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (d < 0) {
        Failed("cannot write " + name, errno);
        return nullptr;
    }
    ClearPlatformError();
    return new OutputFile(d, name.c_str());
}

OutputFile* OutputFile::OpenExisting(const char* path, Open* result) {
    int d = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (d < 0) {
        *result = errno == ENOENT ? Open::Missing : Open::Failed;
        Failed(std::string("cannot open ") + path, errno);
        return nullptr;
    }
    *result = Open::Ok;
    ClearPlatformError();
    return new OutputFile(d, path);
}

OutputFile::~OutputFile() {
    {
        Registry& files = Files();
        std::lock_guard<std::mutex> guard(files.lock);
        if (previous)
            previous->next = next;
        else
            files.first = next;
        if (next) next->previous = previous;
    }
    // Lines written outside any run (no run failed) stand as written.
    if (!Pending() || !written || lostErrno != 0 || !Commit()) Discard();
    ::close(fd);
}

void OutputFile::EndAll() {
    Registry& files = Files();
    std::lock_guard<std::mutex> guard(files.lock);
    for (OutputFile* f = files.first; f; f = f->next) f->Discard();
}

bool OutputFile::Commit() {
    if (!Flush()) return false;
    if (IsRegular(fd) && ::fsync(fd) != 0) {
        lostErrno = errno;
        return Failed("cannot write " + path + " to disk", lostErrno);
    }
    if (!Pending()) return true;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        lostErrno = errno;
        return Failed("cannot put " + temporary + " in the place of " + path, lostErrno);
    }
    temporary.clear();
    // The new name on disk too; a folder that cannot be synced has no
    // better way to offer.
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return true;
}

void OutputFile::Discard() {
    if (!Pending()) {
        Flush();
        return;
    }
    used = 0;
    ::unlink(temporary.c_str());
    temporary.clear();
    discarded = true;
}

bool OutputFile::Resume() {
    if (!discarded) return true;
    std::string name;
    int d = OpenTemporary(target, &name);
    if (d < 0) return Failed("cannot create a file beside " + path, errno);
    ::close(fd);
    fd = d;
    temporary = name;
    discarded = written = false;
    lostErrno = 0;
    return true;
}

bool OutputFile::SeekEnd() {
    if (!Flush()) return false;
    if (::lseek(fd, 0, SEEK_END) == static_cast<off_t>(-1))
        return Failed("cannot seek to the end of " + path, errno);
    return true;
}

bool OutputFile::WriteOut(const char* p, std::size_t length) {
    const WriteFunction write = writeFunction.load();
    while (length > 0) {
        long n = write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            lostErrno = errno;
            return Failed("cannot write " + path, lostErrno);
        }
        if (n == 0) {
            lostErrno = ENOSPC;
            return Failed("cannot write " + path, lostErrno);
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Write(const void* data, int length) {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    if (length <= 0) return true;
    written = true;
    auto n = static_cast<std::size_t>(length);
    if (used + n > kBufferSize && !Flush()) return false;
    if (n >= kBufferSize) return WriteOut(static_cast<const char*>(data), n);
    std::memcpy(buffer.get() + used, data, n);
    used += n;
    return true;
}

bool OutputFile::WriteLine(const char* text, int length, bool newLine) {
    if (length < 0) length = 0;
    std::size_t whole = static_cast<std::size_t>(length) + (newLine ? 2 : 0);
    if (lostErrno == 0 && used > 0 && used + whole > kBufferSize && !Flush()) return false;
    if (length > 0 && !Write(text, length)) return false;
    return !newLine || Write("\r\n", 2);
}

bool OutputFile::Flush() {
    if (lostErrno != 0) return Failed("cannot write " + path, lostErrno);
    std::size_t n = used;
    used = 0;
    return WriteOut(buffer.get(), n);
}

}  // namespace kesta
