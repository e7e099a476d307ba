// SPDX-License-Identifier: Apache-2.0
// Spools recorded as Run and KST_Commit write them, for the renderer's tests.
#ifndef KESTA_TEST_RECORDED_JOB_H
#define KESTA_TEST_RECORDED_JOB_H

#include <memory>
#include <string>
#include <vector>

#include "spool/page_spool.h"

namespace kesta::test {

struct JobHeader {
    std::string printer = "Office";
    int pageLen = 66;
    int firstLine = 1;
    std::string face = "TmsRmn";  // GBK
    int fontHeight = 167;
    int fontWidth = 83;
    int lineHeight = 167;
};

// Appends the seven header records, "@StartDoc", every page framed by
// "@StartPage" and "@EndPage", and "@EndDoc"; with closed false the job stops
// behind the last page's body records, as when a full spool lost its end.
inline void AppendJob(PageSpool& spool, const JobHeader& h,
                      const std::vector<std::vector<std::string>>& pages, bool closed = true) {
    const std::vector<std::string> header = {
        "@PinterName=" + h.printer,
        "@PageLen=" + std::to_string(h.pageLen),
        "@FirstLineNum=" + std::to_string(h.firstLine),
        "@FontFace=" + h.face,
        "@FontHeight=" + std::to_string(h.fontHeight),
        "@FontWidth=" + std::to_string(h.fontWidth),
        "@LineHeight(inch/1000)=" + std::to_string(h.lineHeight),
        "@StartDoc",
    };
    for (const auto& r : header) spool.Append(r.c_str());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        spool.Append("@StartPage");
        for (const auto& r : pages[i]) spool.Append(r.c_str());
        if (closed || i + 1 < pages.size()) spool.Append("@EndPage");
    }
    if (closed) spool.Append("@EndDoc");
}

// The same job in a spool of its own.
inline std::unique_ptr<PageSpool> RecordJob(const JobHeader& h,
                                            const std::vector<std::vector<std::string>>& pages,
                                            bool closed = true) {
    auto spool = std::make_unique<PageSpool>(1 << 16);
    AppendJob(*spool, h, pages, closed);
    return spool;
}

}  // namespace kesta::test

#endif
