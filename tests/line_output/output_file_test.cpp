// The buffered output file of file mode: bytes arrive whole and in order,
// a full disk or a short write fails the run instead of passing for written,
// and a process ended by a fatal error keeps every line committed before it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/fatal.h"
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

}  // namespace
}  // namespace kesta::test
