// SPDX-License-Identifier: Apache-2.0
// What statements and cheques need of the runner: dates and amounts as
// bills write them, empty numbers by the job's choice, groups of rows with
// their own header, footer and sums.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

std::string Footer(const std::string& value) {
    return R"({"footer": {"section": "F", "values": {"V": )" + value + "}}, ";
}
const char* const kOneRow = R"("body": {"section": "D", "values": {"K": "a", "Qty": 1, "Amt": 2}}})";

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
            EXPECT_NE(out.find(std::string(c.shown) + " "), std::string::npos)
                << c.value << "\n"
                << out;
    }
}

// A sum in the cheque's words is of its exact decimal total: 0.1 + 0.2
// rows, never a double's 0.30000000000000004, and 16409.02 written with
// its 零.
TEST_F(GroupsTest, ChequeWordsOfASumAreExact) {
    std::string out = Run(R"({"footer": {"section": "F", "values": {"V": {"capitals": {"sum": "Amt"},
                                                     "style": "cheque"}}}})",
                          "K,Qty,Amt\na,1,16408.72\nb,2,0.1\nc,3,0.2\n");
    EXPECT_NE(out.find("F 壹万陆仟肆佰零玖圆零贰分 "), std::string::npos) << out;
}

// An empty cell where a number is printed: an error by default (and still
// for a text that is no number), zero when the job says so.
TEST_F(GroupsTest, EmptyNumbersByTheJobsChoice) {
    const std::string csv = "K,Qty,Amt\na,,1.5\nb,2,  \n";
    EXPECT_EQ(Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv),
              "error: " + Path("rows.csv") +
                  ":2: the value of \"Qty\" () is not a whole number, as its format %d needs");
    std::string out = Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", csv,
                          runner::EmptyNumbers::Zero);
    EXPECT_NE(out.find("D a 0 1.50\r\nD b 2 0.00\r\n"), std::string::npos) << out;
    EXPECT_EQ(Run(R"({"footer": {"section": "F", "values": {"V": "x"}}})", "K,Qty,Amt\na,x,1\n",
                  runner::EmptyNumbers::Zero),
              "error: " + Path("rows.csv") +
                  ":2: the value of \"Qty\" (x) is not a whole number, as its format %d needs");
}

}  // namespace
}  // namespace kesta::test
