// SPDX-License-Identifier: Apache-2.0
// The C interface as a C client uses it: rows handed over by a callback,
// hooks that commit sections, errors as codes with their place, progress,
// and a cancel from another thread.
#include "kesta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pdf_tools.h"
#include "test_support.h"

namespace kesta::test {
namespace {

// Ten rows a page; the page header shows its number, the footer the page's
// and the running total.  Names in GBK: the client passes them in UTF-8.
std::string Format() {
    return Gbk(
        "[PRINTER_COMMANDS]\r\n"
        "FIRST_LINE_NUMBER=1\r\n"
        "CHANGE_PAGE=12\r\n"
        "[PAPER]\r\n"
        "PAGE_SIZE=13\r\n"
        "HEADER_BEGIN=1\r\n"
        "DETAIL_BEGIN=2\r\n"
        "FOOTER_BEGIN=12\r\n"
        "[OPTION]\r\n"
        "PAUSE_BETWEEN_PAGES=0\r\n"
        "DIRECT_TO_PRINTER=1\r\n"
        "[页头]\r\n"
        "LINES=1\r\n"
        "P@(PageNumber)\r\n"
        "[明细]\r\n"
        "品名=%-6s\r\n"
        "数量=%4d\r\n"
        "金额=%8.2f\r\n"
        "LINES=1\r\n"
        "@(品名)|@(数量)|@(金额)\r\n"
        "[页脚]\r\n"
        "本页=%8.2f\r\n"
        "合计=%8.2f\r\n"
        "LINES=2\r\n"
        "P @(本页)\r\n"
        "T @(合计)\r\n");
}

// Ten, ten and five rows. The numbers add up to 325 and the 25 tenths to 2.50, which gives the
// 327.50 the tests expect as the running total.
constexpr int kRows = 25;  // three pages

// There is no body here: the detail rows come from a callback, or from the CSV body one test
// inserts. The page_sum starts again on each page, while the sum runs on through the report.
const char* const kFrame =
    R"({"header": {"section": "页头"},
        "footer": {"section": "页脚", "values": {"本页": {"page_sum": "金额"},
                                               "合计": {"sum": "金额"}}}})";

// The state of one run. The callback counts next up and nothing counts it down, so an object that
// has given its rows is spent, and another run needs a fresh one.
struct Rows {
    int next = 0;
    int count = kRows;  // -1: without end
    bool textAmounts = false;
    // Atomic because the cancel test reads it from a second thread while the run is still storing
    // to it.
    std::atomic<int>* seen = nullptr;
};

// One call fills in one row and returns 1; a return of 0 ends the rows. The third call, for
// instance, gives "N3", 3 and 3.10 to the section 明细.
int NextRow(kesta_job* job, void* context) {
    auto* rows = static_cast<Rows*>(context);
    // With count 25 the 26th call finds next at 25 and ends the data. A count of -1 fails the
    // first test, so such a run has to be stopped from outside.
    if (rows->count >= 0 && rows->next == rows->count) return 0;
    int i = ++rows->next;
    if (rows->seen) rows->seen->store(i);
    std::string name = "N" + std::to_string(i);
    kesta_row_section(job, "明细");
    kesta_row_text(job, "品名", name.c_str());
    kesta_row_long(job, "数量", i);
    // Both branches must print the same bytes: "3.10" and the double nearest to 3.10 both show as
    // 3.10 under %8.2f.
    if (rows->textAmounts)
        kesta_row_text(job, "金额", (std::to_string(i) + ".10").c_str());
    else
        kesta_row_double(job, "金额", i + 0.10);
    return 1;
}

class CApiTest : public ::testing::Test {
public:
    // Each test has its own folder and job, with the GBK format file already set. A failed ASSERT
    // here keeps the test body from running, so no test works on a null job.
    void SetUp() override {
        WriteFile(dir / "r.fmt", Format());
        job = kesta_job_new();
        ASSERT_NE(job, nullptr);
        ASSERT_EQ(kesta_job_format_file(job, Path("r.fmt").c_str()), KESTA_OK);
    }
    // Runs before the fixture's members are destroyed, so the job is released while its folder
    // still exists.
    void TearDown() override { kesta_job_free(job); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // The rows of Rows through the frame, to a text file.
    int RunRows(Rows& rows, const std::string& out) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns int. The caller judges the result of the run.
        EXPECT_EQ(kesta_job_data_buffer(job, "json", kFrame, std::strlen(kFrame)), KESTA_OK);
        // The job is handed the address of the caller's object and the callback writes through it
        // during kesta_run, so rows must live until the run has returned.
        EXPECT_EQ(kesta_job_rows(job, NextRow, &rows), KESTA_OK);
        EXPECT_EQ(kesta_job_output(job, KESTA_TO_FILE, Path(out).c_str()), KESTA_OK);
        return kesta_run(job);
    }
    TempDir dir;
    kesta_job* job = nullptr;
};

// Rows from the callback bind and sum as the same rows from a CSV buffer,
// and amounts given as text sum exactly.
TEST_F(CApiTest, RowsFromTheCallbackGiveTheBytesOfTheSameCsv) {
    Rows rows;
    ASSERT_EQ(RunRows(rows, "rows.txt"), KESTA_OK) << kesta_errmsg(job);
    EXPECT_EQ(kesta_pages(job), 3);
    const std::string report = ReadFile(dir / "rows.txt");
    // %-6s pads N25 to six characters, %4d and %8.2f right-align the rest. The search for "P
    // 3\r\nN21" below pins the page break: two pages of ten rows put row 21 directly under the
    // third header.
    EXPECT_NE(report.find("N25   |  25|   25.10"), std::string::npos) << report;
    EXPECT_NE(report.find("T   327.50"), std::string::npos) << report;
    EXPECT_NE(report.find("P 3\r\nN21"), std::string::npos) << report;

    std::string csv = "品名,数量,金额\n";
    for (int i = 1; i <= kRows; ++i)
        csv +=
            "N" + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + ".10\n";
    kesta_job* other = kesta_job_new();
    ASSERT_EQ(kesta_job_format_file(other, Path("r.fmt").c_str()), KESTA_OK);
    std::string frame = std::string(kFrame);
    // The last closing brace ends the whole report object, so inserting before it makes "body" a
    // sibling of "header" and "footer". The sums then work on the CSV rows with the same
    // definitions as on the callback's.
    frame.insert(frame.rfind('}'),
                 ", \"body\": {\"csv\": \"" + Path("rows.csv") + "\", \"section\": \"明细\"}");
    WriteFile(dir / "rows.csv", csv);
    ASSERT_EQ(kesta_job_data_buffer(other, "json", frame.data(), frame.size()), KESTA_OK);
    ASSERT_EQ(kesta_job_output(other, KESTA_TO_FILE, Path("csv.txt").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_run(other), KESTA_OK) << kesta_errmsg(other);
    kesta_job_free(other);
    EXPECT_EQ(ReadFile(dir / "csv.txt"), report);

    // A new object, since the first one already stands at 25 and would give no rows. The fixture's
    // job is run a second time with only its data, callback and output set again.
    Rows texts;
    texts.textAmounts = true;
    ASSERT_EQ(RunRows(texts, "texts.txt"), KESTA_OK) << kesta_errmsg(job);
    EXPECT_EQ(ReadFile(dir / "texts.txt"), report);
}

// Rows packed by the batch (a last batch short, a row of the callback's own
// before a batch) are the same rows one by one; a batch that is not well
// formed is refused whole, and fails the run with its place.
struct Packed {
    // The number of the last row handed over, whether by a batch or singly, so the next row is
    // always next + 1.
    int next = 0;
    int batch = 7;
    std::string bad;  // handed over in place of the second batch
};

// With a batch of 7 the first call packs rows 1 to 7, the second gives row 8 singly and packs 9 to
// 15, the third gives 16 and packs 17 to 23, and the fourth gives 24 and packs 25 alone. The fifth
// call returns 0.
int NextPacked(kesta_job* job, void* context) {
    auto* p = static_cast<Packed*>(context);
    if (p->next == kRows) return 0;
    // The first call still packs good rows, so the bad data arrives when rows have already been
    // taken. The result of the call is ignored and 1 returned on purpose: the run must fail even
    // when the callback does not report the refusal.
    if (!p->bad.empty() && p->next > 0) {
        kesta_row_packed(job, p->bad.data(), p->bad.size());
        return 1;
    }
    // An odd next below 25 is at most 23, so the single row is at most 24 and at least one row is
    // left for the batch that follows.
    if (p->next % 2 == 1) {  // the callback's own row first
        int i = ++p->next;
        kesta_row_section(job, "明细");
        kesta_row_text(job, "品名", ("N" + std::to_string(i)).c_str());
        kesta_row_long(job, "数量", i);
        kesta_row_text(job, "金额", (std::to_string(i) + ".10").c_str());
    }
    std::string data;
    for (int n = 0; n < p->batch && p->next < kRows; ++n) {
        int i = ++p->next;
        // A row is nine tokens, each ended by a NUL: "@section" and its value, three pairs of name
        // and value, and an empty token that closes the row. The explicit push_back matters, as
        // append does not copy a string's terminator.
        for (const std::string& token :
             {std::string("@section"), std::string("明细"), std::string("品名"),
              "N" + std::to_string(i), std::string("数量"), std::to_string(i), std::string("金额"),
              std::to_string(i) + ".10", std::string()})
            data.append(token).push_back('\0');
    }
    return kesta_row_packed(job, data.data(), data.size()) == KESTA_OK;
}

TEST_F(CApiTest, PackedRowsAreTheRowsOneByOne) {
    Rows rows;
    rows.textAmounts = true;
    ASSERT_EQ(RunRows(rows, "rows.txt"), KESTA_OK) << kesta_errmsg(job);
    // A batch of 1 alternates single and packed rows, 7 leaves a short last batch, and 100 takes
    // all 25 rows in one call.
    for (int batch : {1, 7, 100}) {
        Packed packed;
        packed.batch = batch;
        ASSERT_EQ(kesta_job_rows(job, NextPacked, &packed), KESTA_OK);
        ASSERT_EQ(kesta_job_output(job, KESTA_TO_FILE, Path("packed.txt").c_str()), KESTA_OK);
        ASSERT_EQ(kesta_run(job), KESTA_OK) << kesta_errmsg(job);
        EXPECT_EQ(ReadFile(dir / "packed.txt"), ReadFile(dir / "rows.txt")) << batch;
    }

    using namespace std::string_literals;
    struct {
        // A std::string built from an s literal, because the data holds NULs in its middle: made
        // from a plain literal it would end at the first one, and the four cases would all shrink
        // to the bare name.
        std::string data;
        const char* why;
    } bad[] = {
        {"品名\0N\0金额"s, "the last token is not ended by a NUL"},
        {"品名\0N\0金额\0"s, "a name without its value"},
        {"品名\0N\0"s, "the last row is not ended by an empty token"},
        {"品名\0\xff\0\0"s, "the value of \"品名\" is not UTF-8"},
    };
    for (const auto& b : bad) {
        Packed packed;
        packed.bad = b.data;
        ASSERT_EQ(kesta_job_rows(job, NextPacked, &packed), KESTA_OK);
        ASSERT_EQ(kesta_job_output(job, KESTA_TO_FILE, Path("bad.txt").c_str()), KESTA_OK);
        EXPECT_EQ(kesta_run(job), KESTA_DATA) << b.why;
        EXPECT_NE(std::string(kesta_errmsg(job)).find(b.why), std::string::npos)
            << kesta_errmsg(job);
        // The batch size stays at its default of 7, so seven rows are in before the bad batch and
        // its first row is the eighth of the run. The message gives both counts, the run's and the
        // batch's.
        EXPECT_NE(std::string(kesta_errmsg(job)).find("rows:8: packed row 1"), std::string::npos)
            << kesta_errmsg(job);
    }
}

// A row gets its own values whatever the row before it set: names in
// another order (the sums follow the names, not their places), a long text
// after a short one and back, a value left out.
struct Shuffled {
    int next = 0;
    bool shuffle = false;
    int dropAt = 0;  // the row that leaves 金额 out
};

// Gives one row by three calls whose order can turn with the row number. Every value goes in as
// text, the quantity too, although its format is %4d.
int NextShuffled(kesta_job* job, void* context) {
    auto* s = static_cast<Shuffled*>(context);
    if (s->next == kRows) return 0;
    int i = ++s->next;
    // Odd rows have a name that fits the six-character column and even rows one that overflows it,
    // so a value left over from the longer name would show in the next row.
    const std::string name = (i % 2 ? "N" : "一件名称很长的货品") + std::to_string(i);
    const std::string amount = std::to_string(i) + ".10";
    kesta_row_section(job, "明细");
    for (int k = 0; k < 3; ++k) {
        // Row 1 sets quantity, amount, name; row 2 amount, name, quantity; row 3 name, quantity,
        // amount, and then the order repeats. Without shuffle k itself picks the value, and the
        // order stays the same.
        switch (s->shuffle ? (k + i) % 3 : k) {
        case 0: kesta_row_text(job, "品名", name.c_str()); break;
        case 1: kesta_row_text(job, "数量", std::to_string(i).c_str()); break;
        case 2:
            if (i != s->dropAt) kesta_row_text(job, "金额", amount.c_str());
            break;
        }
    }
    return 1;
}

TEST_F(CApiTest, EachRowHasOnlyItsOwnValues) {
    ASSERT_EQ(kesta_job_data_buffer(job, "json", kFrame, std::strlen(kFrame)), KESTA_OK);
    std::string reports[2];
    for (bool shuffle : {false, true}) {
        Shuffled rows;
        rows.shuffle = shuffle;
        ASSERT_EQ(kesta_job_rows(job, NextShuffled, &rows), KESTA_OK);
        ASSERT_EQ(kesta_job_output(job, KESTA_TO_FILE, Path("s.txt").c_str()), KESTA_OK);
        ASSERT_EQ(kesta_run(job), KESTA_OK) << kesta_errmsg(job);
        // The bool serves as the index: 0 holds the plain order, 1 the shuffled one.
        reports[shuffle] = ReadFile(dir / "s.txt");
    }
    EXPECT_NE(reports[0].find("T   327.50"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("\r\nN3    |   3|    3.10"), std::string::npos) << reports[0];
    EXPECT_EQ(reports[1], reports[0]);

    Shuffled dropped;
    dropped.shuffle = true;
    // For row 6 the remainders are 0, 1, 2, so the amount is the last value set before row 7 omits
    // it. Were 6.10 carried over, row 7 would be filled and the run would pass; it has to stop at
    // row 7 instead.
    dropped.dropAt = 7;  // the row before it has 金额 last
    ASSERT_EQ(kesta_job_rows(job, NextShuffled, &dropped), KESTA_OK);
    ASSERT_EQ(kesta_job_output(job, KESTA_TO_FILE, Path("d.txt").c_str()), KESTA_OK);
    EXPECT_EQ(kesta_run(job), KESTA_DATA);
    EXPECT_NE(
        std::string(kesta_errmsg(job)).find("rows:7: section [明细] needs a value for \"金额\""),
        std::string::npos)
        << kesta_errmsg(job);
}

// The hooks commit the same report, page breaks inside kesta_commit and all.
struct Ledger {
    // Whole tenths keep the sums exact: row i adds i * 10 + 1, so 25 rows make 3275, and the
    // division by 10.0 happens just when the footer is filled.
    int total10 = 0, page10 = 0;  // tenths
    const char* detailSection = "明细";
    const char* amountName = "金额";
    bool amountAsText = false;
    int detailCode = KESTA_OK;  // what the first failing call returned
    const char* namePrefix = "N";
};

// Nothing is bound, because the header's one placeholder is the page number, which the client does
// not supply.
int Header(kesta_job* job, int, void*) {
    kesta_begin(job, "页头");
    return kesta_commit(job) == KESTA_OK;
}
// Called at each page's end. The three pages show 56.00, 156.00 and 115.50 as their own sums, and
// 56.00, 212.00 and 327.50 as the running total.
int Footer(kesta_job* job, int, int, void* context) {
    auto* l = static_cast<Ledger*>(context);
    kesta_begin(job, "页脚");
    kesta_bind_double(job, "本页", l->page10 / 10.0);
    kesta_bind_double(job, "合计", l->total10 / 10.0);
    // Cleared after the page's sum has been bound and before the next page's rows are added;
    // total10 is left to run on.
    l->page10 = 0;
    return kesta_commit(job) == KESTA_OK;
}
// One call commits all the rows, and a commit may call Footer and Header from within for a page
// break. Each step runs only if the one before it succeeded, so r keeps the first failure, which
// ends the loop with a return of 0.
int Detail(kesta_job* job, void* context) {
    auto* l = static_cast<Ledger*>(context);
    for (int i = 1; i <= kRows; ++i) {
        std::string name = l->namePrefix + std::to_string(i);
        int r = kesta_begin(job, l->detailSection);
        if (r == KESTA_OK) r = kesta_bind_text(job, "品名", name.c_str());
        if (r == KESTA_OK) r = kesta_bind_long(job, "数量", i);
        if (r == KESTA_OK)
            r = l->amountAsText ? kesta_bind_text(job, l->amountName, "x")
                                : kesta_bind_double(job, l->amountName, i + 0.10);
        if (r == KESTA_OK) r = kesta_commit(job);
        // The commit of row 11 breaks the page, and the footer must still show rows 1 to 10,
        // 56.00. Added before the commit, row 11 would make it 67.10.
        l->total10 += i * 10 + 1;  // after the commit, whose page break shows the page before
        l->page10 += i * 10 + 1;
        if (r != KESTA_OK) {
            l->detailCode = r;
            return 0;
        }
    }
    return 1;
}

TEST_F(CApiTest, HooksCommitTheSameReport) {
    Rows rows;
    ASSERT_EQ(RunRows(rows, "rows.txt"), KESTA_OK) << kesta_errmsg(job);
    kesta_job* hooks = kesta_job_new();
    Ledger ledger;
    ASSERT_EQ(kesta_job_format_file(hooks, Path("r.fmt").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_job_hooks(hooks, Header, Detail, Footer, &ledger), KESTA_OK);
    ASSERT_EQ(kesta_job_output(hooks, KESTA_TO_FILE, Path("hooks.txt").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_run(hooks), KESTA_OK) << kesta_errmsg(hooks);
    EXPECT_EQ(kesta_pages(hooks), 3);
    kesta_job_free(hooks);
    EXPECT_EQ(ReadFile(dir / "hooks.txt"), ReadFile(dir / "rows.txt"));
}

// A UTF-8 format file with LF ends runs the hooks as its GBK twin: the text
// converted at the boundary reaches the engine as GBK, even where its GBK
// bytes (茫 is C3 A1) are well-formed UTF-8 as well.
TEST_F(CApiTest, HooksOnAUtf8FormatFileWithLfEndsGiveItsTwinsBytes) {
    std::string lf;
    for (char c : Utf8(Format()))
        if (c != '\r') lf.push_back(c);
    // "[OPTION]\n" is nine bytes long, so the new line becomes the first of that section. The
    // carriage returns must be gone by now, or the search text would not be found.
    lf.insert(lf.find("[OPTION]\n") + 9, "ENCODING=UTF-8\n");
    WriteFile(dir / "u.fmt", lf);
    std::string outputs[2];
    int i = 0;
    for (const char* format : {"r.fmt", "u.fmt"}) {
        SCOPED_TRACE(format);
        kesta_job* hooks = kesta_job_new();
        Ledger ledger;
        ledger.namePrefix = "茫";
        ASSERT_EQ(kesta_job_format_file(hooks, Path(format).c_str()), KESTA_OK);
        ASSERT_EQ(kesta_job_hooks(hooks, Header, Detail, Footer, &ledger), KESTA_OK);
        ASSERT_EQ(kesta_job_output(hooks, KESTA_TO_FILE, Path("out.txt").c_str()), KESTA_OK);
        EXPECT_EQ(kesta_run(hooks), KESTA_OK) << kesta_errmsg(hooks);
        kesta_job_free(hooks);
        outputs[i++] = ReadFile(dir / "out.txt");
    }
    // The column is padded by GBK bytes: two for 茫 and two for "25" leave two spaces to reach six.
    // Counted as three UTF-8 bytes the character would leave one.
    EXPECT_NE(outputs[0].find(Gbk("茫25  |  25")), std::string::npos) << Utf8(outputs[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
}

// What ends a C++ client's process is a code here, with the section and
// placeholder; the commit outputs nothing and no file is put in place.
TEST_F(CApiTest, ACommitThatCannotBeFilledIsACodeNotTheEnd) {
    struct Case {
        const char* name;
        const char* section;
        const char* amount;
        bool asText;
        int code;
        const char* errSection;
        const char* errPlaceholder;
        const char* message;
    };
    // Each case changes one thing Ledger passes to Detail. In the second the client binds 金, yet
    // the error names 金额, the placeholder that was left without a value.
    const Case cases[] = {
        {"no such section", "明", "金额", false, KESTA_SECTION, "明", "", "no section [明]"},
        {"a placeholder unbound", "明细", "金", false, KESTA_PLACEHOLDER, "明细", "金额",
         "section [明细] needs a value for \"金额\""},
        {"a text for %8.2f", "明细", "金额", true, KESTA_PLACEHOLDER, "明细", "金额",
         "the format %8.2f of \"金额\" in [明细] cannot show a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kesta_job* hooks = kesta_job_new();
        Ledger ledger;
        ledger.detailSection = c.section;
        ledger.amountName = c.amount;
        ledger.amountAsText = c.asText;
        ASSERT_EQ(kesta_job_format_file(hooks, Path("r.fmt").c_str()), KESTA_OK);
        ASSERT_EQ(kesta_job_hooks(hooks, Header, Detail, Footer, &ledger), KESTA_OK);
        ASSERT_EQ(kesta_job_output(hooks, KESTA_TO_FILE, Path("out.txt").c_str()), KESTA_OK);
        EXPECT_EQ(kesta_run(hooks), c.code);
        // The code seen by the failing call inside the hook and the code of the whole run must
        // agree.
        EXPECT_EQ(ledger.detailCode, c.code);
        EXPECT_EQ(kesta_errcode(hooks), c.code);
        EXPECT_STREQ(kesta_errsection(hooks), c.errSection);
        EXPECT_STREQ(kesta_errplaceholder(hooks), c.errPlaceholder);
        EXPECT_EQ(kesta_errfile(hooks), Path("r.fmt"));
        EXPECT_NE(std::string(kesta_errmsg(hooks)).find(c.message), std::string::npos)
            << kesta_errmsg(hooks);
        kesta_job_free(hooks);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    }
    // An output that is the format file would replace it.
    kesta_job* hooks = kesta_job_new();
    Ledger ledger;
    ASSERT_EQ(kesta_job_format_file(hooks, Path("r.fmt").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_job_hooks(hooks, Header, Detail, Footer, &ledger), KESTA_OK);
    ASSERT_EQ(kesta_job_output(hooks, KESTA_TO_FILE, Path("r.fmt").c_str()), KESTA_OK);
    EXPECT_EQ(kesta_run(hooks), KESTA_OUTPUT_IS_INPUT) << kesta_errmsg(hooks);
    kesta_job_free(hooks);
    // The refusal has to come before anything is written: the format file is still there, byte for
    // byte.
    EXPECT_EQ(ReadFile(dir / "r.fmt"), Format());
    // Outside a running job's hook a binding is refused.
    EXPECT_EQ(kesta_bind_int(job, "数量", 1), KESTA_MISUSE);
    EXPECT_EQ(kesta_commit(job), KESTA_MISUSE);
}

// A broken data-driven job: the code, the file and the line.
TEST_F(CApiTest, ABrokenJobFailsWithItsCodeAndPlace) {
    const std::string noAmount = "品名,数量\nA,1\n";
    WriteFile(dir / "bad.fmt", "[OPTION]\r\nENCODING=UTF-8\r\n[D]\r\nLINES=1\r\n\xff\r\n");
    struct Case {
        const char* name;
        std::string format, data, kind;
        int output;
        std::string target;
        int code;
        std::string file;
        int line;
    };
    const Case cases[] = {
        {"a CSV row without a value", "r.fmt", noAmount, "csv", KESTA_TO_FILE, "o.txt", KESTA_DATA,
         "", 2},
        {"a format file that is not UTF-8", "bad.fmt", "{}", "json", KESTA_TO_FILE, "o.txt",
         KESTA_FORMAT_FILE, "bad.fmt", 5},
        {"a JSON report that is not JSON", "r.fmt", "{\n\"footer\": [}", "json", KESTA_TO_FILE,
         "o.txt", KESTA_DATA, "", 2},
        {"no format file", "none.fmt", "{}", "json", KESTA_TO_FILE, "o.txt", KESTA_FORMAT_FILE,
         "none.fmt", 0},
        {"a PDF in a missing folder", "r.fmt", kFrame, "json", KESTA_TO_PDF, "no/r.pdf",
         KESTA_OUTPUT, "", 0},
        {"an output that is the format file", "r.fmt", kFrame, "json", KESTA_TO_FILE, "r.fmt",
         KESTA_OUTPUT_IS_INPUT, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kesta_job* j = kesta_job_new();
        ASSERT_EQ(kesta_job_format_file(j, Path(c.format).c_str()), KESTA_OK);
        ASSERT_EQ(kesta_job_data_buffer(j, c.kind.c_str(), c.data.data(), c.data.size()), KESTA_OK);
        ASSERT_EQ(kesta_job_output(j, c.output, Path(c.target).c_str()), KESTA_OK);
        EXPECT_EQ(kesta_run(j), c.code) << kesta_errmsg(j);
        EXPECT_EQ(kesta_errcode(j), c.code);
        EXPECT_NE(std::string(kesta_errmsg(j)), "");
        if (!c.file.empty()) {
            EXPECT_EQ(kesta_errfile(j), Path(c.file));
        }
        EXPECT_EQ(kesta_errline(j), c.line) << kesta_errmsg(j);
        kesta_job_free(j);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "o.txt"));
    EXPECT_EQ(kesta_job_output(job, 99, "x"), KESTA_ARGUMENT);
    EXPECT_EQ(kesta_job_data_buffer(job, "xml", "", 0), KESTA_ARGUMENT);
    EXPECT_EQ(kesta_run(nullptr), KESTA_ARGUMENT);
}

void Record(int kind, int page, int pages, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(
        std::to_string(kind) + ":" + std::to_string(page) + "/" + std::to_string(pages));
}

TEST_F(CApiTest, ProgressTellsEachPageAndTheEnd) {
    std::vector<std::string> seen;
    ASSERT_EQ(kesta_job_progress(job, Record, &seen), KESTA_OK);
    Rows rows;
    ASSERT_EQ(RunRows(rows, "out.txt"), KESTA_OK) << kesta_errmsg(job);
    // The three page events carry a total of 0, as the number of pages is not yet known; the
    // closing event, of kind 2, has it.
    EXPECT_EQ(seen, (std::vector<std::string>{"0:1/0", "0:2/0", "0:3/0", "2:3/3"}));
}

// A run without end stops when another thread cancels it, and its file is
// not put in place; the job runs again afterwards.
TEST_F(CApiTest, ACancelFromAnotherThreadStopsTheRun) {
    std::atomic<int> seen{0};
    Rows endless;
    endless.count = -1;
    endless.seen = &seen;
    // The thread waits until 1000 rows have been handed over, so the cancel meets a run that is
    // well under way, and calls kesta_cancel while this thread is inside kesta_run.
    std::thread canceller([&] {
        while (seen.load() < 1000) std::this_thread::yield();
        kesta_cancel(job);
    });
    // EXPECT, so that the join below is reached on failure too: leaving the test with a joinable
    // thread would end the process through std::terminate.
    EXPECT_EQ(RunRows(endless, "out.txt"), KESTA_CANCELLED);
    canceller.join();
    EXPECT_STREQ(kesta_code_name(kesta_errcode(job)), "KESTA_CANCELLED");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));

    Rows rows;
    EXPECT_EQ(RunRows(rows, "out.txt"), KESTA_OK) << kesta_errmsg(job);
}

TEST(CApiMoneyWords, ExactForDecimalTextInEitherEncoding) {
    char words[200];
    ASSERT_EQ(kesta_money_words("1305.00", words, sizeof words), KESTA_OK);
    EXPECT_STREQ(words, "壹仟叁佰零伍圆整");
    ASSERT_EQ(kesta_money_words("9999999999999.99", words, sizeof words), KESTA_OK);
    // The last three characters take three UTF-8 bytes each, hence 9. They show that the final
    // hundredth of a fifteen-digit amount is not lost to rounding.
    EXPECT_EQ(std::string(words).substr(std::string(words).size() - 9), "玖分整");
    ASSERT_EQ(kesta_money_words_gbk("1305.00", words, sizeof words), KESTA_OK);
    EXPECT_EQ(std::string(words), Gbk("壹仟叁佰零伍圆整"));
    EXPECT_EQ(kesta_money_words("1e3", words, sizeof words), KESTA_ARGUMENT);
    EXPECT_NE(std::string(kesta_last_errmsg()).find("\"1e3\" is no decimal amount"),
              std::string::npos)
        << kesta_last_errmsg();
    // Four bytes cannot hold the words, and the call is refused rather than the text cut short.
    EXPECT_EQ(kesta_money_words("1305.00", words, 4), KESTA_ARGUMENT);
}

// The rules' own examples for bills, and their dates; what is refused says
// which value and why.
TEST(CApiMoneyWords, ChequeWordsAndDatesAsBillsWriteThem) {
    struct Case {
        const char* call;  // "cheque", "plain", "date", "format"
        const char* value;
        const char* expected;  // empty: refused, with the reason
        const char* reason = "";
    };
    // The styles differ at a missing tenth: 16409.02 as "cheque" has 零 before the hundredths and
    // no 整 at the end, 100.05 as "plain" the reverse. In dates, month 1 and 10 and day 20 get a
    // leading 零, month 12 and days 15 and 25 do not. 2026-02-30 has the right shape but is no day
    // of the calendar.
    const Case cases[] = {
        {"cheque", "1409.50", "壹仟肆佰零玖圆伍角"},
        {"cheque", "6007.14", "陆仟零柒圆壹角肆分"},
        {"cheque", "16409.02", "壹万陆仟肆佰零玖圆零贰分"},
        {"cheque", "107000.53", "壹拾万柒仟圆零伍角叁分"},
        {"plain", "100.05", "壹佰圆伍分整"},
        {"cheque", "1,409", "", "is no decimal amount"},
        {"date", "2026-12-25", "贰零贰陆年壹拾贰月贰拾伍日"},
        {"date", "2026-01-15", "贰零贰陆年零壹月壹拾伍日"},
        {"date", "2026-10-20", "贰零贰陆年零壹拾月零贰拾日"},
        {"date", "2026-02-30", "", "is no date YYYY-MM-DD"},
        {"format", "2026-01-05", "2026年1月5日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.value);
        // Filled with "x" beforehand, so that the empty string expected after a refusal shows the
        // call itself cleared the buffer.
        char out[200] = "x";
        const std::string call = c.call;
        // "date" and "format" choose their own functions; any other call name is passed on as the
        // style of the money words.
        int code = call == "date" ? kesta_date_capitals(c.value, out, sizeof out)
                   : call == "format"
                       ? kesta_format_date(c.value, "%Y年%-m月%-d日", out, sizeof out)
                       : kesta_money_words_style(c.value, c.call, out, sizeof out);
        if (*c.expected) {
            EXPECT_EQ(code, KESTA_OK) << kesta_last_errmsg();
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(code, KESTA_ARGUMENT);
            EXPECT_STREQ(out, "");
            EXPECT_NE(std::string(kesta_last_errmsg()).find(c.reason), std::string::npos)
                << kesta_last_errmsg();
        }
    }
    char out[64];
    EXPECT_EQ(kesta_money_words_style("1.00", "bank", out, sizeof out), KESTA_ARGUMENT);
    EXPECT_NE(std::string(kesta_last_errmsg()).find("style"), std::string::npos);
    EXPECT_EQ(kesta_format_date("2026-01-05", "%H:%M", out, sizeof out), KESTA_ARGUMENT);
    EXPECT_NE(std::string(kesta_last_errmsg()).find("\"%H:%M\" asks for a conversion"),
              std::string::npos)
        << kesta_last_errmsg();
    EXPECT_EQ(kesta_date_capitals("2026-12-25", out, 8), KESTA_ARGUMENT);
}

// ---- job options by name ----

// Each option's good values are taken and its bad ones refused at once with
// what it takes, the job unchanged; then a PDF comes out A4 across.
TEST_F(CApiTest, JobOptionsAreCheckedWhenSetAndShapeThePdf) {
    struct Case {
        const char *name, *value;
        int code;
        const char* said;  // in the message of a refusal
    };
    // The accepted values stay on the job for the PDF below, except the paper, which is set again
    // there. 2100x2970 is A4 in tenths of a millimetre.
    const Case cases[] = {
        {"paper", "A7", KESTA_ARGUMENT, "paper \"A7\" is not a page setup: A3, A4"},
        {"paper", "2100x", KESTA_ARGUMENT, "is not a page setup"},
        {"paper", "2100x2970", KESTA_OK, ""},
        {"orientation", "sideways", KESTA_ARGUMENT, "orientation \"sideways\""},
        {"landscape", "yes", KESTA_ARGUMENT, "landscape is true or false"},
        {"margins", "10mm", KESTA_ARGUMENT, "margins \"10mm\""},
        {"margins", "1,2,3,4,5", KESTA_ARGUMENT, "margins"},
        {"fit", "stretch", KESTA_ARGUMENT, "fit \"stretch\""},
        {"sort", "yes", KESTA_ARGUMENT, "sort is true or false"},
        {"sort", "0", KESTA_OK, ""},
        {"empty_numbers", "none", KESTA_ARGUMENT, "empty_numbers is error, zero or blank"},
        {"empty_numbers", "blank", KESTA_OK, ""},
        {"print_background", "true", KESTA_OK, ""},
        {"background", "", KESTA_ARGUMENT, "background is the path"},
        {"copies", "2", KESTA_ARGUMENT, "no job option \"copies\" (the options: paper,"},
        {"paper", "\xff", KESTA_ARGUMENT, "paper is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(kesta_job_option(job, c.name, c.value), c.code);
        if (c.code != KESTA_OK) {
            EXPECT_NE(std::string(kesta_errmsg(job)).find(c.said), std::string::npos)
                << kesta_errmsg(job);
        }
    }
    EXPECT_EQ(kesta_job_option(job, nullptr, "A4"), KESTA_ARGUMENT);
    EXPECT_EQ(kesta_job_option(job, "paper", nullptr), KESTA_ARGUMENT);
    EXPECT_EQ(kesta_job_option(nullptr, "paper", "A4"), KESTA_ARGUMENT);

    // print_background without a form draws as before; blank empty
    // numbers leave these rows as they are.
    ASSERT_EQ(kesta_job_option(job, "paper", "a4"), KESTA_OK);
    ASSERT_EQ(kesta_job_option(job, "landscape", "true"), KESTA_OK);
    ASSERT_EQ(kesta_job_option(job, "fit", "page"), KESTA_OK);
    ASSERT_EQ(kesta_job_option(job, "margins", "100"), KESTA_OK);
    Rows rows;
    ASSERT_EQ(kesta_job_data_buffer(job, "json", kFrame, std::strlen(kFrame)), KESTA_OK);
    ASSERT_EQ(kesta_job_rows(job, NextRow, &rows), KESTA_OK);
    ASSERT_EQ(kesta_job_output(job, KESTA_TO_PDF, Path("a4.pdf").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_run(job), KESTA_OK) << kesta_errmsg(job);
    const PdfInfo info = ReadPdfInfo(Path("a4.pdf"));
    ASSERT_TRUE(info.read);
    EXPECT_EQ(info.pages, 3);
    // Landscape exchanges the sides of A4: 297 mm across is about 842 points and 210 mm down about
    // 595. One point of tolerance allows for rounding.
    EXPECT_NEAR(info.widthPt, 297 * kPointsPerMm, 1);
    EXPECT_NEAR(info.heightPt, 210 * kPointsPerMm, 1);

    // A form that cannot be read fails the run, saying which; a job of
    // hooks takes the options too.
    ASSERT_EQ(kesta_job_option(job, "background", Path("none.png").c_str()), KESTA_OK);
    // The job still holds the address of rows, so resetting the object in place is enough for a
    // second run; its count had reached 25.
    rows = Rows{};
    EXPECT_NE(kesta_run(job), KESTA_OK);
    EXPECT_NE(std::string(kesta_errmsg(job)).find("cannot open the background " + Path("none.png")),
              std::string::npos)
        << kesta_errmsg(job);

    kesta_job* hooks = kesta_job_new();
    ASSERT_EQ(kesta_job_format_file(hooks, Path("r.fmt").c_str()), KESTA_OK);
    // Hooks that are all null are accepted, and the run still gives a PDF whose page size can be
    // read, here A5, 148 mm wide.
    ASSERT_EQ(kesta_job_hooks(hooks, nullptr, nullptr, nullptr, nullptr), KESTA_OK);
    ASSERT_EQ(kesta_job_option(hooks, "paper", "A5"), KESTA_OK);
    ASSERT_EQ(kesta_job_output(hooks, KESTA_TO_PDF, Path("a5.pdf").c_str()), KESTA_OK);
    ASSERT_EQ(kesta_run(hooks), KESTA_OK) << kesta_errmsg(hooks);
    EXPECT_NEAR(ReadPdfInfo(Path("a5.pdf")).widthPt, 148 * kPointsPerMm, 1);
    ASSERT_EQ(kesta_job_option(hooks, "background", Path("none.png").c_str()), KESTA_OK);
    EXPECT_NE(kesta_run(hooks), KESTA_OK);
    EXPECT_NE(std::string(kesta_errmsg(hooks)).find("none.png"), std::string::npos)
        << kesta_errmsg(hooks);
    kesta_job_free(hooks);
}

// ---- end of job options ----

}  // namespace
}  // namespace kesta::test
