// SPDX-License-Identifier: Apache-2.0
// The report that the command runs: a FormatPrn client whose hooks commit
// the sections that the data names, binding each value by the type its
// format in the format file asks for.
#ifndef KESTA_RUNNER_REPORT_CLIENT_H
#define KESTA_RUNNER_REPORT_CLIENT_H

#include <KESTA.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "runner/data.h"
#include "format_file/format_grammar.h"
#include "format_file/format_text.h"

namespace kesta::runner {

struct RunSettings {
    const ReportData* data;
    RowSource* body;           // the stream, or null for the inline rows
    const FormatText* format;  // the bytes the engine reads
    // Told the number of each page begun; empty for none.
    std::function<void(int page)> pageBegun;
    bool allowControl = false;  // control bytes in a value go to the output
    // Job::cancel: set, the next commit stops the run.
    const std::atomic<bool>* cancel = nullptr;
    EmptyNumbers emptyNumbers = EmptyNumbers::Error;  // an empty cell of a number's format
    int pageCount = -1;  // the value of PageCount where a commit gives none; -1: none
};

class DataReport : public FormatPrn {
public:
    // The output the command line chose.
    DataReport(const RunSettings& s, const char* formatFile, const KestaOutput& output);
    // File mode on a descriptor (standard output).
    DataReport(const RunSettings& s, const char* formatFile, kesta::OutputDescriptor output);

    // Checks what the engine would end the process for (a placeholder that
    // no value fills, a format it refuses) before the first line is output.
    bool Precheck();
    // The first data error, "where: message"; empty when there was none.
    const std::string& error() const { return error_; }
    // A commit the output refused (a full disk, a closed pipe): the system's
    // reason, which belongs to the output, not to the row being committed.
    const std::string& outputError() const { return outputError_; }
    int pages() const { return pages_; }
    bool cancelled() const { return s.cancel && s.cancel->load(std::memory_order_relaxed); }

protected:
    int PrintHeader(int page) override;
    int PrintFooter(int page, int lastPage) override;
    int PrintDetail() override;

private:
    // A value that a section's placeholders show, with its format, looked up once.
    struct Need {
        std::string name;  // GBK
        Lookup format;
        Conversion conversion = Conversion::None;
        std::string refused;  // why the format is refused
        std::string problem;  // FormatProblem's, found once
    };
    struct Section {
        std::string name;          // GBK, zero-terminated for KST_Begin
        bool committable = false;  // has LINES
        std::vector<Need> needs;
        // Rows of the CSV stream: the column of each need, found once.
        bool planned = false;
        std::vector<int> columns;
        std::string planError;
        // The names of the last commit that passed CheckCommit and the
        // value each need took from it, by place.
        bool layoutKnown = false;
        std::vector<std::string> layout;
        std::vector<std::size_t> layoutAt;
    };
    // What a value is, wherever it came from; text is zero-terminated.
    struct Cell {
        Value::Kind kind = Value::Kind::Text;
        std::string_view text;
        long integer = 0;
        double real = 0;
        // The row's value of text, whose amount Bind keeps in amounts for
        // AddRow (null: none kept).
        const Value* from = nullptr;
        std::vector<std::pair<const Value*, Micros>>* amounts = nullptr;
    };
    struct Sum {
        Micros total = 0, page = 0;
        Micros group = 0;     // since the group began (the body, without groups)
        bool seen = false;    // a row had the column
        std::string namedAt;  // the commit that first names the sum
    };
    // Where a value came from, made into text only for a message.
    struct Where {
        const Commit* commit = nullptr;
        const CsvSource* csv = nullptr;
        std::string operator()() const { return csv ? csv->Where() : commit->where; }
    };
    Section& Info(const std::string& section);
    static std::string FormatProblem(const std::string& section, const Need& need);
    bool CheckCommit(const Commit& c, std::vector<const Value*>* found = nullptr);
    // texts keeps the texts made of numbers; CSV cells need none.
    bool Bind(const Need& need, const Cell& v, std::deque<std::string>* texts, Where where);
    int CommitOne(const Commit& c);
    int CommitAll(const std::vector<Commit>& commits);
    int CommitRecord(CsvSource& csv);
    void Plan(Section& section, const CsvSource& csv);
    bool Add(Sum& sum, Amount amount, Micros m, const std::string& column, std::string_view text,
             Where where);
    bool AddRow(std::map<std::string, Sum>& to, const Commit& row);
    bool AllSummed(const std::map<std::string, Sum>& of, bool anyRow);
    double SumOf(bool page, const std::string& column) const;
    Micros SumMicros(Value::Kind kind, const std::string& column) const;
    bool Fail(const std::string& where, const std::string& message);
    int CommitFailed(const std::string& where, const std::string& section);
    void Progress(int page);

    RunSettings s;
    std::string error_;
    std::string outputError_;
    std::map<std::string, Section> sections;
    std::map<std::string, Sum> sums;  // of the columns a sum names
    std::vector<Sum*> csvSums;        // by column of the CSV stream
    bool csvSumsFound = false;
    // A CSV row's plain amounts that a number's format read, by column, for
    // its sums to take (csvMicrosRow_ names the row that read them).
    std::vector<std::pair<const Value*, Micros>> csvAmounts_;
    std::vector<Micros> csvMicros_;
    std::vector<unsigned long> csvMicrosRow_;
    unsigned long csvRow_ = 0;
    Section* lastSection = nullptr;
    Section* lastInfo_ = nullptr;  // Info's last answer: a row names the section of the one before
    // What a commit needs for itself, kept from one commit to the next (a
    // commit inside a page break has the next depth's).
    struct Scratch {
        std::vector<const Value*> values;
        std::deque<std::string> texts;  // lives through the commit and the breaks inside it
        // The plain amounts of commit's texts that a number's format read:
        // a sum of the row adds them without reading the text again.
        const Commit* commit = nullptr;
        std::vector<std::pair<const Value*, Micros>> amounts;
    };
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::size_t depth_ = 0;
    // AddRow's sum of each value by its place in the row, kept while the
    // rows name their values in the same order (nullptr: not summed).
    std::vector<std::pair<std::string, Sum*>> rowSums_;
    const std::map<std::string, Sum>* rowSumsOf_ = nullptr;
    bool checking_ = false;  // a run of the commits that binds nothing: Precheck's
    int pages_ = 0;
    long groupRows_ = 0;  // rows of the group so far: the body's, without groups

    // Groups: a row of a new key closes the group before it and opens its own.
    bool KeyOf(const Commit& row, std::string* key);
    bool GroupRow(const Commit& row);
    bool CloseGroup();
    bool CommitGroup(const std::vector<Commit>& commits, const Commit& row);
    int PrintGroups();
    bool inGroup_ = false;
    std::string groupKey_;
    std::unordered_set<std::string> groupSeen_;  // the keys of the groups closed
    Commit lastRow_;
    int detailBegin_ = 0, footerBegin_ = 0;
    Value pageCount_;  // PageCount, as RunSettings gives it
};

}  // namespace kesta::runner

#endif
