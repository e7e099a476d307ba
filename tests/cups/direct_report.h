// SPDX-License-Identifier: Apache-2.0
// Direct-mode reports on the cups fixture's raw capture queue: the printer
// codes the tests' format files set, and the jobs that arrive.
#ifndef KESTA_TESTS_CUPS_DIRECT_REPORT_H
#define KESTA_TESTS_CUPS_DIRECT_REPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cups_test_server.h"
#include "report/report_fixture.h"

namespace kesta::test {

inline const std::string kStart = "\x1b@";  // PRINTER_START=27,64
inline const std::string kLineHeight =
    "\x1b"
    "A\x0a";  // default 27,65 and 10 tenths
inline const std::string kEnd =
    "\x1b"
    "E";                                    // PRINTER_END=27,69
inline const std::string kChange = "\x0c";  // CHANGE_PAGE=12
inline std::string PageSize(int lines) {
    return "\x1b"
           "C" +
           std::string(1, static_cast<char>(lines));
}

class DirectReportTest : public ReportTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture is not running";
        before = JobFiles(kRawQueue).size();
        format.Set("PRINTER_COMMANDS", "PRINTER_START", "27,64")
            .Set("PRINTER_COMMANDS", "PRINTER_END", "27,69")
            .Set("PRINTER_COMMANDS", "SET_PAGE_SIZE", "27,67");
    }
    // Sections Head, Body and Foot as HeadBodyFootHooks commits them.
    void HeadBodyFootSections() {
        format.Client("Head", {"HEAD@(PageNumber)"});
        format.Client("Body", {"body @(N)"}, {{"N", "%d"}});
        format.Client("Foot", {"foot @(P)"}, {{"P", "%d"}});
    }
    // The next job the queue received, titled "KESTA"; with onlyJob, it must
    // be the only one since the last.
    std::string NextJob(bool onlyJob) {
        std::string file = WaitForNewJob(kRawQueue, before);
        if (file.empty()) {
            ADD_FAILURE() << "no job arrived";
            return "(no job)";
        }
        EXPECT_EQ(JobTitle(file).value_or("(no title)"), "KESTA");
        if (onlyJob) {
            EXPECT_EQ(JobFiles(kRawQueue).size(), before + 1) << "one job per run";
        }
        ++before;
        return ReadFile(file);
    }
    std::size_t before = 0;
};

}  // namespace kesta::test

#endif
