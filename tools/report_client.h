// The report that the command runs: a FormatPrn client whose hooks commit
// the sections that the data names, binding each value by the type its
// format in the format file asks for.
#ifndef KESTA_TOOLS_REPORT_CLIENT_H
#define KESTA_TOOLS_REPORT_CLIENT_H

#include <KESTA.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "data.h"
#include "format_reader.h"

namespace kesta::tool {

struct RunSettings {
    const ReportData* data;
    RowSource* body;             // the stream, or null for the inline rows
    const FormatReader* format;  // the bytes the engine reads
    bool progress;               // pages done on standard error
};

class DataReport : public FormatPrn {
public:
    // File mode.
    DataReport(const RunSettings& s, const char* formatFile, const char* outputFile, int mode);
    // File mode on a descriptor (standard output).
    DataReport(const RunSettings& s, const char* formatFile, kesta::OutputDescriptor output);
    // Direct or spool mode, as the format file says.
    DataReport(const RunSettings& s, const char* formatFile, const char* printerName);

    // Checks what the engine would end the process for (a placeholder that
    // no value fills, a format it refuses) before the first line is output.
    bool Precheck();
    // The first data error, "where: message"; empty when there was none.
    const std::string& error() const { return error_; }
    int pages() const { return pages_; }

protected:
    int PrintHeader(int page) override;
    int PrintFooter(int page, int lastPage) override;
    int PrintDetail() override;

private:
    struct Section {
        bool committable = false;        // has LINES
        std::vector<std::string> needs;  // value names its template lines use
    };
    const Section& Info(const std::string& section);
    const Lookup& FormatOf(const std::string& section, const std::string& name);
    bool CheckCommit(const Commit& c);
    int CommitOne(const Commit& c);
    int CommitAll(const std::vector<Commit>& commits);
    bool Fail(const std::string& where, const std::string& message);
    void Progress(int page);

    RunSettings s;
    std::string error_;
    std::map<std::string, Section> sections;
    std::map<std::pair<std::string, std::string>, Lookup> formats;
    std::map<std::string, std::int64_t> sums, pageSums;  // millionths
    int pages_ = 0;
    std::chrono::steady_clock::time_point lastProgress{};
};

}  // namespace kesta::tool

#endif
