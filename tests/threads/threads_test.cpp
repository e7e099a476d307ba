// SPDX-License-Identifier: Apache-2.0
// Report objects are independent: one per thread, as many threads as cores,
// whole reports in file and spool mode, each output identical to the same
// report run alone.  Run under the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "report/report_fixture.h"

namespace kesta::test {
namespace {

// Each report its own time, read on its own thread.
class ThreadClock : public Clock {
public:
    explicit ThreadClock(std::time_t at) : at(at) { SetThreadClock(this); }
    ~ThreadClock() override { SetThreadClock(nullptr); }
    std::time_t Now() override { return at; }

private:
    std::time_t at;
};

struct Output {
    int result = -1;
    std::string file;                  // file mode
    std::vector<std::string> records;  // spool mode
    std::vector<std::string> shown;    // messages
};

// Report k: its own values, page size and time, so that outputs that got
// mixed up between threads cannot look alike.
Output RunReport(const std::filesystem::path& dir, int k, bool spool,
                 const std::string& printer = "LPT") {
    RecordingPrompter prompter;
    ThreadClock clock(951782400 + k * 86400);  // from 2000-02-29 on
    FormatBuilder format;
    format.Paper(10 + k % 3, 1, 3, 9 + k % 3);
    if (spool) format.SpoolMode().Set("OPTION", "PREVIEW", "0");
    format.Client("Head", {"report " + std::to_string(k) + " page @(PageNumber) @(PrintDate)"});
    format.Client("Body", {"@(N) @(Name) @(Amount) @(-,1,4)@(^,{Name},F,10,5,1)", "  @(PrintTime)"},
                  {{"N", "%4d"}, {"Name", "%-12s"}, {"Amount", "%12.2f"}});
    format.Client("Foot", {"end of page @(PageNumber)"});
    format.Client("填充行", {"~ @(=,1,1,3)"});
    const std::string path = format.Write(dir / ("r" + std::to_string(k) + ".fmt"));
    const std::string out = (dir / ("out" + std::to_string(k) + ".txt")).string();

    std::string names[] = {"alpha", "beta", Gbk("中文名称"), "delta"};
    Output o;
    {
        std::optional<HookReport> r;
        if (spool)
            r.emplace(path.c_str(), printer.c_str());
        else
            r.emplace(path.c_str(), out.c_str(), 0);
        r->header = [](HookReport& h, int) {
            h.KST_Begin("Head");
            return h.KST_Commit();
        };
        r->detail = [&names, k](HookReport& h) {
            for (int i = 0; i < 40 + k; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                h.KST_String("Name") = names[(i + k) % 4].c_str();
                h.KST_Double("Amount") = i * 1234.5 + k;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        r->footer = [](HookReport& h, int, int) {
            h.KST_Begin("Foot");
            return h.KST_Commit();
        };
        o.result = r->Run();
        if (spool) o.records = SpoolRecords(*Internals::spool(*r));
    }
    if (!spool) o.file = ReadFile(out);
    for (const auto& s : prompter.shown) o.shown.push_back(s.caption + ": " + s.text);
    return o;
}

TEST(Threads, IndependentReportsGiveTheOutputsOfOneAtATime) {
    // The time zone is the process's; set once, before any thread runs.
    setenv("TZ", "UTC", 1);
    tzset();
    const int threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
    TempDir alone, together;
    std::vector<Output> expected;
    for (int k = 0; k < threads; ++k) expected.push_back(RunReport(alone.path(), k, k % 2 == 1));

    for (int round = 0; round < 3; ++round) {
        std::vector<Output> got(static_cast<std::size_t>(threads));
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k) {
            pool.emplace_back([&, k] {
                // Start together, so the runs overlap.
                ++ready;
                while (ready.load() < threads) std::this_thread::yield();
                got[static_cast<std::size_t>(k)] = RunReport(together.path(), k, k % 2 == 1);
            });
        }
        for (auto& t : pool) t.join();
        for (int k = 0; k < threads; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + " report " + std::to_string(k));
            const Output& e = expected[static_cast<std::size_t>(k)];
            const Output& g = got[static_cast<std::size_t>(k)];
            // A spool report prints at once to "LPT", which is no printer:
            // the not-ready question is cancelled and the run fails.
            EXPECT_EQ(e.result, k % 2 == 1 ? 0 : 1);
            EXPECT_EQ(g.result, e.result);
            EXPECT_EQ(g.file, e.file);
            EXPECT_EQ(g.records, e.records);
            EXPECT_EQ(g.shown, e.shown);
        }
    }
    // The reports differ from each other, so a mix-up would have shown.
    EXPECT_NE(expected[0].file, expected[2].file);
    EXPECT_NE(expected[1].records, expected[3].records);
    unsetenv("TZ");
    tzset();
}

// The bytes of the PDF or the PNG pages a report drew, with their names.
std::vector<std::string> Drawn(const std::filesystem::path& dir, int k) {
    std::vector<std::string> drawn;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("d" + std::to_string(k) + ".", 0) == 0 ||
            name.rfind("d" + std::to_string(k) + "-", 0) == 0)
            drawn.push_back(name + "\n" + ReadFile(entry.path()));
    }
    std::sort(drawn.begin(), drawn.end());
    return drawn;
}

// Threads that draw PDFs and PNG pages share the library's Qt application:
// their files are those of one report at a time, byte for byte.  Two more
// threads ask for a printer meanwhile, which holds the application alone.
TEST(Threads, PdfAndPngDrawnAtOnceAreThoseOfOneAtATime) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int threads = 8;
    auto printer = [](const std::filesystem::path& dir, int k) {
        const std::string base = (dir / ("d" + std::to_string(k))).string();
        return k % 2 == 0 ? "pdf:" + base + ".pdf" : "png:" + base;
    };
    // One folder for both: the same paths, so the files may be compared.
    TempDir dir;
    std::vector<std::vector<std::string>> expected;
    for (int k = 0; k < threads; ++k) {
        ASSERT_EQ(RunReport(dir.path(), k, true, printer(dir.path(), k)).result, 1);
        expected.push_back(Drawn(dir.path(), k));
        ASSERT_FALSE(expected.back().empty());
    }
    for (int round = 0; round < 2; ++round) {
        // No file of an earlier run may stand in for one not drawn.
        for (int k = 0; k < threads; ++k)
            for (const std::string& file : Drawn(dir.path(), k))
                std::filesystem::remove(dir.path() / file.substr(0, file.find('\n')));
        const int printers = 2;
        std::vector<int> results(static_cast<std::size_t>(threads + printers));
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int k = 0; k < threads + printers; ++k) {
            pool.emplace_back([&, k] {
                ++ready;
                while (ready.load() < threads + printers) std::this_thread::yield();
                results[static_cast<std::size_t>(k)] =
                    k < threads ? RunReport(dir.path(), k, true, printer(dir.path(), k)).result
                                : RunReport(dir.path(), k, true).result;
            });
        }
        for (auto& t : pool) t.join();
        for (int k = 0; k < threads; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + " report " + std::to_string(k));
            EXPECT_EQ(results[static_cast<std::size_t>(k)], 1);
            EXPECT_EQ(Drawn(dir.path(), k), expected[static_cast<std::size_t>(k)]);
        }
        // "LPT" is no printer: the run fails, as it does alone.
        for (int k = threads; k < threads + printers; ++k)
            EXPECT_EQ(results[static_cast<std::size_t>(k)], 0) << "printer " << k;
    }
    EXPECT_NE(expected[0], expected[2]);
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace kesta::test
