// SPDX-License-Identifier: Apache-2.0
// Body rows from a real PostgreSQL server, the fixture's on loopback: types
// as their exact text, NULLs, a long query in flat memory, and the failures
// a user meets (a syntax error, a refused password, a server that stops in
// the middle of a report), with no password in any message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "runner/sql_source.h"

namespace kesta::test {
namespace {

using runner::DatabaseQuery;
using runner::ErrorCode;

// Runs the ledger report with its body rows read from a live PostgreSQL server and compares the
// text file, or the error, with what the query should give. Connection data comes from two files
// in the server's state directory; the tests combine it with a query into a job, run it, and look
// for expected lines in the normalised output. The failure tests also search the messages for the
// password, which must not appear. The last test starts a server of its own, because it stops it
// during the run.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The fixture's server: its connection string without and with the password.
struct Server {
    std::string conninfo, password;
    std::string WithPassword() const { return conninfo + " password=" + password; }
};
Server ServerIn(const std::string& state) {
    // The files are trimmed because a trailing newline would otherwise become part of the
    // connection string and of the password searched for in messages.
    return {Trim(ReadFile(state + "/conninfo")), Trim(ReadFile(state + "/password"))};
}

DatabaseQuery Postgresql(const std::string& conninfo, const std::string& query,
                         std::vector<std::string> params = {}) {
    return {DatabaseQuery::Kind::Postgresql, conninfo, query, std::move(params)};
}

class PostgresqlSourceTest : public ::testing::Test {
public:
    // Each test has its own directory, so it may overwrite frame.json without touching another
    // test's report.
    void SetUp() override { WriteLedgerFormat(dir); }
    Server server = ServerIn(KESTA_TEST_PG_DIR);
    TempDir dir;
};

// numeric is its decimal text: past 2^53 a double would change its digits.
TEST_F(PostgresqlSourceTest, ValuesAreTheirExactTextAndNullIsEmpty) {
    runner::JobResult r = runner::RunJob(LedgerJob(
        dir, Postgresql(
                 server.WithPassword(),
                 "select * from (values "
                 "('张三'::text, 9007199254740993::int8, 0.10::numeric, "
                 "12345678901234567890.123456789::numeric::text),"
                 "(date '2026-12-31'::text, 2::int4, 0.20, timestamp '2026-12-31 23:59:58'::text),"
                 "(null, 0, 0, null),"
                 "($1, 1::int2, 1.5::float8 + 0.25, date '2026-01-02'::text)) "
                 "as v(\"Name\", \"Qty\", \"Price\", \"Note\")",
                 {"O'Brien $2"})));
    ASSERT_TRUE(r.ok()) << r.error.message;
    const std::string out = OutputOf(dir);
    // 9007199254740993 is 2^53 + 1; as a double it would print as 9007199254740992.
    EXPECT_NE(out.find(Row("张三", "9007199254740993|0.10|12345678901234567890.123456789")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(Row("2026-12-31", "2|0.20|2026-12-31 23:59:58")), std::string::npos) << out;
    // The leading line feed ties the match to the start of a line: a null name must give 12 blanks
    // there, and the null note nothing after the last bar.
    EXPECT_NE(out.find("\n" + Row("", "0|0.00|")), std::string::npos)
        << out;  // as an empty CSV cell
    // The bound value holds a quote and a "$2", and both must arrive as plain text rather than be
    // read as SQL.
    EXPECT_NE(out.find(Row("O'Brien $2", "1|1.75|2026-01-02")), std::string::npos) << out;
    // The prices add up to 0.10 + 0.20 + 0 + 1.75 = 2.05.
    EXPECT_NE(out.find("T 2.05"), std::string::npos) << out;
}

// A footer's values from the server's one row, numeric as its exact text;
// no row is refused with its place.
TEST_F(PostgresqlSourceTest, AQueryGivesTheOneRowOfASectionsValues) {
    // Writes a new frame.json whose footer takes its values from the given query, then runs a
    // one-row body. The query is placed inside a JSON string, so callers must pass its double
    // quotes with a backslash before them.
    auto run = [&](const std::string& from) {
        WriteFile(dir / "frame.json",
                  R"({"footer": {"section": "F", "values_from": {"postgresql": ")" +
                      server.WithPassword() + R"(", "query": ")" + from +
                      R"(", "params": ["2026-12"]}}})");
        return runner::RunJob(LedgerJob(
            dir,
            Postgresql(server.WithPassword(),
                       "select 'a' as \"Name\", 1 as \"Qty\", 2 as \"Price\", '' as \"Note\"")));
    };
    runner::JobResult r =
        run("select 1234567890123.45::numeric as \\\"Page\\\", 7 as \\\"Total\\\" where $1 <> ''");
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_NE(OutputOf(dir).find("P 1234567890123.45\nT 7.00"), std::string::npos) << OutputOf(dir);
    // The parameter is "2026-12", so this condition is false and the query gives no row, while the
    // first query's condition held and gave one.
    r = run("select 1 as \\\"Page\\\" where $1 = 'x'");
    EXPECT_EQ(r.error.code, ErrorCode::Data);
    EXPECT_NE(r.error.message.find("frame.json: footer: values_from: the query gave no row"),
              std::string::npos)
        << r.error.message;
    EXPECT_EQ(r.error.message.find(server.password), std::string::npos);
}

// Dates come as ISO text whatever the server's own DateStyle.
TEST_F(PostgresqlSourceTest, DatesAreIsoWhateverTheServersStyle) {
    runner::JobResult r = runner::RunJob(
        LedgerJob(dir, Postgresql(server.WithPassword() + " options='-c DateStyle=German'",
                                  "select date '2026-12-01' as \"Name\", 1 as \"Qty\", 0 as "
                                  "\"Price\", now()::date - now()::date as \"Note\"")));
    ASSERT_TRUE(r.ok()) << r.error.message;
    // 12 characters of name, a bar, 8 of rest and the line feed make 22. German style would have
    // put 01.12.2026 in the first column.
    EXPECT_EQ(OutputOf(dir).substr(0, 22), Row("2026-12-01", "1|0.00|0"));
}

TEST_F(PostgresqlSourceTest, FailuresNameTheServerAndThePlaceButNoPassword) {
    // Takes up to five characters after "port="; a shorter port number brings along the space
    // behind it, which is cut off where the value is used.
    const std::string port = server.conninfo.substr(server.conninfo.find("port=") + 5, 5);
    struct Case {
        std::string conninfo, query;
        std::vector<std::string> said;
    } cases[] = {
        {server.WithPassword(),
         "select 1 as \"Name\",\n 2 as \"Qty\" frm x",
         {"PostgreSQL server 127.0.0.1:", "the query, at 2:13: syntax error at or near \"frm\""}},
        {server.WithPassword(), "select 1 as \"Name\"", {": row 1: ", "needs a value for \"Qty\""}},
        {server.conninfo + " password='wrong-Secret-1'",
         "select 1",
         {"PostgreSQL server 127.0.0.1:" + port.substr(0, port.find(' ')) +
              ", database postgres: cannot connect: ",
          "password authentication failed for user \"kesta\""}},
        {"host=127.0.0.1 port=1 password=wrong-Secret-1 connect_timeout=5",
         "select 1",
         {"PostgreSQL server 127.0.0.1:1", "cannot connect: ", "refused"}},
        {"host=127.0.0.1 password=wrong-Secret-1 junk",
         "select 1",
         {"postgresql host=127.0.0.1 password=*** junk: the connection string cannot be read"}},
    };
    for (const Case& c : cases) {
        runner::JobResult r = runner::RunJob(LedgerJob(dir, Postgresql(c.conninfo, c.query)));
        EXPECT_EQ(r.error.code, ErrorCode::Data) << c.query;
        for (const std::string& s : c.said)
            EXPECT_NE(r.error.message.find(s), std::string::npos) << r.error.message;
        // The wrong passwords above share this word, so finding even a part of one fails the test.
        EXPECT_EQ(r.error.message.find("Secret"), std::string::npos) << r.error.message;
        EXPECT_EQ(r.error.message.find(server.password), std::string::npos) << r.error.message;
    }
}

TEST(PostgresqlMaskPassword, HidesThePasswordOfEveryForm) {
    using runner::MaskPassword;
    EXPECT_EQ(MaskPassword("host=h password=s3 dbname=d"), "host=h password=*** dbname=d");
    // The quoted value contains blanks and an escaped quote; masking must run to the closing
    // quote, or "b'" would remain.
    EXPECT_EQ(MaskPassword("password = 'a \\' b' user=u"), "password = *** user=u");
    // A URL can carry a password both after the user name and as a query parameter, and both are
    // masked. The parameter between them stays.
    EXPECT_EQ(MaskPassword("postgresql://u:s3@h:5/d?sslmode=off&password=s4"),
              "postgresql://u:***@h:5/d?sslmode=off&password=***");
    EXPECT_EQ(MaskPassword("service=books"), "service=books");
    // The keyword must match as a whole; a longer name that merely starts with it keeps its value.
    EXPECT_EQ(MaskPassword("host=h passwordless=1"), "host=h passwordless=1");
}

// A million rows of 40 bytes of text each: the whole result would be
// hundreds of megabytes.
TEST_F(PostgresqlSourceTest, AMillionRowsStreamInFlatMemory) {
    [[maybe_unused]] const long before = PeakRssKb();
    runner::JobResult r = runner::RunJob(LedgerJob(
        dir, Postgresql(server.WithPassword(),
                        "select 'row' || i as \"Name\", i as \"Qty\", 0.5 as \"Price\", "
                        "lpad(i::text, 40, '0') as \"Note\" from generate_series(1, $1::int) i",
                        {"1000000"})));
    // Measured before the output file is read back, since holding that large text in memory would
    // raise the peak by itself.
    [[maybe_unused]] const long after = PeakRssKb();
    ASSERT_TRUE(r.ok()) << r.error.message;
    // A million rows at ten a page.
    EXPECT_EQ(r.pages, 100000);
    const std::string out = ReadFile(dir / "out.txt");
    // Searches just the last 100 bytes, where the final footer stands: 1000000 times 0.5 is
    // 500000.00.
    EXPECT_NE(out.find("T 500000.00", out.size() - 100), std::string::npos);
#if defined(__SANITIZE_ADDRESS__)
    // Placed after the checks of the result, so that those still run under the sanitizer.
    GTEST_SKIP() << "the sanitizer's quarantine holds freed memory: peak memory says nothing here";
#else
    // Both values are in kB, so the limit is 64 MB of growth.
    EXPECT_LT(after - before, 64 * 1024) << "peak memory grew from " << before << " kB";
#endif
}

// A server of the test's own, stopped while the report reads its rows: the
// run fails, it never ends as a short report done.
TEST_F(PostgresqlSourceTest, AServerStoppedInTheMiddleFailsTheRun) {
    const std::string state = (dir / "pg").string();
    const std::string fixture = std::string(KESTA_PG_FIXTURE) + " ";
    const std::string watch = "KESTA_PG_WATCH_PID=" + std::to_string(getpid()) + " ";
    ASSERT_EQ(std::system((watch + fixture + "start " + state).c_str()), 0);
    Server own = ServerIn(state);
    runner::Job job = LedgerJob(dir, Postgresql(own.WithPassword(),
                                                "select 'row' as \"Name\", i as \"Qty\", 1 as "
                                                "\"Price\", '' as \"Note\" from generate_series(1, "
                                                "10000000) i"));
    bool stopped = false;
    job.progress = [&](const runner::Progress& p) {
        // Page 50 comes after about 500 of the 10000000 rows, so most of the result is still to be
        // read. The command blocks inside the callback, and the run goes on only once it has
        // returned. The flag keeps it from running twice.
        if (p.kind == runner::Progress::Kind::PageBegun && p.page == 50 && !stopped) {
            stopped = true;
            EXPECT_EQ(std::system((fixture + "stop " + state).c_str()), 0);
        }
    };
    runner::JobResult r = runner::RunJob(job);
    // Also stops the server if page 50 was never reached. The result is ignored, because it has
    // normally been stopped already.
    std::system((fixture + "stop " + state).c_str());
    // Shows that the failure below follows a stop in the middle and not a run that never got
    // going.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(r.error.code, ErrorCode::Data);
    EXPECT_NE(r.error.message.find("PostgreSQL server 127.0.0.1:"), std::string::npos)
        << r.error.message;
    EXPECT_NE(r.error.message.find(": row "), std::string::npos) << r.error.message;
    EXPECT_EQ(r.error.message.find(own.password), std::string::npos) << r.error.message;
}

}  // namespace
}  // namespace kesta::test
