// SPDX-License-Identifier: Apache-2.0
// The job runner through its own interface, as a front end other than the
// command uses it: one job description, every output, rows from a source
// of the caller's own, the error as a code with its place, the progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pdf_tools.h"
#include "runner/job.h"
#include "test_support.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;
using runner::ErrorCode;
using runner::Job;
using runner::JobField;
using runner::JobResult;
using runner::Output;
using runner::Progress;

// Ten rows a page; the footer shows the page's and the running total.
const char* const kFormat =
    "[PRINTER_COMMANDS]\r\n"
    "FIRST_LINE_NUMBER=1\r\n"
    "CHANGE_PAGE=12\r\n"
    "PRINTER_START=27,64\r\n"
    "PRINTER_END=27,64\r\n"
    "SET_PAGE_SIZE=27,67\r\n"
    "[PAPER]\r\n"
    "PAGE_SIZE=12\r\n"
    "HEADER_BEGIN=1\r\n"
    "DETAIL_BEGIN=1\r\n"
    "FOOTER_BEGIN=11\r\n"
    "[OPTION]\r\n"
    "PAUSE_BETWEEN_PAGES=0\r\n"
    "DIRECT_TO_PRINTER=1\r\n"
    "[D]\r\n"
    "Name=%-6s\r\n"
    "Qty=%4d\r\n"
    "Price=%8.2f\r\n"
    "LINES=1\r\n"
    "@(Name)|@(Qty)|@(Price)\r\n"
    "[F]\r\n"
    "Page=%8.2f\r\n"
    "Total=%8.2f\r\n"
    "LINES=2\r\n"
    "P @(Page)\r\n"
    "T @(Total)\r\n";

const char* const kFrame =
    R"({"footer": {"section": "F", "values": {"Page": {"page_sum": "Price"},
                                             "Total": {"sum": "Price"}}}})";

constexpr int kRows = 25;  // three pages

// Rows handed over one by one from memory, as a binding's iterable gives
// them: numbers as numbers, not as text.
class VectorSource : public runner::RowSource {
public:
    explicit VectorSource(std::vector<runner::Commit> rows) : rows(std::move(rows)) {}
    bool Next(runner::Commit& row) override {
        if (next == rows.size()) return false;
        row = rows[next++];
        return true;
    }

private:
    std::vector<runner::Commit> rows;
    std::size_t next = 0;
};

runner::Value Text(const std::string& text) { return {runner::Value::Kind::Text, text}; }
runner::Value Integer(long n) { return {runner::Value::Kind::Integer, "", n}; }
runner::Value Real(double d) { return {runner::Value::Kind::Real, "", 0, d}; }

class RunnerTest : public ::testing::Test {
public:
    void SetUp() override {
        WriteFile(dir / "r.fmt", kFormat);
        WriteFile(dir / "frame.json", kFrame);
        std::string csv = "Name,Qty,Price\n";
        for (int i = 1; i <= kRows; ++i)
            csv += "N" + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) +
                   ".25\n";
        WriteFile(dir / "rows.csv", csv);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // The report of the frame with the CSV body, to the output chosen.
    Job CsvJob(Output output, const std::string& target = "") const {
        Job job;
        job.format = Path("r.fmt");
        job.data = Path("frame.json");
        job.body = Path("rows.csv");
        job.section = "D";
        job.output = output;
        job.target = target;
        return job;
    }
    std::vector<runner::Commit> Rows() const {
        std::vector<runner::Commit> rows;
        for (int i = 1; i <= kRows; ++i)
            rows.push_back({"D",
                            {{"Name", Text("N" + std::to_string(i))},
                             {"Qty", Integer(i)},
                             {"Price", Real(i + 0.25)}},
                            "memory:" + std::to_string(i)});
        return rows;
    }
    TempDir dir;
};

// File, Append and a descriptor give the same report, and say how much of
// it they wrote.
TEST_F(RunnerTest, TextOutputsGiveTheSameReport) {
    JobResult made = runner::RunJob(CsvJob(Output::File, Path("out.txt")));
    ASSERT_TRUE(made.ok()) << made.error.message;
    const std::string report = ReadFile(dir / "out.txt");
    EXPECT_EQ(made.pages, 3);
    EXPECT_EQ(made.bytes, static_cast<long long>(report.size()));
    EXPECT_NE(report.find("N25   |  25|   25.25"), std::string::npos) << report;
    EXPECT_NE(report.find("T   331.25"), std::string::npos) << report;

    WriteFile(dir / "old.txt", "old\r\n");
    JobResult appended = runner::RunJob(CsvJob(Output::Append, Path("old.txt")));
    ASSERT_TRUE(appended.ok()) << appended.error.message;
    EXPECT_EQ(ReadFile(dir / "old.txt"), "old\r\n" + report);
    EXPECT_EQ(appended.bytes, made.bytes);

    // Written where the descriptor stands, never emptied.
    int fd = open(Path("fd.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    Job job = CsvJob(Output::StandardOutput);
    job.descriptor = fd;
    JobResult written = runner::RunJob(job);
    close(fd);
    ASSERT_TRUE(written.ok()) << written.error.message;
    EXPECT_EQ(ReadFile(dir / "fd.txt"), "x" + report);
    EXPECT_EQ(written.bytes, made.bytes);
}

TEST_F(RunnerTest, PdfThroughTheQtModule) {
    JobResult r = runner::RunJob(CsvJob(Output::Pdf, Path("r.pdf")));
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.bytes, static_cast<long long>(fs::file_size(dir / "r.pdf")));
    PdfInfo info = ReadPdfInfo(Path("r.pdf"));
    ASSERT_TRUE(info.read);
    EXPECT_EQ(info.pages, 3);
    EXPECT_NE(Squeezed(PdfText(Path("r.pdf"), 3, 3)).find("N25|25|25.25"), std::string::npos);
}

// Rows of a source of the caller's own bind and sum as the same rows from
// CSV do, frame and all.
TEST_F(RunnerTest, RowsFromMemoryGiveTheBytesOfTheSameRowsFromCsv) {
    ASSERT_TRUE(runner::RunJob(CsvJob(Output::File, Path("csv.txt"))).ok());
    VectorSource source(Rows());
    Job job = CsvJob(Output::File, Path("memory.txt"));
    job.body.clear();
    job.rows = &source;
    JobResult r = runner::RunJob(job);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(ReadFile(dir / "memory.txt"), ReadFile(dir / "csv.txt"));

    // A row of the source that does not fit is named by the source's own place.
    std::vector<runner::Commit> rows = Rows();
    rows[6].values.pop_back();
    VectorSource broken(rows);
    job.rows = &broken;
    r = runner::RunJob(job);
    EXPECT_EQ(r.error.code, ErrorCode::Data);
    EXPECT_EQ(r.error.message, "memory:7: section [D] needs a value for \"Price\"");
}

// Each broken job fails before its output is touched, with a code a front
// end can act on and the file and line where there is one.
TEST_F(RunnerTest, ABrokenJobFailsWithItsCodeAndPlace) {
    WriteFile(dir / "noqty.csv", "Name,Price\nA,1\n");
    WriteFile(dir / "utf8.fmt", "[OPTION]\r\nENCODING=UTF-8\r\n[D]\r\nLINES=1\r\n\xff\r\n");
    WriteFile(dir / "bad.json", "{\"footer\": [}");
    struct Case {
        const char* name;
        void (*change)(Job&, const RunnerTest&);
        ErrorCode code;
        std::string where;  // relative to the folder
        JobField field = JobField::None;
    };
    const Case cases[] = {
        {"a column missing", [](Job& j, const RunnerTest& t) { j.body = t.Path("noqty.csv"); },
         ErrorCode::Data, "noqty.csv:2"},
        {"a JSON report that is not JSON",
         [](Job& j, const RunnerTest& t) { j.data = t.Path("bad.json"); }, ErrorCode::Data,
         "bad.json:1:13"},
        {"a format file line that is not UTF-8",
         [](Job& j, const RunnerTest& t) { j.format = t.Path("utf8.fmt"); }, ErrorCode::FormatFile,
         "utf8.fmt:5"},
        {"no format file", [](Job& j, const RunnerTest& t) { j.format = t.Path("none.fmt"); },
         ErrorCode::FormatFile, "none.fmt"},
        {"the output is the body",
         [](Job& j, const RunnerTest& t) { j.target = t.Path("rows.csv"); },
         ErrorCode::OutputIsInput, ""},
        {"a body for a body", [](Job& j, const RunnerTest& t) { j.data = t.Path("rows.csv"); },
         ErrorCode::InvalidJob, "", JobField::Body},
        {"a PDF in no folder",
         [](Job& j, const RunnerTest& t) {
             j.output = Output::Pdf;
             j.target = t.Path("none/r.pdf");
         },
         ErrorCode::Target, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = CsvJob(Output::File, Path("out.txt"));
        c.change(job, *this);
        JobResult r = runner::RunJob(job);
        EXPECT_EQ(r.error.code, c.code) << r.error.message;
        EXPECT_EQ(r.error.where, c.where.empty() ? "" : Path(c.where)) << r.error.message;
        EXPECT_EQ(r.error.field, c.field);
        EXPECT_FALSE(r.error.message.empty());
        EXPECT_FALSE(fs::exists(dir / "out.txt"));
    }
}

// Every page begun is told in order, then the end with the pages; a
// warning comes as it is found, and the run goes on.
TEST_F(RunnerTest, ProgressAndWarningsComeThroughTheCallbacks) {
    WriteFile(dir / "utf8.fmt", Utf8(kFormat) + "[X]\r\nT=表\r\n");  // UTF-8, undeclared
    Job job = CsvJob(Output::File, Path("out.txt"));
    job.format = Path("utf8.fmt");
    std::vector<std::string> events, warnings;
    job.progress = [&](const Progress& p) {
        events.push_back(std::to_string(static_cast<int>(p.kind)) + ":" + std::to_string(p.page) +
                         "/" + std::to_string(p.pages));
    };
    job.warning = [&](const std::string& w) { warnings.push_back(w); };
    JobResult r = runner::RunJob(job);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(events, (std::vector<std::string>{"0:1/0", "0:2/0", "0:3/0", "2:3/3"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(Path("utf8.fmt") + " is UTF-8, not GBK", 0), 0u) << warnings[0];
}

// Jobs on several threads at once each get their own report and work folder.
TEST_F(RunnerTest, JobsRunOnThreadsAtOnce) {
    ASSERT_TRUE(runner::RunJob(CsvJob(Output::File, Path("one.txt"))).ok());
    const std::string expected = ReadFile(dir / "one.txt");
    std::vector<JobResult> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // The PDF's folder is reached through a link in the work folder.
            results[i] = runner::RunJob(
                CsvJob(i % 2 ? Output::Pdf : Output::File, Path("t" + std::to_string(i))));
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].ok()) << results[i].error.message;
        if (i % 2 == 0)
            EXPECT_EQ(ReadFile(dir / ("t" + std::to_string(i))), expected);
        else
            EXPECT_EQ(ReadPdfInfo(Path("t" + std::to_string(i))).pages, 3);
    }
}

}  // namespace
}  // namespace kesta::test
