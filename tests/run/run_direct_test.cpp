// SPDX-License-Identifier: Apache-2.0
// Whole reports through Run() in direct mode, and with a DIRECT_TO_PRINTER
// value other than 0 and 1, against the cups fixture's real queues: the
// bytes each job carried, compared whole, and the printer questions.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "direct_report.h"
#include "report_text.h"

namespace kesta::test {
namespace {

using I = Internals;

std::string Codes(int pageSize) { return kStart + kLineHeight + PageSize(pageSize); }

class RunDirect : public DirectReportTest {
protected:
    void SetUp() override {
        DirectReportTest::SetUp();
        HeadBodyFootSections();
    }
    // The next job the queue received, titled "KESTA".
    std::string Job() { return NextJob(false); }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& m : prompter.shown) texts.push_back(Utf8(m.caption) + ": " + Utf8(m.text));
        return texts;
    }
};

// This process's jobs on the raw queue as the server lists them, oldest
// first.
struct ServerJob {
    int id;
    std::string title;
    ipp_jstate_t state;
};
std::vector<ServerJob> ServerJobs() {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kRawQueue, 1, CUPS_WHICHJOBS_ALL);
    std::vector<ServerJob> list;
    for (int i = 0; i < count; ++i) list.push_back({jobs[i].id, jobs[i].title, jobs[i].state});
    cupsFreeJobs(count, jobs);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
}

std::string Body(int from, int to) {
    std::string out;
    for (int n = from; n <= to; ++n) out += "body " + std::to_string(n) + "\r\n";
    return out;
}

// First line 1, header 1, body 5, footer 60; a one-line header and a body
// that ends at line 40: the last page filled down to the footer.
struct Filling {
    const char* name;
    std::vector<std::string> filler;  // lines of the filler section; none when empty
    std::string lines40to59;
};

TEST_F(RunDirect, LastPageFilledDownToTheFooter) {
    const Filling cases[] = {
        {"a filler line", {"  ----"}, Lines(std::vector<std::string>(20, "  ----"))},
        {"no filler section", {}, Blank(20)},
        {"a filler of two lines is not used", {"a", "b"}, Blank(20)},
    };
    for (const Filling& c : cases) {
        SCOPED_TRACE(c.name);
        FormatBuilder base = format;
        if (!c.filler.empty()) format.Client("填充行", c.filler);
        HookReport& r = PrinterReport(kRawQueue);
        HeadBodyFootHooks(r, 35);  // lines 5 to 39
        ASSERT_EQ(r.Run(), 1);
        EXPECT_EQ(Job(), Codes(66) + Lines({"HEAD 1"}) + Blank(3) + Body(1, 35) + c.lines40to59 +
                             Lines({"foot 1"}) + kChange + kEnd);
        EXPECT_EQ(Shown(), std::vector<std::string>{});
        format = base;
    }
}

// Three pages of 10 lines: header 1, body 3 to 8, footer 9.  Every page
// change sends its codes and asks for paper, the last one included; the
// queue has taken each page as a job of its own before the question.
TEST_F(RunDirect, MultiPageReportWithPauses) {
    struct JobsAtQuestion : RecordingPrompter {
        std::vector<std::size_t> jobs;
        Answer Ask(const Message& m) override {
            jobs.push_back(ServerJobs().size());
            return RecordingPrompter::Ask(m);
        }
    } questions;
    std::size_t serverJobs = ServerJobs().size();
    format.Paper(10, 1, 3, 9).Set("OPTION", "PAUSE_BETWEEN_PAGES", "1");
    HookReport& r = PrinterReport(kRawQueue);
    HeadBodyFootHooks(r, 14);
    ASSERT_EQ(r.Run(), 1);
    const std::string pages[] = {
        Codes(10) + Lines({"HEAD 1", ""}) + Body(1, 6) + Lines({"foot 1"}) + kChange,
        Lines({"HEAD 2", ""}) + Body(7, 12) + Lines({"foot 2"}) + kChange,
        Lines({"HEAD 3", ""}) + Body(13, 14) + Blank(4) + Lines({"foot 3"}) + kChange, kEnd};
    for (const std::string& page : pages) EXPECT_EQ(Job(), page);
    EXPECT_EQ(questions.jobs,
              (std::vector<std::size_t>{serverJobs + 1, serverJobs + 2, serverJobs + 3}));
    EXPECT_EQ(questions.shown.size(), 3u);
    EXPECT_EQ(I::pageNumber(r), 4);
    EXPECT_FALSE(I::printerOpen(r));
}

TEST_F(RunDirect, ContinuousOutputEndsWithoutAPageChange) {
    format.Paper(10, 1, 3, 9).Continuous();
    HookReport& r = PrinterReport(kRawQueue);
    HeadBodyFootHooks(r, 14);
    ASSERT_EQ(r.Run(), 1);
    // 1 + 1 + 14 lines: the footer falls on the second counted page.
    EXPECT_EQ(Job(), Codes(10) + Lines({"HEAD 1", ""}) + Body(1, 14) + Lines({"foot 2"}) + kEnd);
}

TEST_F(RunDirect, BodyRightBelowTheHeaderAndPastTheFooter) {
    format.Client("填充行", {"~"});
    {
        SCOPED_TRACE("the body line is the one the header reached: no empty line");
        format.Paper(10, 1, 2, 9);
        HookReport& r = PrinterReport(kRawQueue);
        HeadBodyFootHooks(r, 1);
        ASSERT_EQ(r.Run(), 1);
        EXPECT_EQ(Job(), Codes(10) + Lines({"HEAD 1", "body 1"}) +
                             Lines({"~", "~", "~", "~", "~", "~", "foot 1"}) + kChange + kEnd);
    }
    {
        SCOPED_TRACE("a body past the footer line: no filler, the footer follows the body");
        format.Paper(10, 1, 2, 9);
        HookReport& r = PrinterReport(kRawQueue);
        HeadBodyFootHooks(r, 1);
        r.detail = [](HookReport& h) { return h.GotoLine(11); };
        ASSERT_EQ(r.Run(), 1);
        EXPECT_EQ(Job(),
                  Codes(10) + Lines({"HEAD 1"}) + Blank(9) + Lines({"foot 1"}) + kChange + kEnd);
    }
    EXPECT_EQ(Shown(), std::vector<std::string>{});
}

// Stops after the document was started: the server cancels the job, none of
// the report prints, and the queue is closed.
struct StopCase {
    const char* name;
    std::function<void(FormatBuilder&, HookReport&)> set;
    std::vector<std::string> shown;
};

TEST_F(RunDirect, StopsCancelTheJob) {
    const StopCase cases[] = {
        {"the body returns 0",
         [](FormatBuilder&, HookReport& r) { r.detail = [](HookReport&) { return 0; }; },
         {}},
        {"the header returns 0",
         [](FormatBuilder&, HookReport& r) {
             r.header = [](HookReport& h, int) {
                 h.KST_Begin("Head");
                 h.KST_Commit();
                 return 0;
             };
         },
         {}},
        {"the header ends below the body line",
         [](FormatBuilder&, HookReport& r) {
             r.header = [](HookReport& h, int) {
                 for (int i = 0; i < 6; ++i) {
                     h.KST_Begin("Head");
                     h.KST_Commit();
                 }
                 return 1;
             };
         },
         {"提示: 页面设置不对"}},
        {"the body passes the footer line without a filler",
         [](FormatBuilder&, HookReport& r) {
             r.detail = [](HookReport& h) { return h.GotoLine(61); };
         },
         {}},
    };
    FormatBuilder base = format;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        format = base;
        std::size_t serverJobs = ServerJobs().size();
        HookReport& r = PrinterReport(kRawQueue);
        HeadBodyFootHooks(r, 2);
        bool footer = false;
        r.footer = [&footer](HookReport&, int, int) { return footer = true; };
        c.set(format, r);
        EXPECT_EQ(r.Run(), 0);
        EXPECT_FALSE(footer);
        EXPECT_FALSE(I::printerOpen(r));
        std::vector<ServerJob> jobs = ServerJobs();
        ASSERT_EQ(jobs.size(), serverJobs + 1);
        EXPECT_EQ(jobs.back().state, IPP_JSTATE_CANCELED);
        EXPECT_EQ(JobFiles(kRawQueue).size(), before) << "a part job reached the printer";
        EXPECT_EQ(Shown(), c.shown);
        prompter.shown.clear();
    }
}

// Any other DIRECT_TO_PRINTER value: the job goes to the spool, and the
// queue gets an empty document "KESTA", after the code keys were read as in
// direct mode.  cupsd keeps no document without bytes: the job is listed,
// taken away, and nothing reaches the printer.
// The first job after jobsBefore; a graphics print of the spool may follow it.
void ExpectEmptyDocument(std::size_t jobsBefore) {
    std::vector<ServerJob> jobs = ServerJobs();
    ASSERT_GT(jobs.size(), jobsBefore);
    const ServerJob& job = jobs[jobsBefore];
    EXPECT_EQ(job.title, "KESTA");
    EXPECT_EQ(job.state, IPP_JSTATE_CANCELED);
    for (const std::string& file : JobFiles(kRawQueue))
        EXPECT_NE(JobId(file), job.id) << "the empty document reached the printer";
}

TEST_F(RunDirect, OtherDirectValueSendsAnEmptyDocument) {
    format.Paper(10, 1, 3, 9).Set("OPTION", "DIRECT_TO_PRINTER", "2").Set("OPTION", "PREVIEW", "0");
    HookReport& r = PrinterReport(kRawQueue);
    HeadBodyFootHooks(r, 1);
    std::size_t jobs = ServerJobs().size();
    EXPECT_EQ(r.Run(), 1);
    ExpectEmptyDocument(jobs);
    EXPECT_FALSE(I::printerOpen(r));
    std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(records[0], "@PinterName=kesta-raw");
    EXPECT_EQ(std::vector<std::string>(records.begin() + 9, records.end()),
              (std::vector<std::string>{"T,1,HEAD 1", "T,3,body 1", "T,9,foot 1", "@EndPage",
                                        "@EndDoc"}));
    for (const auto& m : prompter.shown) EXPECT_NE(m.caption, Gbk("错误")) << Utf8(m.text);
}

TEST_F(RunDirect, OtherDirectValueStillNeedsThePageSizeCodes) {
    format.Set("OPTION", "DIRECT_TO_PRINTER", "2").Remove("PRINTER_COMMANDS", "SET_PAGE_SIZE");
    HookReport& r = PrinterReport(kRawQueue);
    bool header = false;
    r.header = [&header](HookReport&, int) { return header = true; };
    std::size_t jobs = ServerJobs().size();
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(header);
    ExpectEmptyDocument(jobs);
    EXPECT_EQ(Shown(), std::vector<std::string>{"错误: 格式文件中的设置打印纸命令不对!"});
    EXPECT_TRUE(Records().empty());
}

// The not-ready question: Retry tries the same printer again, Cancel stops
// before anything is printed.
TEST_F(RunDirect, PrinterNotReadyCancel) {
    prompter.answers = {Answer::Retry, Answer::Retry, Answer::Cancel};
    HookReport& r = PrinterReport("kesta-no-such-queue");
    bool header = false;
    r.header = [&header](HookReport&, int) { return header = true; };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(header);
    ASSERT_EQ(prompter.shown.size(), 3u);
    for (const auto& m : prompter.shown) {
        EXPECT_EQ(m.caption, "WARNINT");
        EXPECT_EQ(m.text, Gbk("打印机[kesta-no-such-queue]未准备好"));
        EXPECT_EQ(m.buttons, Buttons::RetryCancel);
        EXPECT_TRUE(m.systemModal);
    }
}

// A batch job without a terminal: the question is answered with Cancel at
// once, so Retry never spins.
TEST_F(RunDirect, PrinterNotReadyInABatchJobIsCancelled) {
    ScopedPrompter terminal(TerminalPrompter());
    int savedStdin = dup(STDIN_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(savedStdin, 0);
    ASSERT_GE(devNull, 0);
    dup2(devNull, STDIN_FILENO);
    close(devNull);
    testing::internal::CaptureStderr();
    HookReport& r = PrinterReport("kesta-no-such-queue");
    int result = r.Run();
    std::string said = testing::internal::GetCapturedStderr();
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_EQ(result, 0);
    EXPECT_NE(said.find("WARNINT: "), std::string::npos) << said;
    EXPECT_NE(said.find("[kesta-no-such-queue]"), std::string::npos) << said;
    EXPECT_EQ(said.find("[r]etry"), std::string::npos) << "asked a terminal that is not there";
    EXPECT_TRUE(prompter.shown.empty());
}

// A printer name is data, never a format: its '%' reach the text as they are.
TEST_F(RunDirect, PrinterNameInTheQuestionIsText) {
    HookReport& r = PrinterReport("q%s%n%d");
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(Shown(), std::vector<std::string>{"WARNINT: 打印机[q%s%n%d]未准备好"});
}

// The server is down at first; the operator starts it and answers Retry.
class ServerComesBack : public RecordingPrompter {
public:
    std::function<void()> onQuestion;
    Answer Ask(const Message& m) override {
        Answer answer = RecordingPrompter::Ask(m);
        if (m.buttons == Buttons::RetryCancel && onQuestion) onQuestion();
        return answer;
    }
};

TEST_F(RunDirect, PrinterNotReadyRetryThenPrints) {
    std::optional<ScopedCupsServer> down(std::in_place, ClosedLoopbackServer());
    ServerComesBack operatorAnswers;
    operatorAnswers.answers = {Answer::Retry};
    operatorAnswers.onQuestion = [&] { down.reset(); };
    format.Paper(66, 1, 1, 1).Continuous();
    HookReport& r = PrinterReport(kRawQueue);
    ASSERT_EQ(r.Run(), 1);
    EXPECT_EQ(Job(), Codes(66) + kEnd);
    ASSERT_EQ(operatorAnswers.shown.size(), 1u);
    EXPECT_EQ(operatorAnswers.shown[0].text, Gbk("打印机[kesta-raw]未准备好"));
}

// The server goes away after the last line: the end of the document fails,
// and the run does not report the report as printed.
TEST_F(RunDirect, FailedEndOfTheDocumentIsNoSuccess) {
    CuttableRelay relay;
    ASSERT_FALSE(relay.Address().empty());
    ScopedCupsServer viaRelay(relay.Address());
    format.Paper(66, 1, 1, 1).Continuous();
    HookReport& r = PrinterReport(kRawQueue);
    r.footer = [&relay](HookReport&, int, int) {
        relay.Cut();
        return 1;
    };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(I::printerOpen(r));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, "EndDocPrinter");
    EXPECT_EQ(prompter.shown[0].text.rfind("cannot finish the job on kesta-raw: ", 0), 0u)
        << prompter.shown[0].text;
}

// A queue that rejects jobs: the server's own text, captioned with the
// operation, and nothing else happens.
TEST_F(RunDirect, RejectedDocumentShowsTheServersText) {
    std::size_t closedJobs = JobFiles(kClosedQueue).size();
    HookReport& r = PrinterReport(kClosedQueue);
    bool header = false;
    r.header = [&header](HookReport&, int) { return header = true; };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(header);
    EXPECT_FALSE(I::printerOpen(r));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].caption, "StartDocPrinter");
    EXPECT_EQ(Utf8(prompter.shown[0].text),
              "cannot create a job on kesta-closed: " + std::string(cupsLastErrorString()));
    EXPECT_NE(prompter.shown[0].text.find("not accepting jobs"), std::string::npos)
        << prompter.shown[0].text;
    EXPECT_EQ(JobFiles(kClosedQueue).size(), closedJobs);
}

}  // namespace
}  // namespace kesta::test
