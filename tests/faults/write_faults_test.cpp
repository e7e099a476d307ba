// Output that is never lost: every write of file mode failed or shortened in
// turn, and disks that are really full.  At every fault the run reports
// failure; a file made anew is left as it was, and a file appended to still
// holds what it held before, followed by a prefix of the full report.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_file.h"
#include "report_access.h"
#include "test_support.h"

namespace kesta::test {
namespace {

// Pages of eight lines: header at 1, body at 3, footer at 7.
std::string Format() {
    return FormatText({"[PRINTER_COMMANDS]",
                       "FIRST_LINE_NUMBER=1",
                       "CHANGE_PAGE=12",
                       "[PAPER]",
                       "PAGE_SIZE=8",
                       "HEADER_BEGIN=1",
                       "DETAIL_BEGIN=3",
                       "FOOTER_BEGIN=7",
                       "[OPTION]",
                       "PAUSE_BETWEEN_PAGES=0",
                       "[Head]",
                       "LINES=1",
                       "head @(PageNumber)",
                       "[Body]",
                       "N=%03d",
                       "LINES=2",
                       "body @(N)",
                       "more @(N) 中文",
                       "[Foot]",
                       "LINES=1",
                       "foot"});
}

// How the fault is made, from the n-th call of write on.
enum class Fault {
    Fail,           // the n-th write fails with ENOSPC, later ones work again
    ShortThenFull,  // the n-th write takes half, the next fails: the disk filled up
    Zero,           // the n-th write takes nothing
    Interrupted,    // the n-th write is interrupted before it wrote (retried)
    ByteByByte,     // every write from the n-th takes one byte (retried)
};

struct Injector {
    static inline int calls = 0;
    static inline int at = 0;  // 0: count only
    static inline Fault fault = Fault::Fail;

    static long Write(int fd, const void* data, std::size_t size) {
        ++calls;
        if (at == 0 || calls < at) return ::write(fd, data, size);
        switch (fault) {
        case Fault::Fail:
            if (calls == at) {
                errno = ENOSPC;
                return -1;
            }
            break;
        case Fault::ShortThenFull:
            if (calls == at && size > 1) return ::write(fd, data, size / 2);
            errno = ENOSPC;
            return -1;
        case Fault::Zero:
            if (calls == at) return 0;
            break;
        case Fault::Interrupted:
            if (calls == at) {
                errno = EINTR;
                return -1;
            }
            break;
        case Fault::ByteByByte: return ::write(fd, data, 1);
        }
        return ::write(fd, data, size);
    }
};

class ScopedInjector {
public:
    ScopedInjector(int at, Fault fault) {
        Injector::calls = 0;
        Injector::at = at;
        Injector::fault = fault;
        SetOutputWriteFunction(Injector::Write);
    }
    ~ScopedInjector() { SetOutputWriteFunction(nullptr); }
};

class WriteFaults : public ::testing::Test {
protected:
    // Runs the report; a careless client ignores what KST_Commit returns.
    int RunReport(const std::string& out, int mode, bool careless) {
        HookReport r(formatPath.c_str(), out.c_str(), mode);
        r.header = [careless](HookReport& h, int) {
            h.KST_Begin("Head");
            return h.KST_Commit() || careless;
        };
        r.detail = [careless](HookReport& h) {
            for (int i = 1; i <= 7; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                if (!h.KST_Commit() && !careless) return 0;
            }
            return 1;
        };
        r.footer = [careless](HookReport& h, int, int) {
            h.KST_Begin("Foot");
            return h.KST_Commit() || careless;
        };
        return r.Run();
    }

    void SetUp() override {
        WriteFile(dir / "r.fmt", Format());
        formatPath = (dir / "r.fmt").string();
        ScopedInjector count(0, Fault::Fail);
        ASSERT_EQ(RunReport((dir / "full.txt").string(), 0, false), 1);
        writes = Injector::calls;
        RecordProperty("writes", writes);
        full = ReadFile(dir / "full.txt");
        int lines = 0;
        for (std::size_t at = full.find("\r\n"); at != std::string::npos;
             at = full.find("\r\n", at + 2))
            ++lines;
        ASSERT_EQ(lines, 4 * 8);  // fourteen body lines make four full pages
    }

    TempDir dir;
    RecordingPrompter prompter;
    std::string formatPath;
    int writes = 0;
    std::string full;
};

TEST_F(WriteFaults, EveryFailedWriteFailsTheRunAndKeepsWhatWasThere) {
    const std::string before = "ledger of yesterday\r\n" + Gbk("中文") + "\r\n";
    int tried = 0;
    for (Fault fault : {Fault::Fail, Fault::ShortThenFull, Fault::Zero}) {
        for (int mode : {0, 1}) {
            for (bool careless : {false, true}) {
                for (int n = 1; n <= writes; ++n) {
                    SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " mode " +
                                 std::to_string(mode) + (careless ? " careless" : " careful") +
                                 " at write " + std::to_string(n));
                    const std::string out = (dir / "out.txt").string();
                    WriteFile(out, mode == 1 ? before : "stale");
                    int result;
                    {
                        ScopedInjector inject(n, fault);
                        result = RunReport(out, mode, careless);
                    }
                    ++tried;
                    EXPECT_EQ(result, 0);
                    std::string got = ReadFile(out);
                    EXPECT_EQ(OtherFiles(dir.path(), {"r.fmt", "full.txt", "out.txt"}),
                              std::vector<std::string>{});
                    if (mode == 0) {  // made anew: the run that failed leaves it as it was
                        EXPECT_EQ(got, "stale");
                        continue;
                    }
                    std::string held = before;
                    ASSERT_EQ(got.compare(0, held.size(), held), 0) << Utf8(got);
                    std::string written = got.substr(held.size());
                    EXPECT_LT(written.size(), full.size());
                    EXPECT_EQ(written, full.substr(0, written.size()))
                        << "not a prefix of the report: " << Utf8(written);
                }
            }
        }
    }
    EXPECT_EQ(tried, 3 * 2 * 2 * writes);
    // A short write has no message of its own.
    for (const auto& shown : prompter.shown)
        ADD_FAILURE() << Utf8(shown.caption) << ": " << Utf8(shown.text);
}

TEST_F(WriteFaults, RetriedWritesLoseNothing) {
    for (Fault fault : {Fault::Interrupted, Fault::ByteByByte}) {
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE("write " + std::to_string(n));
            const std::string out = (dir / "out.txt").string();
            int result;
            {
                ScopedInjector inject(n, fault);
                result = RunReport(out, 0, false);
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(ReadFile(out), full);
        }
    }
}

TEST_F(WriteFaults, DevFullFailsTheRunInBothModes) {
    for (int mode : {0, 1}) {
        for (bool careless : {false, true}) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(RunReport("/dev/full", mode, careless), 0);
        }
    }
    EXPECT_TRUE(prompter.shown.empty()) << Utf8(prompter.shown[0].text);
}

// A tmpfs of 4 KiB in a mount namespace of a child process: the file system
// really runs full under an appending report.
TEST_F(WriteFaults, SmallFileSystemRunsFullWhileAppending) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount";
    const std::string mountPoint = (dir / "small").string();
    std::filesystem::create_directory(mountPoint);
    const std::string before(4000, 'L');  // the report needs more than the rest
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4k") != 0)
            _exit(77);
        const std::string out = mountPoint + "/ledger.txt";
        WriteFile(out, before);
        int result = RunReport(out, 1, true);
        std::string got = ReadFile(out);
        bool kept = got.compare(0, before.size(), before) == 0;
        std::string written = got.substr(before.size());
        bool prefix = written.size() < full.size() && full.compare(0, written.size(), written) == 0;
        _exit(result == 0 && kept && prefix ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kesta::test
