// SPDX-License-Identifier: Apache-2.0
// The graphics print job on the private CUPS server: a whole spool-mode
// report arrives as one PDF job, a missing printer is asked about again until
// the operator cancels, and the printable width falls back to 1000.
#include "spool/print_job.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "cups_test_server.h"
#include "pdf_tools.h"
#include "render/recorded_job.h"
#include "sample_report.h"
#include "support/recording_dc.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;

class PrintJob : public ReportTest {
protected:
    void SetUp() override { ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture does not run"; }
    void TearDown() override {
        // Every way out of the job puts the cursor back.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
};

TEST_F(PrintJob, WholeReportArrivesAsOnePdfOfItsPages) {
    const std::size_t before = JobFiles(kPdfQueue).size();
    SampleFormat(format);
    HookReport& r = PrinterReport(kPdfQueue);
    SampleHooks(r);
    ASSERT_EQ(r.Run(), 1);
    EXPECT_TRUE(prompter.shown.empty()) << Utf8(prompter.shown.front().text);

    const std::string job = WaitForNewJob(kPdfQueue, before);
    ASSERT_FALSE(job.empty()) << "no job arrived";
    EXPECT_EQ(JobTitle(job), "KESTA");
    const PdfInfo info = ReadPdfInfo(job);
    ASSERT_TRUE(info.read) << job << " is no PDF";
    EXPECT_EQ(info.pages, CountPages(*Internals::spool(r)));
    ExpectSamplePdf(job, info);
}

TEST_F(PrintJob, MissingPrinterIsAskedAboutUntilCancelled) {
    struct Case {
        const char* printer;
        bool serverDown;
    };
    const Case cases[] = {
        {"kesta-missing", false},
        // A name is text in the message, never a format.
        {"%s%n%d", false},
        {kPdfQueue, true},
    };
    // The client's own cursor stands before and after, also while asking.
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const std::size_t pdfJobs = JobFiles(kPdfQueue).size();
        const std::size_t rawJobs = JobFiles(kRawQueue).size();
        JobHeader h;
        h.printer = c.printer;
        auto spool = RecordJob(h, {{"T,1,x"}});
        RecordingPrompter asked;
        asked.answers = {Answer::Retry, Answer::Retry, Answer::Cancel};
        {
            std::optional<ScopedCupsServer> down;
            if (c.serverDown) down.emplace(ClosedLoopbackServer());
            EXPECT_EQ(PrintSpool(*spool), 0);
        }
        ASSERT_EQ(asked.shown.size(), 3u);
        for (const auto& shown : asked.shown) {
            EXPECT_EQ(shown.caption, Gbk("错误"));
            EXPECT_EQ(shown.text, Gbk("打印机[") + c.printer + Gbk("]未准备好！"));
            EXPECT_EQ(shown.buttons, Buttons::RetryCancel);
            EXPECT_TRUE(shown.systemModal);
        }
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
        EXPECT_EQ(WaitForNewJob(kPdfQueue, pdfJobs, 1s), "");
        EXPECT_EQ(JobFiles(kRawQueue).size(), rawJobs);
    }
    QGuiApplication::restoreOverrideCursor();
}

// Answers Retry once the server that was down is back.
class BringBackServer : public Prompter {
public:
    explicit BringBackServer(std::optional<ScopedCupsServer>& down) : down(down) {}
    Answer Ask(const Message&) override {
        ++asked;
        cursorWhileAsking = QGuiApplication::overrideCursor() != nullptr;
        down.reset();
        return Answer::Retry;
    }
    std::optional<ScopedCupsServer>& down;
    int asked = 0;
    bool cursorWhileAsking = true;
};

TEST_F(PrintJob, RetryPrintsOnceThePrinterIsThere) {
    const std::size_t before = JobFiles(kPdfQueue).size();
    JobHeader h;
    h.printer = kPdfQueue;
    auto spool = RecordJob(h, {{"T,1,first"}, {"T,1,second"}, {"T,1,third"}});
    std::optional<ScopedCupsServer> down(std::in_place, ClosedLoopbackServer());
    BringBackServer prompter(down);
    ScopedPrompter scope(prompter);
    EXPECT_EQ(PrintSpool(*spool), 1);
    EXPECT_EQ(prompter.asked, 1);
    // The question has the arrow, as a message box has on Windows.
    EXPECT_FALSE(prompter.cursorWhileAsking);

    const std::string job = WaitForNewJob(kPdfQueue, before);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(ReadPdfInfo(job).pages, 3);
    EXPECT_EQ(Squeezed(PdfText(job)), "firstsecondthird");
}

TEST_F(PrintJob, QueueThatRejectsTheJobIsASystemError) {
    // A queue of this test's own, made without -E: it exists but accepts
    // no jobs.
    const std::string queue = "kesta-rejecting-" + std::to_string(getpid());
    ASSERT_TRUE(
        RunProgram({"lpadmin", "-p", queue, "-v",
                    "kestatest:" + (TestCupsDir() / "jobs" / queue).string(), "-m", "raw"}));
    JobHeader h;
    h.printer = queue;
    RecordingPrompter asked;
    EXPECT_EQ(PrintSpool(*RecordJob(h, {{"T,1,lost"}})), 0);
    RunProgram({"lpadmin", "-x", queue});
    ASSERT_EQ(asked.shown.size(), 1u);
    EXPECT_EQ(asked.shown[0].caption, "EndDoc");
    EXPECT_NE(asked.shown[0].text.find(queue), std::string::npos) << asked.shown[0].text;
}

TEST_F(PrintJob, PrintableWidthIsThePrintersOwnPaperOnTheScreen) {
    // At 254 dots per inch a screen pixel is a tenth of a millimetre.
    RecordingDc screen(254, 254);
    JobHeader h;
    h.printer = "kesta-missing";
    EXPECT_EQ(PrintableWidth(*RecordJob(h, {{}}), screen), 1000);
    {
        ScopedCupsServer down(ClosedLoopbackServer());
        h.printer = kPdfQueue;
        EXPECT_EQ(PrintableWidth(*RecordJob(h, {{}}), screen), 1000);
    }
    // The queue's own paper (A4 or Letter, less its margins), not the
    // 355.6 mm of the job: whole millimetres times ten.
    h.printer = kPdfQueue;
    const int width = PrintableWidth(*RecordJob(h, {{}}), screen);
    EXPECT_GE(width, 1800);
    EXPECT_LE(width, 2160);
    EXPECT_EQ(width % 10, 0);
    // The same on a 96 dpi screen: 0.1 mm times 96 / 254, rounded.
    RecordingDc lowRes(96, 96);
    EXPECT_EQ(PrintableWidth(*RecordJob(h, {{}}), lowRes), (width * 96 + 127) / 254);
    // A file has only the job's paper, 355.6 mm; asking writes nothing.
    h.printer = "pdf:" + (dir / "width.pdf").string();
    EXPECT_EQ(PrintableWidth(*RecordJob(h, {{}}), screen), 3550);
    EXPECT_FALSE(std::filesystem::exists(dir / "width.pdf"));
    EXPECT_TRUE(prompter.shown.empty());
}

}  // namespace
}  // namespace kesta::test
