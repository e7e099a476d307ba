// SPDX-License-Identifier: Apache-2.0
// Body rows from SQLite files the tests make: the same report as the same
// rows from CSV, parameters bound as values, errors with their place, a
// long query in flat memory, and the command's options.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database_fixture.h"

namespace kesta::test {
namespace {

using runner::DatabaseQuery;
using runner::ErrorCode;

// Runs ledger reports whose body rows come from a small SQLite file and checks the printed text,
// the page count or the error. For each test the fixture builds a fresh books.db through Exec;
// Sqlite packs file, query and parameters into a DatabaseQuery, LedgerJob makes a job of it and
// runner::RunJob runs it. The last test goes through the command line instead. Jobs made for one
// folder share one output, so a test reads OutputOf before it starts the next run.
void Exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it. The assertion on rc comes last
    // because a failing ASSERT returns at once, which would skip the free and the close.
    std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

DatabaseQuery Sqlite(const std::string& file, const std::string& query,
                     std::vector<std::string> params = {}) {
    // With the default empty params the query is run with nothing bound, which is itself an error
    // if its SQL holds a placeholder.
    return {DatabaseQuery::Kind::Sqlite, file, query, std::move(params)};
}

class SqliteSourceTest : public ::testing::Test {
public:
    void SetUp() override {
        WriteLedgerFormat(dir);
        // Integers, reals, text in Chinese, NULLs; the month a parameter picks.
        Exec(db,
             "create table t (月份 text, Name text, Qty integer, Price real, Note text);"
             "insert into t values ('2026-12', '张三', 3, 1.25, '现金'),"
             "('2026-12', '李四', 0, 2.5, NULL), ('2026-11', 'other', 1, 1, 'x'),"
             "('2026-12', NULL, 7, 0, '')");
        // Twelve more December rows, N0 at 0.1 up to N11 at 11.1. With the three above, December
        // has 15 rows, enough for a second page; the single November row lets a test tell whether
        // the month filter worked.
        for (int i = 0; i < 12; ++i)
            Exec(db, "insert into t values ('2026-12', 'N" + std::to_string(i) + "', " +
                         std::to_string(i) + ", " + std::to_string(i) + ".1, 'n')");
    }
    TempDir dir;
    // Must stay below dir: members are initialised in order of declaration, and this path is built
    // from dir.
    std::string db = (dir / "books.db").string();
};

// NULL is an empty value as an empty CSV cell is, so both give one report.
TEST_F(SqliteSourceTest, RowsAreTheReportTheSameRowsFromCsvGive) {
    // The December rows only, in the order of insertion. The line that starts with a comma is the
    // row whose Name is NULL; its Note is '' in the table, while the Note of 李四 is NULL, and both
    // are empty cells here.
    std::string csv = "Name,Qty,Price,Note\n张三,3,1.25,现金\n李四,0,2.5,\n,7,0,\n";
    for (int i = 0; i < 12; ++i)
        csv +=
            "N" + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + ".1,n\n";
    WriteFile(dir / "rows.csv", csv);
    runner::Job fromCsv = LedgerJob(dir, {});
    fromCsv.body = (dir / "rows.csv").string();
    runner::JobResult r = runner::RunJob(fromCsv);
    ASSERT_TRUE(r.ok()) << r.error.message;
    const std::string expected = OutputOf(dir);

    // The order by rowid gives the rows in the order they were inserted, as the CSV has them;
    // without it SQLite promises no order and the comparison could fail.
    r = runner::RunJob(LedgerJob(
        dir, Sqlite(db, "select Name, Qty, Price, Note from t where 月份 = ?1 order by rowid",
                    {"2026-12"})));
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(OutputOf(dir), expected);
    // Two equal reports could still both be wrong, so one row and the total are checked on their
    // own.
    EXPECT_NE(expected.find(Row("张三", "3|1.25|现金")), std::string::npos) << expected;
    EXPECT_NE(expected.find("T 70.95"), std::string::npos);  // 3.75, then 0.1 to 11.1
}

// A parameter is a value, whatever it holds: never a piece of the SQL.
TEST_F(SqliteSourceTest, ParametersAreBoundAsValues) {
    // Pasted between quotes in the SQL, this would make the condition true for every row. Bound as
    // a value, it is just a month that no row has.
    const std::string sneaky = "2026-12' or '1'='1";
    runner::JobResult r = runner::RunJob(LedgerJob(
        dir,
        Sqlite(db, "select Name, Qty, Price, ? as Note from t where 月份 = ?", {sneaky, sneaky})));
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(OutputOf(dir).find('|'), std::string::npos);  // no row matched

    // Numbered placeholders go by number, not by position: ?2 stands first in the SQL yet takes
    // the second parameter, so the quotes must come out unchanged as the row's last cell.
    r = runner::RunJob(LedgerJob(
        dir, Sqlite(db, "select Name, Qty, Price, ?2 as Note from t where 月份 = ?1 limit 1",
                    {"2026-12", sneaky})));
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(OutputOf(dir).find("|" + sneaky + "\n"), std::string::npos) << OutputOf(dir);
}

TEST_F(SqliteSourceTest, ErrorsNameTheFileThePlaceAndTheReason) {
    // SQLite opens such a file without complaint and reads its header only when it needs the
    // content, so the error is reported for the query, not for the opening.
    WriteFile(dir / "not.db", std::string(4096, 'x'));
    const std::string cols = "select Name, Qty, Price, Note ";
    struct Case {
        std::string file, query;
        std::vector<std::string> params;
        std::vector<std::string> said;
    } cases[] = {
        {db,
         "select Name, Qty,\n  Price Note form t",
         {},
         {"books.db: the query, at 2:14: ", "syntax error"}},
        {db,
         "select Name, Qty, Price from t",
         {},
         {"books.db: row 1: ", "needs a value for \"Note\""}},
        {db, cols + "from t where 月份 = ?", {}, {"the query takes 1 parameter, 0 given"}},
        {db, cols + "from t; delete from t", {}, {"the query, at 1:38: a second statement"}},
        {db, cols + "from nope", {}, {"books.db: the query", "no such table: nope"}},
        {db, "  ", {}, {"books.db: the query is empty"}},
        {(dir / "missing.db").string(),
         cols,
         {},
         {"missing.db: cannot open the database", "No such file or directory"}},
        {(dir / "not.db").string(), cols + "from t", {}, {"not.db: the query", "not a database"}},
    };
    for (const Case& c : cases) {
        runner::JobResult r = runner::RunJob(LedgerJob(dir, Sqlite(c.file, c.query, c.params)));
        EXPECT_EQ(r.error.code, ErrorCode::Data) << c.query;
        for (const std::string& s : c.said)
            EXPECT_NE(r.error.message.find(s), std::string::npos) << r.error.message;
    }
    // The query reads the books, never writes them: the file is opened read-only.
    runner::JobResult r = runner::RunJob(
        LedgerJob(dir, Sqlite(db, "delete from t returning Name, Qty, Price, Note")));
    EXPECT_EQ(r.error.code, ErrorCode::Data);
    EXPECT_NE(r.error.message.find("readonly"), std::string::npos) << r.error.message;
    // Nor is the database the output.
    runner::Job job = LedgerJob(dir, Sqlite(db, cols + "from t"));
    job.target = db;
    EXPECT_EQ(runner::RunJob(job).error.code, ErrorCode::OutputIsInput);
}

// The report's own body: the file beside the report, the query and its parameters.
TEST_F(SqliteSourceTest, AJsonReportNamesItsDatabaseBody) {
    WriteFile(dir / "report.json", R"({"body": {"sqlite": "books.db",
        "query": "select Name, Qty, Price, Note from t where 月份 = ?", "params": ["2026-11"],
        "section": "D"},
        "footer": {"section": "F", "values": {"Page": {"page_sum": "Price"}, "Total": {"sum": "Price"}}}})");
    runner::Job job = LedgerJob(dir, {});
    job.data = (dir / "report.json").string();
    // Cleared so that the section named in the JSON body is the one used.
    job.section.clear();
    runner::JobResult r = runner::RunJob(job);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(OutputOf(dir).find(Row("other", "1|1.00|x")), std::string::npos) << OutputOf(dir);

    WriteFile(dir / "report.json", R"({"body": {"sqlite": "books.db", "params": [1]}})");
    r = runner::RunJob(job);
    EXPECT_EQ(r.error.code, ErrorCode::Data);
    EXPECT_NE(r.error.message.find("report.json: body: a database body needs \"query\""),
              std::string::npos)
        << r.error.message;
}

// A footer's values from the one row of a query ("values_from"), beside
// the literal values, which win; no row or two rows are refused.
TEST_F(SqliteSourceTest, AQueryGivesTheOneRowOfASectionsValues) {
    // The values text is spliced in before "values_from", so it must end with a comma. One
    // parameter is always passed, so each query needs exactly one placeholder, even where it has
    // no use for the month. The body is the one November row, priced 1, so its sums can't be
    // mistaken for December's.
    auto run = [&](const std::string& from, const std::string& values = "") {
        WriteFile(dir / "frame.json", R"({"footer": {"section": "F", )" + values +
                                          R"("values_from": {"sqlite": "books.db", "query": ")" +
                                          from + R"(", "params": ["2026-12"]}}})");
        return runner::RunJob(LedgerJob(dir, Sqlite(db,
                                                    "select Name, Qty, Price, Note from t "
                                                    "where 月份 = '2026-11'")));
    };
    // December's prices add up to 70.95 over 15 rows. The column Other, which the footer doesn't
    // use, does no harm.
    runner::JobResult r =
        run("select sum(Price) as Page, count(*) as Total, 1 as Other from t where 月份 = ?");
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(OutputOf(dir).find("P 70.95\nT 15.00"), std::string::npos) << OutputOf(dir);
    // Page comes from the query as 5, but the literal Total replaces the query's 6 with the body's
    // sum, 1.00.
    r = run("select 5 as Page, 6 as Total where ? is not null",
            R"("values": {"Total": {"sum": "Price"}}, )");
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(OutputOf(dir).find("P 5.00\nT 1.00"), std::string::npos) << OutputOf(dir);

    // The first query matches all 15 December rows; the second compares '2026-12' with 'x' and
    // matches none.
    for (auto [query, said] :
         {std::pair{"select Price as Page, 1 as Total from t where 月份 = ?",
                    "gave more than one row"},
          std::pair{"select 1 as Page, 2 as Total where ? = 'x'", "gave no row"}}) {
        r = run(query);
        EXPECT_EQ(r.error.code, ErrorCode::Data) << query;
        EXPECT_NE(
            r.error.message.find("frame.json: footer: values_from: the query " + std::string(said) +
                                 ": it is to give the one row of the section's values"),
            std::string::npos)
            << r.error.message;
    }
    r = run("select 1 as Page from nope where ? = 1");
    EXPECT_NE(r.error.message.find("no such table: nope"), std::string::npos) << r.error.message;
}

// A million rows, each with 40 bytes of text: held at once they would be
// hundreds of megabytes.
TEST_F(SqliteSourceTest, AMillionRowsStreamInFlatMemory) {
    // A peak never falls, so the difference shows the run's highest use even if the memory was
    // released before the second reading.
    [[maybe_unused]] const long before = PeakRssKb();
    runner::JobResult r = runner::RunJob(LedgerJob(
        dir, Sqlite(db,
                    "with recursive n(i) as (select 1 union all select i + 1 from n "
                    "where i < 1000000) select 'row' || i as Name, i as Qty, 0.5 as Price, "
                    "printf('%040d', i) as Note from n")));
    [[maybe_unused]] const long after = PeakRssKb();
    ASSERT_TRUE(r.ok()) << r.error.message;
    // Ten rows to a page. This is checked before the skip below, so a sanitizer build still proves
    // that the rows arrived.
    EXPECT_EQ(r.pages, 100000);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine holds freed memory: peak memory says nothing here";
#else
    EXPECT_LT(after - before, 64 * 1024) << "peak memory grew from " << before << " kB";
#endif
}

#ifdef KESTA_TOOL_PATH
// The command's options, and the ledger example from its SQLite book.
TEST_F(SqliteSourceTest, TheCommandRunsAQueryWithItsParameters) {
    // Gives the shell's status, 0 only on success. Each call overwrites err.txt, so it holds the
    // messages of the latest run alone.
    auto run = [&](const std::string& args) {
        return std::system(
            (std::string(KESTA_TOOL_PATH) + " run -q " + args + " 2>" + (dir / "err.txt").string())
                .c_str());
    };
    std::string fmt = (dir / "r.fmt").string();
    ASSERT_EQ(run(fmt + " --sqlite " + db +
                  " --query 'select Name, Qty, Price, Note from t where 月份 = ?' --param 2026-11"
                  " --section D -o " +
                  (dir / "out.txt").string()),
              0)
        << ReadFile(dir / "err.txt");
    // The expected row is 22 bytes long; a change to the text of the row must change this number
    // too.
    EXPECT_EQ(OutputOf(dir).substr(0, 22), Row("other", "1|1.00|x"));
    EXPECT_NE(run(fmt + " --sqlite " + db + " -o " + (dir / "out.txt").string()), 0);
    EXPECT_NE(ReadFile(dir / "err.txt").find("--sqlite and --postgresql need --query SQL"),
              std::string::npos);

    // Both example reports are read from the source tree but written to the test's folder, then
    // compared byte for byte.
    const std::string ledger = std::string(KESTA_SOURCE_DIR_PATH) + "/examples/ledger/";
    ASSERT_EQ(run(ledger + "ledger.fmt " + ledger + "ledger.json -o " + (dir / "csv.txt").string()),
              0);
    ASSERT_EQ(
        run(ledger + "ledger.fmt " + ledger + "ledger-sqlite.json -o " + (dir / "db.txt").string()),
        0)
        << ReadFile(dir / "err.txt");
    EXPECT_EQ(ReadFile(dir / "db.txt"), ReadFile(dir / "csv.txt"));
}
#endif

}  // namespace
}  // namespace kesta::test
