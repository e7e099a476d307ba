// SPDX-License-Identifier: Apache-2.0
// The buffered output file of file mode: bytes arrive whole and in order,
// a full disk or a short write fails the run instead of passing for written,
// and a process ended by a fatal error keeps every line committed before it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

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

// A file system that fills up in the middle of the report: the run fails,
// and what landed in the file is the report's beginning, without gaps.
TEST_F(BufferedReport, RunOnAFileSystemThatFillsUpFailsAndKeepsAPrefix) {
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
    {
        HookReport r(FormatPath().c_str(), path.c_str(), 0);
        Hooks(r, 20000);
        EXPECT_EQ(r.Run(), 0);
    }
    std::string written = ReadFile(path);
    EXPECT_LT(written.size(), whole.size());
    EXPECT_EQ(written, whole.substr(0, written.size()));

    {  // a report that fits is written whole
        HookReport r(FormatPath().c_str(), (mnt / "fits.txt").string().c_str(), 0);
        std::filesystem::remove(path);
        Hooks(r, 100);
        EXPECT_EQ(r.Run(), 1);
    }
    EXPECT_NE(ReadFile(mnt / "fits.txt").find("line 000100\r\n"), std::string::npos);
}

// The fatal path flushes: lines committed before the process ends on an
// unbound placeholder are in the file.
TEST_F(BufferedReport, FatalErrorLeavesTheCommittedLinesInTheFile) {
    format.Client("Broken", {"@(Unbound)"});
    std::string path = FormatPath();
    EXPECT_EXIT(
        {
            StderrPrompter quiet;
            ScopedPrompter scope(quiet);
            HookReport r(path.c_str(), OutPath().c_str(), 0);
            Hooks(r, 500);
            r.footer = [](HookReport& h, int, int last) {
                h.KST_Begin(last ? "Broken" : "Head");
                return h.KST_Commit();
            };
            r.Run();
        },
        ::testing::ExitedWithCode(255), "");
    std::string written = Out();
    EXPECT_NE(written.find("line 000500\r\n"), std::string::npos);
    EXPECT_EQ(written.find("line 000001\r\n"), written.find("line "));
}

}  // namespace
}  // namespace kesta::test
