// SPDX-License-Identifier: Apache-2.0
// What statements and cheques need of the runner: dates and amounts as
// bills write them, empty numbers by the job's choice, groups of rows with
// their own header, footer and sums.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "runner/data.h"
#include "runner/job.h"
#include "test_support.h"

namespace kesta::test {
namespace {

using runner::ErrorCode;
using runner::Job;
using runner::JobResult;
using runner::Output;

// One line a row; the header and footer hold a value each.
const char* const kFormat =
    "[PRINTER_COMMANDS]\r\n"
    "FIRST_LINE_NUMBER=1\r\n"
    "CHANGE_PAGE=12\r\n"
    "[PAPER]\r\n"
    "PAGE_SIZE=8\r\n"
    "HEADER_BEGIN=1\r\n"
    "DETAIL_BEGIN=2\r\n"
    "FOOTER_BEGIN=7\r\n"
    "[OPTION]\r\n"
    "PAUSE_BETWEEN_PAGES=0\r\n"
    "DIRECT_TO_PRINTER=1\r\n"
    "[H]\r\n"
    "V=%-60s\r\n"
    "LINES=1\r\n"
    "H @(V)\r\n"
    "[W]\r\n"
    "V=%-60s\r\n"
    "LINES=1\r\n"
    "W @(V)\r\n"
    "[D]\r\n"
    "K=%-1s\r\n"
    "Qty=%d\r\n"
    "Amt=%.2f\r\n"
    "LINES=1\r\n"
    "D @(K) @(Qty) @(Amt)\r\n"
    "[C]\r\n"
    "Carried=%.2f\r\n"
    "LINES=1\r\n"
    "C @(Carried)\r\n"
    "[P]\r\n"
    "PageCount=%d\r\n"
    "LINES=1\r\n"
    "P @(PageNumber)/@(PageCount)\r\n"
    "[GH]\r\n"
    "K=%-1s\r\n"
    "LINES=1\r\n"
    "GH @(K)\r\n"
    "[GF]\r\n"
    "K=%-1s\r\n"
    "N=%d\r\n"
    "Amt=%.2f\r\n"
    "All=%.2f\r\n"
    "LINES=1\r\n"
    "GF @(K) @(N) @(Amt) @(All)\r\n"
    "[F]\r\n"
    "V=%-60s\r\n"
    "LINES=1\r\n"
    "F @(V)\r\n";

class GroupsTest : public ::testing::Test {
public:
    void SetUp() override { WriteFile(dir / "r.fmt", kFormat); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Runs the report data (and a CSV body when given) to a text file;
    // the report's text, in UTF-8, or the error's message.
    std::string Run(const std::string& json, const std::string& csv = "",
                    runner::EmptyNumbers empty = runner::EmptyNumbers::Error) {
        WriteFile(dir / "r.json", json);
        Job job;
        job.format = Path("r.fmt");
        job.data = Path("r.json");
        if (!csv.empty()) {
            WriteFile(dir / "rows.csv", csv);
            job.body = Path("rows.csv");
            job.section = "D";
        }
        job.output = Output::File;
        job.target = Path("out.txt");
        job.emptyNumbers = empty;
        last = runner::RunJob(job);
        if (!last.ok()) return "error: " + last.error.message;
        return Utf8(ReadFile(dir / "out.txt"));
    }
    JobResult last;
    TempDir dir;
};

// The report without its blank lines and trailing blanks, to compare by lines.
std::string Squeezed(const std::string& text) {
    std::string out, line;
    for (char ch : text) {
        if (ch == '\r') continue;
        if (ch != '\n') {
            line += ch;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out += line + "\n";
        line.clear();
    }
    return out;
}

std::string Footer(const std::string& value) {
    return R"({"footer": {"section": "F", "values": {"V": )" + value + "}}, ";
}
const char* const kOneRow =
    R"("body": {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 2}}})";

// The cheque's words are those of the amount as written, a sum's exactly;
// dates in a format and in capitals; each wrong value named where it is.
TEST_F(GroupsTest, DatesAndAmountsAsBillsWriteThem) {
    struct Case {
        const char* value;
        const char* shown;  // in the footer, or the error's message
    };
    const Case cases[] = {
        {R"({"capitals": 1409.50, "style": "cheque"})", "F 壹仟肆佰零玖圆伍角"},
        {R"({"capitals": 107000.53, "style": "cheque"})", "F 壹拾万柒仟圆零伍角叁分"},
        {R"({"capitals": 100.05, "style": "cheque"})", "F 壹佰圆零伍分"},
        {R"({"capitals": 100.05, "style": "plain"})", "F 壹佰圆伍分整"},
        {R"({"capitals": 100.05})", "F 壹佰圆伍分整"},
        {R"({"date": "2026-01-05", "format": "%Y年%-m月%-d日"})", "F 2026年1月5日"},
        {R"({"date": "2026-12-25"})", "F 2026-12-25"},
        {R"({"date_capitals": "2026-10-20"})", "F 贰零贰陆年零壹拾月零贰拾日"},
        {R"({"date_capitals": "2026-01-15"})", "F 贰零贰陆年零壹月壹拾伍日"},
        {R"({"date_capitals": "2026-02-30"})",
         "error: r.json: footer: the value of \"V\" (2026-02-30) is not a date YYYY-MM-DD of "
         "the calendar"},
        {R"({"date": "2026-12-25", "format": "%H:%M"})",
         "error: r.json: footer: the value of \"V\": the date format %H:%M asks for a "
         "conversion other than %Y %y %m %-m %d %-d %e %%"},
        {R"({"capitals": 1, "style": "bank"})",
         "error: r.json: footer: the value of \"V\": \"style\" is \"plain\" or \"cheque\""},
        {R"({"capitals": 1e14, "style": "cheque"})",
         "error: r.json: footer: the amount in capitals of \"V\" (1e14) is beyond "
         "9,999,999,999,999.99, the largest amount in words"},
    };
    for (const Case& c : cases) {
        std::string out = Run(Footer(c.value) + kOneRow);
        if (std::string(c.shown).starts_with("error: "))
            EXPECT_EQ(out, "error: " + Path(c.shown + 7)) << c.value;
        else
            EXPECT_NE(out.find(std::string(c.shown) + " "), std::string::npos) << c.value << "\n"
                                                                               << out;
    }
}

// A sum in the cheque's words is of its exact decimal total: 0.1 + 0.2
// rows, never a double's 0.30000000000000004, and 16409.02 written with
// its 零.
TEST_F(GroupsTest, ChequeWordsOfASumAreExact) {
    std::string out =
        Run(R"({"footer": {"section": "F", "values": {"V": {"capitals": {"sum": "Amt"},
                                                     "style": "cheque"}}}})",
            "K,Qty,Amt\na,1,16408.72\nb,2,0.1\nc,3,0.2\n");
    EXPECT_NE(out.find("F 壹万陆仟肆佰零玖圆零贰分 "), std::string::npos) << out;
}

// An empty cell where a number is printed: an error by default (and still
// for a text that is no number), zero or blanks as wide as zero when the
// job says so.
TEST_F(GroupsTest, EmptyNumbersByTheJobsChoice) {
    const std::string csv = "K,Qty,Amt\na,,1.5\nb,2,  \n";
    EXPECT_EQ(Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv),
              "error: " + Path("rows.csv") +
                  ":2: the value of \"Qty\" () is not a whole number, as its format %d needs");
    std::string out = Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv,
                          runner::EmptyNumbers::Zero);
    EXPECT_NE(out.find("D a 0 1.50\r\nD b 2 0.00\r\n"), std::string::npos) << out;
    out = Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv,
              runner::EmptyNumbers::Blank);
    EXPECT_NE(out.find("D a   1.50\r\nD b 2     \r\n"), std::string::npos) << out;
    EXPECT_EQ(Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", "K,Qty,Amt\na,x,1\n",
                  runner::EmptyNumbers::Zero),
              "error: " + Path("rows.csv") +
                  ":2: the value of \"Qty\" (x) is not a whole number, as its format %d needs");
}

const char* const kGroups = R"({"group_by": "K",
    "group_header": {"section": "GH"},
    "group_footer": {"section": "GF", "values": {"N": {"group_count": true},
                     "Amt": {"group_sum": "Amt"}, "All": {"sum": "Amt"}}})";

// Each group between its header (of its first row) and its footer (of its
// last row, with the group's count and sum beside the running total), from
// a stream and from rows held alike.
TEST_F(GroupsTest, GroupsHaveTheirHeaderFooterAndSums) {
    const std::string csv = "K,Qty,Amt\na,1,1.10\na,2,2.20\nb,3,3.30\nc,4,4.40\nc,5,5.50\n";
    const std::string expected =
        "GH a\r\nD a 1 1.10\r\nD a 2 2.20\r\nGF a 2 3.30 3.30\r\nGH b\r\n"
        "D b 3 3.30\r\nGF b 1 3.30 6.60\r\nGH c\r\n"
        "D c 4 4.40\r\nD c 5 5.50\r\nGF c 2 9.90 16.50\r\n";
    std::string streamed = Run(std::string(kGroups) + "}", csv);
    ASSERT_EQ(Squeezed(streamed), Squeezed(expected)) << streamed;
    std::string held = Run(std::string(kGroups) + R"(, "body": [
        {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 1.10}},
        {"section": "D", "values": {"K": "a", "Qty": 2, "Amt": 2.20}},
        {"section": "D", "values": {"K": "b", "Qty": 3, "Amt": 3.30}},
        {"section": "D", "values": {"K": "c", "Qty": 4, "Amt": 4.40}},
        {"section": "D", "values": {"K": "c", "Qty": 5, "Amt": 5.50}}]})");
    EXPECT_EQ(held, streamed);

    // Without groups the report is as it always was: the footer's values
    // would be of the whole body.
    EXPECT_EQ(Squeezed(Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv)),
              Squeezed("D a 1 1.10\r\nD a 2 2.20\r\nD b 3 3.30\r\nD c 4 4.40\r\n"
                       "D c 5 5.50\r\nF x\r\n"));
}

// Rows that do not arrive sorted, sorted on request: by the key, each
// group's rows in the order they came, from a stream and from rows held.
TEST_F(GroupsTest, RowsSortedOnRequest) {
    const std::string expected =
        "GH a\r\nD a 1 1.10\r\nD a 3 3.30\r\nGF a 2 4.40 4.40\r\nGH b\r\n"
        "D b 2 2.20\r\nD b 4 4.40\r\nGF b 2 6.60 11.00\r\nGH c\r\n"
        "D c 5 5.50\r\nGF c 1 5.50 16.50\r\n";
    std::string streamed = Run(std::string(kGroups) + R"(, "sort": true})",
                               "K,Qty,Amt\nc,5,5.50\na,1,1.10\nb,2,2.20\na,3,3.30\nb,4,4.40\n");
    EXPECT_EQ(Squeezed(streamed), Squeezed(expected)) << streamed;
    std::string held = Run(std::string(kGroups) + R"(, "sort": true, "body": [
        {"section": "D", "values": {"K": "c", "Qty": 5, "Amt": 5.50}},
        {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 1.10}},
        {"section": "D", "values": {"K": "b", "Qty": 2, "Amt": 2.20}},
        {"section": "D", "values": {"K": "a", "Qty": 3, "Amt": 3.30}},
        {"section": "D", "values": {"K": "b", "Qty": 4, "Amt": 4.40}}]})");
    EXPECT_EQ(held, streamed);
    // A row without the key is refused with its line, as unsorted.
    EXPECT_EQ(Run(R"({"group_by": "Who", "sort": true})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("rows.csv") +
                  ":2: the row has no value for \"Who\", which "
                  "group_by names");
    EXPECT_EQ(Run(R"({"sort": true})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("r.json") + ": \"sort\" sorts by \"group_by\", which is missing");
    // Nor does a report ask for a split: the run does.
    EXPECT_EQ(Run(R"({"group_by": "K", "split": true})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("r.json") +
                  ": split: a split is the run's choice (kesta run --split, Job::split); the "
                  "report names its groups with \"group_by\"");
}

// A group that comes back after another is refused with its row, before a
// line is output where the rows are held; a group column the rows lack too.
TEST_F(GroupsTest, RowsOutOfGroupOrderAreRefused) {
    EXPECT_EQ(Run(std::string(kGroups) + "}", "K,Qty,Amt\na,1,1\nb,2,2\na,3,3\n"),
              "error: " + Path("rows.csv") +
                  ":4: the group \"a\" comes back after another one: the rows are to arrive "
                  "sorted by group_by, or the report asks for \"sort\": true");
    EXPECT_EQ(Run(std::string(kGroups) + R"(, "body": [
        {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 1}},
        {"section": "D", "values": {"K": "b", "Qty": 1, "Amt": 1}},
        {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 1}}]})"),
              "error: " + Path("r.json") +
                  ": body[2]: the group \"a\" comes back after another one: the rows are to "
                  "arrive sorted by group_by, or the report asks for \"sort\": true");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    EXPECT_EQ(Run(R"({"group_by": ["K", "Who"]})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("rows.csv") +
                  ":1: group_by names \"Who\", but the header row has no such column");
    // A group section the rows cannot fill fails before the first line.
    EXPECT_EQ(Run(R"({"group_by": "K", "group_header": {"section": "GX"}})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("r.json") +
                  ": group_header: the format file has no section [GX] with LINES and its "
                  "template lines");
    EXPECT_EQ(Run(R"({"group_by": "K", "group_footer": {"section": "GF"}})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("r.json") + ": group_footer: section [GF] needs a value for \"N\"");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    EXPECT_EQ(Run(R"({"group_footer": {"section": "GF"}})", "K,Qty,Amt\na,1,1\n"),
              "error: " + Path("r.json") +
                  ": group_header, group_footer and new_page need "
                  "\"group_by\"");
}

// new_page: every group but the first begins a page of its own.
TEST_F(GroupsTest, NewPageBeginsEachGroupOnAPage) {
    std::string out = Run(std::string(kGroups) + R"(, "new_page": true,
        "footer": {"section": "F", "values": {"V": "x"}}})",
                          "K,Qty,Amt\na,1,1\nb,2,2\nb,3,3\n");
    EXPECT_EQ(last.pages, 2);
    std::size_t second = out.find("GH b");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("F x"), std::string::npos);
    EXPECT_LT(out.find("F x"), second) << out;  // page 1 ended before b's header
    EXPECT_EQ(out.find("GH b"), out.rfind("GH b"));
}

// Page 1 has its own header (the opening balance) and footer; the pages
// after it carry the total so far forward in theirs.
TEST_F(GroupsTest, FirstPageSectionsAndCarriedForward) {
    std::string csv = "K,Qty,Amt\n";
    for (int i = 1; i <= 7; ++i) csv += "a," + std::to_string(i) + "," + std::to_string(i) + "\n";
    std::string out = Run(R"({"first_header": {"section": "H", "values": {"V": "opening"}},
        "header": {"section": "C", "values": {"Carried": {"sum": "Amt"}}},
        "first_footer": {"section": "F", "values": {"V": "first"}},
        "footer": {"section": "F", "values": {"V": "later"}}})",
                          csv);
    EXPECT_EQ(last.pages, 2);
    EXPECT_EQ(Squeezed(out),
              "H opening\nD a 1 1.00\nD a 2 2.00\nD a 3 3.00\nD a 4 4.00\n"
              "D a 5 5.00\nF first\nC 15.00\nD a 6 6.00\nD a 7 7.00\nF later\n");
}

// @(PageCount) is the report's pages, counted by a run before; in a split
// each document's own; a body that cannot be read twice is refused.
TEST_F(GroupsTest, PageCountIsCountedFirst) {
    std::string csv = "K,Qty,Amt\n";
    for (int i = 1; i <= 12; ++i) csv += "a," + std::to_string(i) + ",1\n";
    std::string out = Run(R"({"footer": {"section": "P"}})", csv);
    EXPECT_EQ(last.pages, 3);
    for (const char* page : {"P  1/3", "P  2/3", "P  3/3"})
        EXPECT_NE(out.find(page), std::string::npos) << out;

    WriteFile(dir / "r.json", R"({"footer": {"section": "P"}, "group_by": "K"})");
    WriteFile(dir / "rows.csv", "K,Qty,Amt\na,1,1\nb,1,1\nb,2,1\nb,3,1\nb,4,1\nb,5,1\nb,6,1\n");
    std::filesystem::create_directories(dir / "out");
    Job job;
    job.format = Path("r.fmt");
    job.data = Path("r.json");
    job.body = Path("rows.csv");
    job.section = "D";
    job.output = Output::File;
    job.target = Path("out/{K}.txt");
    job.split = true;
    JobResult r = runner::RunJob(job);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(ReadFile(dir / "out/a.txt").find("P  1/1"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "out/b.txt").find("P  2/2"), std::string::npos);

    // Rows of the caller's own that cannot be read again.
    struct Once : runner::RowSource {
        bool Next(runner::Commit&) override { return false; }
    } once;
    job.split = false;
    job.body.clear();
    job.rows = &once;
    job.target = Path("once.txt");
    r = runner::RunJob(job);
    EXPECT_EQ(r.error.code, ErrorCode::InvalidJob);
    EXPECT_EQ(r.error.message,
              "@(PageCount) counts the pages first: the body must be read twice, from a file");
}

// Many customers' rows, some over more than a page.
std::string Customers(int customers) {
    std::string csv = "K,Qty,Amt\n";
    for (int c = 0; c < customers; ++c)
        for (int r = 0; r <= c % 7; ++r)
            csv += "c" + std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(c) +
                   "." + std::to_string(r) + "5\n";
    return csv;
}

class SplitTest : public GroupsTest {
public:
    // The split of the CSV rows into out/{K}.txt.
    JobResult Split(const std::string& csv, int parallel = 1, const std::string& extra = "") {
        WriteFile(dir / "r.json", std::string(kGroups) +
                                      R"(, "footer": {"section": "F", "values": {"V": "x"}})" +
                                      extra + "}");
        WriteFile(dir / "rows.csv", csv);
        std::filesystem::create_directories(dir / "out");
        job.format = Path("r.fmt");
        job.data = Path("r.json");
        job.body = Path("rows.csv");
        job.section = "D";
        job.output = output;
        job.target = Path(pattern);
        job.split = true;
        job.parallel = parallel;
        return runner::RunJob(job);
    }
    std::map<std::string, std::string> Outputs() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            files[e.path().filename().string()] = ReadFile(e.path());
        return files;
    }
    Job job;
    Output output = Output::File;
    std::string pattern = "out/{K}.txt";
};

// One document a group, each with its own pages and sums; the same bytes
// from eight threads as from one, and the same manifest.
TEST_F(SplitTest, OneDocumentPerGroupTheSameAtAnyParallelism) {
    job.manifest = Path("one.jsonl");
    JobResult one = Split(Customers(40), 1);
    ASSERT_TRUE(one.ok()) << one.error.message;
    EXPECT_EQ(one.documents, 40);
    std::map<std::string, std::string> files = Outputs();
    ASSERT_EQ(files.size(), 40u);
    // c13 has 7 rows: two pages of its own, its sums its own.
    EXPECT_EQ(Squeezed(Utf8(files["c13.txt"])),
              "GH c\nD c 0 13.05\nD c 1 13.15\nD c 2 13.25\nD c 3 13.35\nF x\n"
              "D c 4 13.45\nD c 5 13.55\nD c 6 13.65\nGF c 7 93.45 93.45\nF x\n");

    std::filesystem::remove_all(dir / "out");
    job.manifest = Path("eight.jsonl");
    JobResult eight = Split(Customers(40), 8);
    ASSERT_TRUE(eight.ok()) << eight.error.message;
    EXPECT_EQ(eight.pages, one.pages);
    EXPECT_EQ(Outputs(), files);
    EXPECT_EQ(ReadFile(dir / "eight.jsonl"), ReadFile(dir / "one.jsonl"));
    EXPECT_NE(ReadFile(dir / "one.jsonl")
                  .find(R"({"key":"c13","output":")" + Path("out/c13.txt") +
                        R"(","pages":2,"sum":{"Amt":"93.45"},"result":"ok"})"),
              std::string::npos);
}

// A run resumed from its manifest makes only what is missing; the shards
// of a job together make each document exactly once.
TEST_F(SplitTest, ResumeAndShardsGiveTheSameSet) {
    ASSERT_TRUE(Split(Customers(30)).ok());
    const std::map<std::string, std::string> all = Outputs();

    // An interrupted run: ten documents recorded, the last line cut short.
    std::string manifest;
    for (int c = 0; c < 10; ++c)
        manifest += R"({"key":"c)" + std::to_string(c) + R"(","output":")" +
                    Path("out/c" + std::to_string(c) + ".txt") + R"(","pages":1,"result":"ok"})" +
                    "\n";
    manifest += R"({"key":"c10","out)";
    WriteFile(dir / "m.jsonl", manifest);
    for (int c = 10; c < 30; ++c)
        std::filesystem::remove(dir / "out" / ("c" + std::to_string(c) + ".txt"));
    job.resume = Path("m.jsonl");
    JobResult resumed = Split(Customers(30), 4);
    ASSERT_TRUE(resumed.ok()) << resumed.error.message;
    EXPECT_EQ(resumed.documents, 20);
    EXPECT_EQ(Outputs(), all);
    job.resume.clear();

    int documents = 0;
    std::map<std::string, std::string> together;
    for (int shard = 0; shard < 3; ++shard) {
        std::filesystem::remove_all(dir / "out");
        job.shard = shard;
        job.shards = 3;
        JobResult r = Split(Customers(30), 2);
        ASSERT_TRUE(r.ok()) << r.error.message;
        EXPECT_GT(r.documents, 0);
        documents += r.documents;
        for (auto& [name, bytes] : Outputs()) EXPECT_TRUE(together.emplace(name, bytes).second);
    }
    EXPECT_EQ(documents, 30);
    EXPECT_EQ(together, all);
}

// PDFs drawn on eight threads are those of one, byte for byte but for a
// creation date, were there one.
TEST_F(SplitTest, PdfsOfEightThreadsAreThoseOfOne) {
    output = Output::Pdf;
    pattern = "out/{K}.pdf";
    ASSERT_TRUE(Split(Customers(24), 1).ok());
    auto masked = [](std::map<std::string, std::string> files) {
        for (auto& [name, bytes] : files) {
            const std::string field = "/CreationDate (";
            for (std::size_t at = bytes.find(field); at != std::string::npos;
                 at = bytes.find(field, at + 1)) {
                std::size_t end = bytes.find(')', at);
                if (end != std::string::npos) bytes.replace(at, end - at, field);
            }
        }
        return files;
    };
    const std::map<std::string, std::string> one = masked(Outputs());
    ASSERT_EQ(one.size(), 24u);
    EXPECT_EQ(one.at("c13.pdf").compare(0, 5, "%PDF-"), 0);
    std::filesystem::remove_all(dir / "out");
    JobResult eight = Split(Customers(24), 8);
    ASSERT_TRUE(eight.ok()) << eight.error.message;
    EXPECT_TRUE(masked(Outputs()) == one);
}

// Rows of the customers in no order, sorted on request: the documents of
// the rows sorted, on any number of threads.
TEST_F(SplitTest, ASortedSplitMakesTheDocumentsOfSortedRows) {
    ASSERT_TRUE(Split(Customers(20)).ok());
    const std::map<std::string, std::string> sorted = Outputs();
    std::string csv = Customers(20), header = csv.substr(0, csv.find('\n') + 1), shuffled;
    std::map<int, std::vector<std::string>> rows;  // by customer, in their order
    for (std::size_t at = header.size(), end; at < csv.size(); at = end + 1) {
        end = csv.find('\n', at);
        rows[std::stoi(csv.substr(at + 1))].push_back(csv.substr(at, end - at + 1));
    }
    // Each customer's first row, then each one's second...: the customers
    // interleaved, each one's rows in their order.
    for (std::size_t round = 0; round < 7; ++round)
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (round < it->second.size()) shuffled += it->second[round];
    std::filesystem::remove_all(dir / "out");
    EXPECT_EQ(Split(header + shuffled, 4).error.code, ErrorCode::Data);  // unsorted, refused
    std::filesystem::remove_all(dir / "out");
    JobResult r = Split(header + shuffled, 4, R"(, "sort": true)");
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.documents, 20);
    EXPECT_EQ(Outputs(), sorted);
}

// A document put in place with its batch keeps what any file made anew
// keeps: a symbolic link stays, and the file it names is replaced; a file
// with another hard link is written over, so both names show the new one.
// The bytes counted are those of the files in place.
TEST_F(SplitTest, DocumentsInPlaceByBatchKeepTheirLinks) {
    namespace fs = std::filesystem;
    JobResult made = Split(Customers(3), 1);
    ASSERT_TRUE(made.ok()) << made.error.message;
    const std::map<std::string, std::string> first = Outputs();
    long long bytes = 0;
    for (const auto& [name, text] : first) bytes += static_cast<long long>(text.size());
    EXPECT_EQ(made.bytes, bytes);

    fs::create_directories(dir / "elsewhere");
    fs::remove(dir / "out/c0.txt");
    WriteFile(dir / "elsewhere/c0.txt", "old");
    fs::create_symlink(dir / "elsewhere/c0.txt", dir / "out/c0.txt");
    WriteFile(dir / "out/c1.txt", "old");
    fs::create_hard_link(dir / "out/c1.txt", dir / "elsewhere/c1.txt");
    for (int parallel : {1, 3}) {
        JobResult again = Split(Customers(3), parallel);
        ASSERT_TRUE(again.ok()) << again.error.message;
        EXPECT_EQ(again.bytes, bytes);
        EXPECT_TRUE(fs::is_symlink(dir / "out/c0.txt"));
        EXPECT_EQ(ReadFile(dir / "elsewhere/c0.txt"), first.at("c0.txt"));
        EXPECT_EQ(fs::hard_link_count(dir / "out/c1.txt"), 2u);
        EXPECT_EQ(ReadFile(dir / "elsewhere/c1.txt"), first.at("c1.txt"));
        EXPECT_EQ(Outputs(), first);
        WriteFile(dir / "elsewhere/c0.txt", "old");
        WriteFile(dir / "elsewhere/c1.txt", "old");
    }
}

// A CSV body is cut into its groups on its bytes and its rows read by the
// threads that make them: the documents, the manifest and the first
// failure are those of the rows read one by one (a source of the caller's
// own), at one thread as at eight, whatever the lines hold.
TEST_F(SplitTest, GroupsCutOnTheBytesAreThoseReadRowByRow) {
    struct Case {
        std::string name, csv, error;  // the start of the error's text after the file, or none
    };
    const std::string h = "K,Qty,Amt\n";
    const Case cases[] = {
        {"plain", Customers(12), ""},
        {"quoted fields", h + "a,1,1\n\"a\",2,2\n\"b\",1,\"1.5\"\nb,2,2\n\"b\",3,3\n", ""},
        {"a doubled quote", h + "\"x\"\"y\",1,1\nx\"y,2,2\n\"x\"\"y\",3,3\nz,1,1\n", ""},
        {"CR LF, blank lines, no last line end",
         "K,Qty,Amt\r\na,1,1\r\n\r\na,2,2\r\n\nb,1,1\r\n\r\nb,2,2", ""},
        {"a lone CR", h + "a,1,1\ra,2,2\rb,1,1\n", ""},
        {"UTF-8 keys", h + "客户1,1,1\n客户1,2,2\n客户2,1,1\n", ""},
        {"a short row in the middle group", h + "a,1,1\nb,1,1\nb,2\nc,1,1\n",
         ":4: the row has 2 fields, the header 3"},
        {"a bad byte in the middle group", h + "a,1,1\nb,1,1\nb,2,\xFF\nc,1,1\n",
         ":4: \"\xFF\" is not UTF-8 text"},
        {"a quoted field not closed in the middle group", h + "a,1,1\nb,1,1\nb,\"2,2\nc,1,1\n",
         ":6: a quoted field is not closed"},
        {"a key back after another", h + "a,1,1\nb,1,1\na,2,2\nc,1,1\n",
         ":4: the group \"a\" comes back after another one"},
        {"a bad row before a key back", h + "o,1,1\na,1,1\nb,1\na,2,2\n",
         ":4: the row has 2 fields, the header 3"},
        {"an unsafe key after a bad row", h + "o,1,1\na,1,1\na,2\n..,1,1\n",
         ":4: the row has 2 fields, the header 3"},
    };
    auto runOnce = [&](const Case& c, int parallel, bool rowByRow) {
        std::filesystem::remove_all(dir / "out");
        job.manifest = Path("m.jsonl");
        std::unique_ptr<runner::RowSource> rows;
        if (rowByRow) {
            WriteFile(dir / "rows.csv", c.csv);
            rows = runner::OpenStream(Path("rows.csv"), "", "D", runner::TextEncoding::Utf8);
        }
        job.rows = rows.get();
        JobResult r = Split(c.csv, parallel);
        job.rows = nullptr;
        return std::make_tuple(r.error.message, r.error.where, r.documents, r.pages, Outputs(),
                               ReadFile(dir / "m.jsonl"));
    };
    for (const Case& c : cases) {
        const auto reference = runOnce(c, 1, true);
        const std::string& message = std::get<0>(reference);
        if (c.error.empty()) {
            EXPECT_EQ(message, "") << c.name;
        } else {
            EXPECT_NE(message.find(Path("rows.csv") + c.error), std::string::npos)
                << c.name << ": " << message;
            EXPECT_FALSE(std::get<4>(reference).count("c.txt")) << c.name;
        }
        EXPECT_FALSE(std::get<4>(reference).empty()) << c.name;
        for (int parallel : {1, 8}) {
            const auto cut = runOnce(c, parallel, false);
            EXPECT_EQ(std::get<0>(cut), message) << c.name << " -j " << parallel;
            EXPECT_EQ(std::get<1>(cut), std::get<1>(reference)) << c.name << " -j " << parallel;
            EXPECT_EQ(std::get<2>(cut), std::get<2>(reference)) << c.name << " -j " << parallel;
            EXPECT_EQ(std::get<3>(cut), std::get<3>(reference)) << c.name << " -j " << parallel;
            EXPECT_TRUE(std::get<4>(cut) == std::get<4>(reference)) << c.name << " -j " << parallel;
            EXPECT_EQ(std::get<5>(cut), std::get<5>(reference)) << c.name << " -j " << parallel;
        }
    }
}

// A key that would name a file outside the folder, or none, is refused
// with its row before its document is made.
TEST_F(SplitTest, UnsafeKeysAreRefusedWithTheirRow) {
    struct Case {
        std::string key, why;
    };
    const Case cases[] = {
        {"../up", "it holds a '/'"},
        {"..", "it names no file"},
        {"-rf", "it begins with '-'"},
        {std::string(256, 'k'), "it is longer than 255 bytes"},
        {"\"a\tb\"", "it holds a control byte or a NUL"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir / "out");
        JobResult r = Split("K,Qty,Amt\nok,1,1\n" + c.key + ",2,2\n");
        EXPECT_EQ(r.error.code, ErrorCode::Data) << c.key;
        EXPECT_NE(r.error.message.find(Path("rows.csv") + ":3: the value \""), std::string::npos)
            << r.error.message;
        EXPECT_NE(r.error.message.find(c.why), std::string::npos) << r.error.message;
        EXPECT_EQ(Outputs().size(), 1u) << c.key;  // ok.txt alone
        EXPECT_FALSE(std::filesystem::exists(dir / "up.txt"));
    }
    // A file output without {COLUMN} would put every document in one file.
    job.target = Path("all.txt");
    job.split = true;
    EXPECT_EQ(runner::RunJob(job).error.code, ErrorCode::InvalidJob);
}

}  // namespace
}  // namespace kesta::test
