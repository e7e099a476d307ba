// SPDX-License-Identifier: Apache-2.0
// Read access to FormatPrn's internals for the tests, and a report whose
// hooks are functions the test sets.
#ifndef KESTA_TEST_REPORT_ACCESS_H
#define KESTA_TEST_REPORT_ACCESS_H

#include <functional>
#include <string>

#include "KESTA.h"

namespace kesta::test {
struct TestTag;
}

template <>
struct kesta::Access<kesta::test::TestTag> {
    static int& failed(FormatPrn& p) { return p.failed; }
    static int& currentLine(FormatPrn& p) { return p.currentLine; }
    static int& pageNumber(FormatPrn& p) { return p.pageNumber; }
    static int& firstLineNumber(FormatPrn& p) { return p.firstLineNumber; }
    static int& pageSize(FormatPrn& p) { return p.pageSize; }
    static int& headerBegin(FormatPrn& p) { return p.headerBegin; }
    static int& detailBegin(FormatPrn& p) { return p.detailBegin; }
    static int& footerBegin(FormatPrn& p) { return p.footerBegin; }
    static int& pauseBetweenPages(FormatPrn& p) { return p.pauseBetweenPages; }
    static int& directToPrinter(FormatPrn& p) { return p.directToPrinter; }
    static int& preview(FormatPrn& p) { return p.preview; }
    static int& defaultLineHeight(FormatPrn& p) { return p.defaultLineHeight; }
    static int& lineHeightTenths(FormatPrn& p) { return p.lineHeightTenths; }
    static int& fontHeight(FormatPrn& p) { return p.fontHeight; }
    static int& fontWidth(FormatPrn& p) { return p.fontWidth; }
    static int& inPages(FormatPrn& p) { return p.inPages; }
    static int& inFooter(FormatPrn& p) { return p.inFooter; }
    static int& toFile(FormatPrn& p) { return p.toFile; }
    static std::string fontFace(FormatPrn& p) { return p.fontFace; }
    static std::string printerName(FormatPrn& p) { return p.printerName; }
    static kesta::PageSpool* spool(FormatPrn& p) { return p.spool.get(); }
    static kesta::FormatFile* formatFile(FormatPrn& p) { return p.formatFile.get(); }
    static kesta::OutputFile* outFile(FormatPrn& p) { return p.outFile.get(); }
    static bool printerOpen(FormatPrn& p) { return p.printerHandle != nullptr; }
    static int GotoLine(FormatPrn& p, int line) { return p.GotoLine(line); }
    static int ChangePage(FormatPrn& p) { return p.ChangePage(); }
    static int StartPrinter(FormatPrn& p) { return p.StartPrinter(); }
    static int EndPrinter(FormatPrn& p) { return p.EndPrinter(); }
    static int SetPageLen(FormatPrn& p) { return p.SetPageLen(); }
    static int SetLineHeight(FormatPrn& p) { return p.SetLineHeight(); }
    static int PrintString(FormatPrn& p, const char* text, int nl) {
        return p.PrintString(text, nl);
    }
};

namespace kesta::test {

using Internals = kesta::Access<TestTag>;

// A report whose hooks call the functions the test sets (each returns 1
// when unset).  The protected members are reachable through it.
class HookReport final : public FormatPrn {
public:
    using FormatPrn::FormatPrn;
    using FormatPrn::GetCurrentLine;
    using FormatPrn::GetSectionLines;
    using FormatPrn::GotoLine;
    using FormatPrn::KST_Begin;
    using FormatPrn::KST_Commit;
    using FormatPrn::KST_Double;
    using FormatPrn::KST_Int;
    using FormatPrn::KST_Long;
    using FormatPrn::KST_String;

    std::function<int(HookReport&, int)> header;
    std::function<int(HookReport&, int, int)> footer;
    std::function<int(HookReport&)> detail;

protected:
    int PrintHeader(int page) override { return header ? header(*this, page) : 1; }
    int PrintFooter(int page, int last) override { return footer ? footer(*this, page, last) : 1; }
    int PrintDetail() override { return detail ? detail(*this) : 1; }
};

// Hooks that commit section Head once, Body with N = 1 to bodyLines, and
// Foot with P = the page number: the plain report of the run tests.
inline void HeadBodyFootHooks(HookReport& r, int bodyLines) {
    r.header = [](HookReport& h, int) {
        h.KST_Begin("Head");
        return h.KST_Commit();
    };
    r.detail = [bodyLines](HookReport& h) {
        for (int i = 1; i <= bodyLines; ++i) {
            h.KST_Begin("Body");
            h.KST_Int("N") = i;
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

// A format file from lines joined with CR LF (UTF-8 in the test, GBK on disk).
std::string FormatText(std::initializer_list<std::string> lines);

}  // namespace kesta::test

#endif
