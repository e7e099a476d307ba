// SPDX-License-Identifier: Apache-2.0
// Recorded jobs for the preview's tests.
#ifndef KESTA_TEST_PREVIEW_JOBS_H
#define KESTA_TEST_PREVIEW_JOBS_H

#include <memory>
#include <string>
#include <vector>

#include "render/recorded_job.h"
#include "support/test_support.h"

namespace kesta::test {

// No such queue: the printable width falls back to 1000 pixels, and
// printing asks whether to retry.
inline constexpr char kNoPrinter[] = "kesta-no-such-printer";

// n pages of 11 lines (for printer: "" is a job without any) of 1042 inch/1000: 100 pixels a line
// at the screen's 96 dots per inch, 1100 a page.
inline std::unique_ptr<PageSpool> PagesJob(int n, const std::string& printer = kNoPrinter) {
    JobHeader h;
    h.printer = printer;
    h.pageLen = 11;
    h.lineHeight = 1042;
    h.fontHeight = 600;
    h.fontWidth = 300;
    std::vector<std::vector<std::string>> pages;
    for (int i = 1; i <= n; ++i)
        pages.push_back({"T,2," + Gbk("第") + std::to_string(i) + Gbk("页"), "-,3,2,1,20"});
    return RecordJob(h, pages);
}

}  // namespace kesta::test

#endif
