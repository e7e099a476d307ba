// SPDX-License-Identifier: Apache-2.0
#include "database_fixture.h"

#include <sys/resource.h>

namespace kesta::test {

// Sets up a small ledger report in a temporary directory and turns its printed text into a form
// that tests can compare. WriteLedgerFormat must run before the job from LedgerJob is started,
// since the job refers to the files it writes; after the run, OutputOf reads the target file and
// Row builds the lines to look for in it.
void WriteLedgerFormat(const TempDir& dir) {
    WriteFile(dir / "r.fmt",
              "[PRINTER_COMMANDS]\r\nFIRST_LINE_NUMBER=1\r\nCHANGE_PAGE=12\r\n"
              "PRINTER_START=27,64\r\nPRINTER_END=27,64\r\nSET_PAGE_SIZE=27,67\r\n"
              "[PAPER]\r\nPAGE_SIZE=12\r\nHEADER_BEGIN=1\r\nDETAIL_BEGIN=1\r\nFOOTER_BEGIN=11\r\n"
              "[OPTION]\r\nPAUSE_BETWEEN_PAGES=0\r\nDIRECT_TO_PRINTER=1\r\n"
              "[D]\r\nName=%-12s\r\nQty=%d\r\nPrice=%.2f\r\nNote=%-40s\r\nLINES=1\r\n"
              "@(Name)|@(Qty)|@(Price)|@(Note)\r\n"
              "[F]\r\nPage=%.2f\r\nTotal=%.2f\r\nLINES=2\r\nP @(Page)\r\nT @(Total)\r\n");
    WriteFile(dir / "frame.json",
              R"({"footer": {"section": "F", "values": {"Page": {"page_sum": "Price"},
                                                       "Total": {"sum": "Price"}}}})");
}

runner::Job LedgerJob(const TempDir& dir, runner::DatabaseQuery query) {
    runner::Job job;
    job.format = (dir / "r.fmt").string();
    job.data = (dir / "frame.json").string();
    job.database = std::move(query);
    job.section = "D";
    job.output = runner::Output::File;
    job.target = (dir / "out.txt").string();
    return job;
}

std::string OutputOf(const TempDir& dir) {
    std::string text = Utf8(ReadFile(dir / "out.txt")), out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // A last line without a line feed gets none here either; at then passes the end and the
        // loop stops.
        out += line + (end < text.size() ? "\n" : "");
        at = end + 1;
    }
    return out;
}

std::string Row(const std::string& name, const std::string& rest) {
    // The column is padded by GBK bytes, not UTF-8 ones: "张三" takes 4, so 8 blanks follow, where
    // its 6 UTF-8 bytes would give 6.
    std::size_t width = Gbk(name).size();
    return name + std::string(width < 12 ? 12 - width : 0, ' ') + "|" + rest + "\n";
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // In kB on Linux, and a high-water mark: it never falls when memory is freed.
    return usage.ru_maxrss;
}

}  // namespace kesta::test
