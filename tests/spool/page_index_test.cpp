// SPDX-License-Identifier: Apache-2.0
// Going to a page through the index of page starts against the scan from
// the top with NextPage: the result, the cursor and errorFlag after it, for
// every page and beyond, while the spool grows between the calls.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <cstdint>

#include "spool/page_spool.h"

namespace kesta::test {
namespace {

// What a page move leaves behind; two moves agree only if the return value, the cursor and the
// flag all match.
struct State {
    int result;
    std::int64_t position;
    int errorFlag;
    bool operator==(const State&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of State.
void PrintTo(const State& s, std::ostream* os) {
    *os << "result " << s.result << ", position " << s.position << ", errorFlag " << s.errorFlag;
}

// Reaches page n by n calls of NextPage from the top. With n of 0 or less the loop never runs and
// the result stays 1; past the last page it stops at the first failure, keeping the cursor and
// flag that call left.
State ScanToPage(PageSpool& spool, int n) {
    spool.Seek(0);
    int result = 1;
    for (int i = 0; i < n && result; ++i)
        if (NextPage(spool) == 0) result = 0;
    return {result, spool.Position(), spool.ErrorFlag()};
}

State ScanCount(PageSpool& spool) {
    spool.Seek(0);
    int count = 0;
    while (NextPage(spool) == 1) ++count;
    return {count, spool.Position(), spool.ErrorFlag()};
}

TEST(PageIndex, GoesWhereTheScanFromTheTopGoes) {
    const std::vector<std::string> records = {"@StartPage",
                                              "@StartPage",
                                              "@EndPage",
                                              "T,1,text",
                                              "",
                                              "@StartPage ",
                                              " @StartPage",
                                              "@StartPag",
                                              "T,5,@StartPage",
                                              "@StartPage" + std::string(300, 'x'),
                                              std::string(400, 'y'),
                                              "@StartDoc"};
    // The fixed seed repeats the same spools on each run, so a failing round can be reproduced.
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        PageSpool spool(std::uniform_int_distribution<int>(0, 1)(rng) ? 20000 : 3000);
        // The spool is not emptied between passes, so page starts found earlier must be joined by
        // those appended since; a count of 0 asks again about an unchanged spool.
        for (int grow = 0; grow < 6; ++grow) {
            int count = std::uniform_int_distribution<int>(0, 80)(rng);
            for (int i = 0; i < count; ++i)
                spool.Append(
                    records[std::uniform_int_distribution<std::size_t>(0, records.size() - 1)(rng)]
                        .c_str());
            State scanned = ScanCount(spool);
            int pages = CountPages(spool);
            // The parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            ASSERT_EQ((State{pages, spool.Position(), spool.ErrorFlag()}), scanned);
            // With 3 pages, n runs from -1 to 5, so 4 and 5 lie beyond the end.
            for (int n = -1; n <= pages + 2; ++n) {
                State expected = ScanToPage(spool, n);
                // Moves the cursor off the spot the scan just left, or a GotoPage that never moved
                // it could still pass.
                spool.Seek(spool.Used() / 2);  // anywhere
                int result = GotoPage(spool, n);
                ASSERT_EQ((State{result, spool.Position(), spool.ErrorFlag()}), expected)
                    << "round " << round << ", page " << n;
            }
        }
    }
}

TEST(PageIndex, ASpoolThatCouldNotBeMadeHasNoPages) {
    PageSpool none(-1);
    ASSERT_EQ(none.ErrorFlag(), 1);
    EXPECT_EQ(CountPages(none), 0);
    EXPECT_EQ(GotoPage(none, 1), 0);
    // Page 0 needs no NextPage, so it succeeds even here, as in ScanToPage.
    EXPECT_EQ(GotoPage(none, 0), 1);
}

}  // namespace
}  // namespace kesta::test
