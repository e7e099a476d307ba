// SPDX-License-Identifier: Apache-2.0
// A two-page spool-mode report with Chinese text, a rule and a font text,
// run whole through Run(), and what each of its pages must say.
#ifndef KESTA_TESTS_PRINT_SAMPLE_REPORT_H
#define KESTA_TESTS_PRINT_SAMPLE_REPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pdf_tools.h"
#include "report/report_fixture.h"

namespace kesta::test {

inline constexpr int kSampleBodyLines = 70;  // 55 on page 1 (lines 5 to 59), 15 on page 2

// 66 lines of 167 inch/1000 (the defaults): paper 355.6 mm x 279.9 mm.
inline void SampleFormat(FormatBuilder& format) {
    format.SpoolMode().Set("OPTION", "PREVIEW", "0");
    format.Client("Head", {"销售月报 KESTA 第@(PageNumber)页", "@(-,1,40)"});
    // A text value is cut to the width of its format.
    format.Client("Body", {"第@(N)行 货品@(ITEM) 金额@(AMT)"},
                  {{"N", "%d"}, {"ITEM", "%-4s"}, {"AMT", "%.2f"}});
    format.Client("Foot", {"合计@(P) @(^,小计,宋体,15,8,0)"}, {{"P", "%d"}});
}

inline void SampleHooks(HookReport& r) {
    static const std::string name = Gbk("甲");
    r.header = [](HookReport& h, int) {
        h.KST_Begin("Head");
        return h.KST_Commit();
    };
    r.detail = [](HookReport& h) {
        for (int n = 1; n <= kSampleBodyLines; ++n) {
            h.KST_Begin("Body");
            h.KST_Int("N") = n;
            h.KST_String("ITEM") = name.c_str();
            h.KST_Double("AMT") = n * 1.5;
            if (!h.KST_Commit()) return 0;
        }
        return 1;
    };
    r.footer = [](HookReport& h, int page, int) {
        h.KST_Begin("Foot");
        h.KST_Int("P") = page;
        return h.KST_Commit();
    };
}

// The lines of each page, UTF-8 and without blanks, top to bottom.
inline std::vector<std::vector<std::string>> SamplePages() {
    std::vector<std::vector<std::string>> pages(2);
    for (int page = 1; page <= 2; ++page)
        pages[page - 1].push_back("销售月报KESTA第" + std::to_string(page) + "页");
    for (int n = 1; n <= kSampleBodyLines; ++n) {
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", n * 1.5);
        pages[n <= 55 ? 0 : 1].push_back("第" + std::to_string(n) + "行货品甲金额" + amount);
    }
    for (int page = 1; page <= 2; ++page) pages[page - 1].push_back("合计" + std::to_string(page));
    return pages;
}

// Whether every expected line stands in the page's text, in order; the
// first line missing or out of order otherwise.
inline std::string MissingLine(const std::string& pageText, const std::vector<std::string>& lines) {
    const std::string text = Squeezed(pageText);
    std::size_t at = 0;
    for (const auto& line : lines) {
        const std::size_t found = text.find(line, at);
        if (found == std::string::npos) return line;
        at = found + line.size();
    }
    return {};
}

// The sample report as a PDF (info read from path): two pages of its
// paper, titled KESTA, each with its lines.
inline void ExpectSamplePdf(const std::string& path, const PdfInfo& info) {
    EXPECT_EQ(info.pages, 2);
    EXPECT_EQ(info.title, "KESTA");
    // 355.6 mm x 2799 tenths of a millimetre, in the whole points Qt keeps.
    EXPECT_NEAR(info.widthPt, 355.6 * kPointsPerMm, 0.5);
    EXPECT_NEAR(info.heightPt, 279.9 * kPointsPerMm, 0.5);
    const auto pages = SamplePages();
    for (int page = 1; page <= 2; ++page) {
        const std::string text = PdfText(path, page, page);
        EXPECT_EQ(MissingLine(text, pages[page - 1]), "") << "page " << page << ":\n" << text;
    }
}

}  // namespace kesta::test

#endif
