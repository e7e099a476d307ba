// SPDX-License-Identifier: Apache-2.0
// The output file of file mode: bytes arrive whole and in order, a full disk
// or a short write fails the run instead of passing for written, a file made
// anew takes its target's place only when the run succeeded, appending runs
// lose no line, and what is not a regular file is written where it stands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <kesta_hooks.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fatal.h"
#include "platform/last_error.h"
#include "platform/output_file.h"
#include "report/report_fixture.h"
#include "test_support.h"

namespace kesta::test {
namespace {

TEST(OutputFileBuffer, WritesOfEverySizeArriveWholeAndInOrder) {
    TempDir dir;
    std::mt19937 rng(7);
    std::string expected;
    {
        std::unique_ptr<OutputFile> file(OutputFile::Create((dir / "out").string().c_str()));
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 400; ++i) {
            int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            std::size_t n = kind == 0   ? OutputFile::kBufferSize + 17
                            : kind == 1 ? OutputFile::kBufferSize - 1
                                        : std::uniform_int_distribution<std::size_t>(0, 300)(rng);
            std::string bytes(n, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(file->Write(bytes.data(), static_cast<int>(n)));
            expected += bytes;
        }
        ASSERT_TRUE(file->Flush());
        EXPECT_EQ(ReadFile(dir / "out"), expected);
        ASSERT_TRUE(file->Write("tail", 4));
    }
    EXPECT_EQ(ReadFile(dir / "out"), expected + "tail");  // the last bytes at the close
}

// A file made under a hidden name grows its buffer past the first one and
// starts its bytes to the disk as it goes: lines and writes of every size
// around both buffers' edges still arrive whole and in order.
TEST(OutputFileBuffer, AStagedFileGrowsItsBufferAndLosesNoByte) {
    TempDir dir;
    std::mt19937 rng(8);
    std::string expected;
    const std::string path = (dir / "out").string();
    std::unique_ptr<OutputFile> file(OutputFile::CreateBeside(path.c_str()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Pending());
    const std::size_t sizes[] = {OutputFile::kBufferSize - 3, OutputFile::kBufferSize + 17,
                                 OutputFile::kStagedBufferSize - 1,
                                 OutputFile::kStagedBufferSize + 5};
    for (int i = 0; i < 600; ++i) {
        int kind = std::uniform_int_distribution<int>(0, 39)(rng);
        std::size_t n =
            kind < 4 ? sizes[kind] : std::uniform_int_distribution<std::size_t>(0, 300)(rng);
        std::string bytes(n, static_cast<char>('a' + i % 26));
        if (i % 2 == 0) {
            ASSERT_TRUE(file->WriteLine(bytes.data(), static_cast<int>(n), i % 4 == 0));
            expected += bytes + (i % 4 == 0 ? "\r\n" : "");
        } else {
            ASSERT_TRUE(file->Write(bytes.data(), static_cast<int>(n)));
            expected += bytes;
        }
    }
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ReadFile(dir / "out"), expected);
}

// Appending flushes what is buffered before it moves to the end.
TEST(OutputFileBuffer, SeekEndKeepsTheBufferedBytesInPlace) {
    TempDir dir;
    WriteFile(dir / "out", "old\r\n");
    OutputFile::Open result;
    std::unique_ptr<OutputFile> file(
        OutputFile::OpenExisting((dir / "out").string().c_str(), &result));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SeekEnd());
    ASSERT_TRUE(file->Write("new", 3));
    ASSERT_TRUE(file->SeekEnd());
    ASSERT_TRUE(file->Write("!", 1));
    ASSERT_TRUE(file->Flush());
    EXPECT_EQ(ReadFile(dir / "out"), "old\r\nnew!");
}

// A failure says what failed on which file and the system's reason, as the
// thread's last error; errno keeps the reason too.
TEST(OutputFileBuffer, FailuresSetTheLastErrorWithThePathAndTheReason) {
    TempDir dir;
    const std::string missing = (dir / "no-such-folder" / "out").string();
    EXPECT_EQ(OutputFile::Create(missing.c_str()), nullptr);
    EXPECT_EQ(LastPlatformError(), PlatformError::System);
    EXPECT_EQ(std::string(LastPlatformErrorString()),
              "cannot create " + missing + ": " + std::strerror(ENOENT));

    const std::string path = (dir / "out").string();
    std::unique_ptr<OutputFile> file(OutputFile::Create(path.c_str()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(LastPlatformError(), PlatformError::None) << "an open that succeeds clears it";
    SetOutputWriteFunction([](int, const void*, std::size_t) -> long {
        errno = EIO;
        return -1;
    });
    ASSERT_TRUE(file->Write("x", 1));
    EXPECT_FALSE(file->Flush());
    SetOutputWriteFunction(nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(LastPlatformErrorString()),
              "cannot write " + path + ": " + std::strerror(EIO));
    EXPECT_FALSE(file->Write("y", 1)) << "bytes were lost: every later write fails";
    EXPECT_EQ(LastPlatformError(), PlatformError::System);
}

// The end of the process flushes the files still open after the thread's
// last error is gone; a write that fails there must not touch it.
TEST(OutputFileBuffer, FailedFlushAtTheEndOfTheProcessEndsItNormally) {
    TempDir dir;
    const std::string path = (dir / "out").string();
    EXPECT_EXIT(
        {
            OutputFile::Create(path.c_str())->Write("x", 1);  // left open
            // A last error of some length in the thread's record.
            EXPECT_EQ(OutputFile::Create((path + "/in/no/folder/at/all").c_str()), nullptr);
            SetOutputWriteFunction([](int, const void*, std::size_t) -> long {
                errno = EIO;
                return -1;
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

class BufferedReport : public ReportTest {
protected:
    void SetUp() override {
        format.Client("Head", {"head @(PageNumber)"})
            .Client("Body", {"line @(N)"}, {{"N", "%06d"}});
    }
    void Hooks(HookReport& r, int lines) {
        r.header = [](HookReport& h, int) {
            h.KST_Begin("Head");
            return h.KST_Commit();
        };
        r.detail = [lines](HookReport& h) {
            for (int i = 1; i <= lines; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
    }
};

TEST_F(BufferedReport, RunOnAFullDiskFails) {
    for (int lines : {3, 20000}) {  // within the buffer, and beyond it
        HookReport r(FormatPath().c_str(), "/dev/full", 0);
        Hooks(r, lines);
        EXPECT_EQ(r.Run(), 0) << lines;
    }
}

// A file system that fills up in the middle of the report: the run fails.
// A file made anew keeps what it held, with no temporary file beside it; a
// file appended to holds the report's beginning after its old lines,
// without gaps.
TEST_F(BufferedReport, RunOnAFileSystemThatFillsUpFails) {
    std::filesystem::path mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs of our own here: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mnt};

    std::string whole;
    {
        HookReport r(FormatPath().c_str(), OutPath().c_str(), 0);
        Hooks(r, 20000);
        ASSERT_EQ(r.Run(), 1);
    }
    whole = Out();
    ASSERT_GT(whole.size(), 64u * 1024);

    std::string path = (mnt / "out.txt").string();
    const std::string old = "yesterday\r\n";
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        WriteFile(path, old);
        {
            HookReport r(FormatPath().c_str(), path.c_str(), mode);
            Hooks(r, 20000);
            EXPECT_EQ(r.Run(), 0);
        }
        EXPECT_EQ(OtherFiles(mnt, {"out.txt"}), std::vector<std::string>{});
        std::string got = ReadFile(path);
        ASSERT_EQ(got.compare(0, old.size(), old), 0);
        std::string written = got.substr(old.size());
        if (mode == 0) {
            EXPECT_EQ(written, "");
            continue;
        }
        EXPECT_GT(written.size(), 0u);
        EXPECT_LT(written.size(), whole.size());
        EXPECT_EQ(written, whole.substr(0, written.size()));
    }

    {  // a report that fits is written whole
        HookReport r(FormatPath().c_str(), (mnt / "fits.txt").string().c_str(), 0);
        std::filesystem::remove(path);
        Hooks(r, 100);
        EXPECT_EQ(r.Run(), 1);
    }
    EXPECT_NE(ReadFile(mnt / "fits.txt").find("line 000100\r\n"), std::string::npos);
}

// The fatal path flushes: lines committed before the process ends on an
// unbound placeholder are in a file appended to; a file made anew is left
// as it was, with no temporary file beside it.
TEST_F(BufferedReport, FatalErrorLeavesTheCommittedLinesInTheFile) {
    format.Client("Broken", {"@(Unbound)"});
    std::string path = FormatPath();
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        WriteFile(OutPath(), "old\r\n");
        EXPECT_EXIT(
            {
                StderrPrompter quiet;
                ScopedPrompter scope(quiet);
                HookReport r(path.c_str(), OutPath().c_str(), mode);
                Hooks(r, 500);
                r.footer = [](HookReport& h, int, int last) {
                    h.KST_Begin(last ? "Broken" : "Head");
                    return h.KST_Commit();
                };
                r.Run();
            },
            ::testing::ExitedWithCode(255), "");
        std::string written = Out();
        EXPECT_EQ(OtherFiles(dir.path(), {"report.fmt", "out.txt"}), std::vector<std::string>{});
        if (mode == 0) {
            EXPECT_EQ(written, "old\r\n");
            continue;
        }
        EXPECT_NE(written.find("line 000500\r\n"), std::string::npos);
        EXPECT_EQ(written.find("line 000001\r\n"), written.find("line "));
    }
}

// The report of Hooks(r, lines) as a run makes it anew.
class Targets : public BufferedReport {
protected:
    std::string Whole(int lines) {
        std::filesystem::path path = dir / "whole.txt";
        {
            HookReport r(FormatPath().c_str(), path.c_str(), 0);
            Hooks(r, lines);
            EXPECT_EQ(r.Run(), 1);
        }
        std::string whole = ReadFile(path);
        std::filesystem::remove(path);
        return whole;
    }
};

// While the run goes on the target holds what it held; then the report
// takes its place with the old file's permissions, and nothing else stays.
TEST_F(Targets, AFileMadeAnewTakesItsPlaceWhenTheRunSucceeds) {
    const std::string whole = Whole(300);
    FormatPath();
    WriteFile(OutPath(), "old\r\n");
    ASSERT_EQ(::chmod(OutPath().c_str(), 0640), 0);
    {
        HookReport r(FormatPath().c_str(), OutPath().c_str(), 0);
        Hooks(r, 300);
        std::vector<std::string> during;
        std::string seen;
        auto body = r.detail;
        r.detail = [&](HookReport& h) {
            int done = body(h);
            seen = ReadFile(OutPath());
            during = OtherFiles(dir.path(), {"report.fmt", "out.txt"});
            return done;
        };
        ASSERT_EQ(r.Run(), 1);
        EXPECT_EQ(seen, "old\r\n");
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind(".out.txt.kesta-", 0), 0u) << during[0];
    }
    EXPECT_EQ(ReadFile(OutPath()), whole);
    struct stat st {};
    ASSERT_EQ(::stat(OutPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(OtherFiles(dir.path(), {"report.fmt", "out.txt"}), std::vector<std::string>{});
}

// This process's unnamed files (openat with O_TMPFILE) refused for good, as
// a file system without them refuses them (EOPNOTSUPP); for a child.
bool RefuseUnnamedFiles() {
    constexpr unsigned kTmpfile = O_TMPFILE & ~O_DIRECTORY;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpfile),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kTmpfile, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A target that does not exist is made with no name at all while the run
// goes on, where the file system makes unnamed files, else under a hidden
// one; either way it appears whole when the run succeeds (or, for a thread
// that holds its commits, when they are made), with 0666 less the umask,
// and a failed run leaves nothing.  A name that appears at the target
// meanwhile is replaced as an old target is; a folder there fails the
// commit.
TEST_F(Targets, AMissingTargetAppearsOnlyWhole) {
    const std::string whole = Whole(300);
    const std::string format = FormatPath();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    enum Appears { Nothing, File, Folder };
    struct Case {
        const char* name;
        Appears appears;
        bool succeeds;
        bool made;          // the run and its commit
        const char* after;  // the target's bytes; null: the report; "/": a folder
    };
    const Case cases[] = {
        {"made", Nothing, true, true, nullptr},
        {"failed", Nothing, false, false, ""},
        {"a file appears", File, true, true, nullptr},
        {"a folder appears", Folder, true, false, "/"},
    };
    enum Way { Unnamed, Hidden, Held };
    for (Way way : {Unnamed, Hidden, Held}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(way));
            std::filesystem::remove_all(OutPath());
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (way == Hidden && !RefuseUnnamedFiles()) _exit(2);
                if (way == Held) HoldOutputCommits(true);
                bool made = false;
                std::vector<std::string> during;
                {
                    HookReport r(format.c_str(), OutPath().c_str(), 0);
                    Hooks(r, 300);
                    auto body = r.detail;
                    r.detail = [&](HookReport& h) {
                        const int done = body(h);
                        during = OtherFiles(dir.path(), {"report.fmt"});
                        if (c.appears == File) WriteFile(OutPath(), "other\r\n");
                        if (c.appears == Folder) std::filesystem::create_directory(OutPath());
                        return done && c.succeeds;
                    };
                    made = r.Run() == 1;
                }
                if (way == Held) {
                    const std::vector<std::string> errors = CommitHeldOutputs();
                    made = made && errors.size() == 1 && errors[0].empty();
                    // Says what failed, on what, and why.
                    if (c.appears == Folder &&
                        (errors.size() != 1 || errors[0].find(OutPath()) == std::string::npos ||
                         errors[0].find(std::strerror(EISDIR)) == std::string::npos))
                        _exit(3);
                }
                if (made != c.made) _exit(4);
                // Nothing at the target until the end; a hidden name only
                // where no unnamed file can be made.
                if (during.size() != (way == Hidden ? 1u : 0u)) _exit(5);
                if (way == Hidden && during[0].rfind(".out.txt.kesta-", 0) != 0) _exit(6);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(OtherFiles(dir.path(), {"report.fmt", "out.txt"}),
                      std::vector<std::string>{});
            if (c.after && std::string(c.after) == "/") {
                EXPECT_TRUE(std::filesystem::is_directory(OutPath()));
                continue;
            }
            const std::string after = std::filesystem::exists(OutPath()) ? ReadFile(OutPath()) : "";
            EXPECT_TRUE(after == (c.after ? c.after : whole)) << after.substr(0, 40);
            struct stat st {};
            if (!c.after) {
                ASSERT_EQ(::stat(OutPath().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
            }
        }
    }
    std::filesystem::remove_all(OutPath());
}

// A run that stops, then one that succeeds, on the same object: the second
// makes the file anew from its start.
TEST_F(Targets, ARunAfterAStoppedOneMakesTheFileAnew) {
    const std::string whole = Whole(30);
    WriteFile(OutPath(), "old\r\n");
    {
        HookReport r(FormatPath().c_str(), OutPath().c_str(), 0);
        Hooks(r, 30);
        auto body = r.detail;
        bool stop = true;
        r.detail = [&](HookReport& h) { return body(h) && !stop; };
        EXPECT_EQ(r.Run(), 0);
        EXPECT_EQ(ReadFile(OutPath()), "old\r\n");
        stop = false;
        Internals::currentLine(r) = 1;  // the first run's page, begun again
        Internals::pageNumber(r) = 1;
        EXPECT_EQ(r.Run(), 1);
    }
    EXPECT_EQ(ReadFile(OutPath()), whole);
    EXPECT_EQ(OtherFiles(dir.path(), {"report.fmt", "out.txt"}), std::vector<std::string>{});
}

// A symbolic link stays one: the file it names gets the report.
TEST_F(Targets, ALinkKeepsPointingAtTheReport) {
    const std::string whole = Whole(5);
    std::filesystem::create_directory(dir / "real");
    WriteFile(dir / "real" / "out.txt", "old\r\n");
    std::filesystem::create_symlink("real/out.txt", dir / "link.txt");
    {
        HookReport r(FormatPath().c_str(), (dir / "link.txt").c_str(), 0);
        Hooks(r, 5);
        ASSERT_EQ(r.Run(), 1);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadFile(dir / "real" / "out.txt"), whole);
    EXPECT_EQ(OtherFiles(dir / "real", {"out.txt"}), std::vector<std::string>{});
}

// A target with other hard links stays one file: a run that succeeds shows
// the report under every name, one that fails leaves them all as they were.
TEST_F(Targets, AHardLinkedTargetIsWrittenInPlaceAfterTheRun) {
    const std::string whole = Whole(300);
    const std::filesystem::path other = dir / "other.txt";
    for (bool succeeds : {false, true}) {
        SCOPED_TRACE(succeeds ? "succeeds" : "fails");
        WriteFile(OutPath(), std::string(20000, 'o'));  // longer than the report
        std::filesystem::remove(other);
        std::filesystem::create_hard_link(OutPath(), other);
        struct stat before {};
        ASSERT_EQ(::stat(OutPath().c_str(), &before), 0);
        {
            HookReport r(FormatPath().c_str(), OutPath().c_str(), 0);
            Hooks(r, 300);
            auto body = r.detail;
            r.detail = [&](HookReport& h) { return body(h) && succeeds; };
            EXPECT_EQ(r.Run(), succeeds ? 1 : 0);
        }
        struct stat after {};
        ASSERT_EQ(::stat(other.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(ReadFile(other), succeeds ? whole : std::string(20000, 'o'));
        EXPECT_EQ(OtherFiles(dir.path(), {"report.fmt", "out.txt", "other.txt"}),
                  std::vector<std::string>{});
    }
}

// A folder that takes no new file: a target holding something is refused
// with the reason before the run, so that no failed run can lose it; an
// empty one is written in place.  Run as a user the folder refuses (not
// root, whom nothing refuses).
TEST_F(Targets, AFolderThatTakesNoNewFileKeepsTheOldContents) {
    const std::string whole = Whole(30);
    const std::string format = FormatPath();
    const std::filesystem::path locked = dir / "locked";
    std::filesystem::create_directory(locked);
    WriteFile(locked / "old.txt", "old\r\n");
    WriteFile(locked / "empty.txt", "");
    for (const char* name : {"old.txt", "empty.txt"}) ::chmod((locked / name).c_str(), 0666);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    struct Case {
        const char* name;
        bool succeeds;
        int result;  // of the run
        std::string after;
    };
    const Case cases[] = {
        {"old.txt", true, 0, "old\r\n"},
        {"old.txt", false, 0, "old\r\n"},
        {"empty.txt", true, 1, whole},
        {"missing.txt", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.succeeds ? " succeeds" : " fails"));
        const std::string out = (locked / c.name).string();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
            HookReport r(format.c_str(), out.c_str(), 0);
            const std::string why = LastPlatformErrorString();
            Hooks(r, 30);
            auto body = r.detail;
            const bool succeeds = c.succeeds;
            r.detail = [&](HookReport& h) { return body(h) && succeeds; };
            if (r.Run() != c.result) _exit(3);
            // A refusal says why, with the path.
            if (c.result == 0 && c.succeeds &&
                (why.find(out) == std::string::npos ||
                 why.find(std::strerror(EACCES)) == std::string::npos))
                _exit(4);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(std::filesystem::exists(out) ? ReadFile(out) : "", c.after);
    }
    ::chmod(locked.c_str(), 0755);
}

// What is not a regular file, or names a descriptor, is written where it
// stands: a FIFO, standard output redirected to a file after a line of the
// shell's (kept, and a line after the report lands behind it) by each of its
// names, made anew or appended to, and a descriptor the client hands over
// (neither emptied nor closed).
TEST_F(Targets, WhatIsNoRegularFileIsWrittenWhereItStands) {
    const std::string whole = Whole(40);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string fromFifo;
    std::thread reader([&] { fromFifo = ReadFile(fifo); });
    {
        HookReport r(FormatPath().c_str(), fifo.c_str(), 0);
        Hooks(r, 40);
        EXPECT_EQ(r.Run(), 1);
    }
    reader.join();
    EXPECT_EQ(fromFifo, whole);

    struct Case {
        std::string name;
        std::function<void(const std::string& format)> run;  // in a child, stdout the file
    };
    std::vector<Case> cases;
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
        for (int mode : {0, 1})
            cases.push_back({name + std::string(mode ? " appended to" : " made anew"),
                             [this, name, mode](const std::string& format) {
                                 HookReport r(format.c_str(), name, mode);
                                 Hooks(r, 40);
                                 if (r.Run() != 1) _exit(3);
                             }});
    cases.push_back({"a descriptor", [this](const std::string& format) {
                         {
                             HookReport r(format.c_str(), OutputDescriptor{1});
                             Hooks(r, 40);
                             if (r.Run() != 1) _exit(3);
                         }
                         if (::fcntl(1, F_GETFD) == -1) _exit(4);  // still the client's
                     }});
    const std::string format = FormatPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / "stdout.txt").string();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::write(1, "HEADER\r\n", 8) != 8) _exit(2);
            c.run(format);
            _exit(::write(1, "TRAILER\r\n", 9) == 9 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFile(out), "HEADER\r\n" + whole + "TRAILER\r\n");
    }

    HookReport closed(format.c_str(), OutputDescriptor{-1});
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.back().text, Gbk("不能创建输出文件！"));
    EXPECT_EQ(closed.Run(), 0);
}

// Two reports appending to one file at once, and a writer of its own
// appending lines between them (as `>>` does): every line of each arrives
// whole.  Each write of the reports is slowed so that they overlap.
TEST_F(Targets, AppendingRunsAtOnceLoseNoLine) {
    constexpr int kLines = 3000;
    const std::string whole = Whole(kLines);
    const std::string format = FormatPath();
    WriteFile(OutPath(), "");
    auto slow = [](int fd, const void* data, std::size_t size) -> long {
        long n = ::write(fd, data, size);
        ::usleep(2000);
        return n;
    };
    std::vector<pid_t> children;
    for (int child = 0; child < 3; ++child) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        if (child == 2) {  // the shell's own writer
            int fd = ::open(OutPath().c_str(), O_WRONLY | O_APPEND);
            for (int i = 0; i < 200; ++i) {
                if (::write(fd, "LOGGER LINE\r\n", 13) != 13) _exit(2);
                ::usleep(500);
            }
            _exit(0);
        }
        SetOutputWriteFunction(slow);
        HookReport r(format.c_str(), OutPath().c_str(), 1);
        Hooks(r, kLines);
        _exit(r.Run() == 1 ? 0 : 1);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> got, expected;
    auto count = [](const std::string& text, std::map<std::string, int>& lines, int times) {
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            lines[text.substr(at, end - at)] += times;
    };
    count(whole, expected, 2);
    expected["LOGGER LINE"] += 200;
    count(ReadFile(OutPath()), got, 1);
    EXPECT_EQ(ReadFile(OutPath()).size(), 2 * whole.size() + 200 * 13);
    EXPECT_EQ(got, expected);
}

// A page goes out as it ends only where a reader can follow the file: a pipe
// shows page 1 while the run is still on page 2, a file appended to gets a
// write a page, and a file made anew under its hidden name fills its buffer
// (the whole report of four pages in one write).
TEST_F(Targets, APageGoesOutAtOnceOnlyWhereAReaderCanFollow) {
    constexpr int kLines = 200;  // four pages of 55 lines, far below one buffer
    static std::atomic<int> writes{0};
    auto counting = [](int fd, const void* data, std::size_t size) -> long {
        ++writes;
        return ::write(fd, data, size);
    };
    struct Case {
        const char* name;
        int mode;
        int writes;  // -1: one a page at least
    };
    for (const Case& c : {Case{"made anew", 0, 1}, Case{"appended to", 1, -1}}) {
        SCOPED_TRACE(c.name);
        WriteFile(OutPath(), "");
        writes = 0;
        SetOutputWriteFunction(counting);
        {
            HookReport r(FormatPath().c_str(), OutPath().c_str(), c.mode);
            Hooks(r, kLines);
            EXPECT_EQ(r.Run(), 1);
        }
        SetOutputWriteFunction(nullptr);
        if (c.writes >= 0)
            EXPECT_EQ(writes.load(), c.writes);
        else
            EXPECT_GE(writes.load(), 4);
    }

    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::mutex lock;
    std::condition_variable changed;
    std::string seen;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char chunk[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
            std::lock_guard<std::mutex> guard(lock);
            seen.append(chunk, static_cast<std::size_t>(n));
            changed.notify_all();
        }
        if (fd >= 0) ::close(fd);
    });
    bool followed = false;
    {
        HookReport r(FormatPath().c_str(), fifo.c_str(), 0);
        Hooks(r, kLines);
        r.detail = [&](HookReport& h) {
            for (int i = 1; i <= kLines; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
                if (i == 60) {  // on page 2: page 1 is the reader's already
                    std::unique_lock<std::mutex> guard(lock);
                    followed = changed.wait_for(guard, std::chrono::seconds(30), [&] {
                        return seen.find("line 000055\r\n") != std::string::npos;
                    });
                }
            }
            return 1;
        };
        EXPECT_EQ(r.Run(), 1);
    }
    reader.join();
    EXPECT_TRUE(followed);
    EXPECT_EQ(seen, Whole(kLines));
}

}  // namespace
}  // namespace kesta::test
