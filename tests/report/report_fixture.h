// Shared pieces for the tests of section rendering and the report run: a
// format-file builder, the report in each output mode, the spool's records,
// a clock the test sets, and read access to the section state.
#ifndef KESTA_TESTS_REPORT_FIXTURE_H
#define KESTA_TESTS_REPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KESTA.h"
#include "platform/clock.h"
#include "platform/prompter.h"
#include "report_access.h"
#include "spool/page_spool.h"
#include "test_support.h"

namespace kesta::test {
struct SectionStateTag;
}

template <>
struct kesta::Access<kesta::test::SectionStateTag> {
    static SectionState& current(FormatPrn& p) { return p.current; }
    static SectionState& savedSection(FormatPrn& p) { return p.savedSection; }
    static int& breakDepth(FormatPrn& p) { return p.breakDepth; }
};

namespace kesta::test {

using SectionAccess = kesta::Access<SectionStateTag>;

// A format description file: the fixed sections with settings a test may
// change, then client sections.  Text is UTF-8 here and GBK on disk.
class FormatBuilder {
public:
    using Formats = std::vector<std::pair<std::string, std::string>>;

    // Paged file or direct output: 66 lines, header at 1, body at 5, footer
    // at 60, no pause, page change code 12.
    FormatBuilder() {
        Set("PRINTER_COMMANDS", "FIRST_LINE_NUMBER", "1");
        Set("PRINTER_COMMANDS", "CHANGE_PAGE", "12");
        Set("PAPER", "PAGE_SIZE", "66");
        Set("PAPER", "HEADER_BEGIN", "1");
        Set("PAPER", "DETAIL_BEGIN", "5");
        Set("PAPER", "FOOTER_BEGIN", "60");
        Set("OPTION", "PAUSE_BETWEEN_PAGES", "0");
    }

    // Adds the key to its fixed section, or replaces its value.
    FormatBuilder& Set(const std::string& section, const std::string& key,
                       const std::string& value) {
        for (auto& [name, keys] : fixed) {
            if (name != section) continue;
            for (auto& entry : keys)
                if (entry.first == key) {
                    entry.second = value;
                    return *this;
                }
            keys.emplace_back(key, value);
            return *this;
        }
        fixed.push_back({section, {{key, value}}});
        return *this;
    }
    FormatBuilder& Remove(const std::string& section, const std::string& key) {
        for (auto& [name, keys] : fixed)
            if (name == section)
                std::erase_if(keys, [&](const auto& entry) { return entry.first == key; });
        return *this;
    }
    FormatBuilder& Paper(int pageSize, int headerBegin, int detailBegin, int footerBegin) {
        Set("PAPER", "PAGE_SIZE", std::to_string(pageSize));
        Set("PAPER", "HEADER_BEGIN", std::to_string(headerBegin));
        Set("PAPER", "DETAIL_BEGIN", std::to_string(detailBegin));
        return Set("PAPER", "FOOTER_BEGIN", std::to_string(footerBegin));
    }
    FormatBuilder& SpoolMode() { return Set("OPTION", "DIRECT_TO_PRINTER", "0"); }
    FormatBuilder& Continuous() { return Set("OPTION", "IN_PAGES", "0"); }

    // A client section: its formats (name=format) stand before LINES, the
    // template lines after it.
    FormatBuilder& Client(const std::string& name, const std::vector<std::string>& lines,
                          const Formats& formats = {}) {
        std::string text = Gbk("[" + name + "]") + "\r\n";
        for (const auto& [key, format] : formats) text += Gbk(key + "=" + format) + "\r\n";
        text += "LINES=" + std::to_string(lines.size()) + "\r\n";
        for (const auto& line : lines) text += Gbk(line) + "\r\n";
        clients += text;
        return *this;
    }
    // Bytes appended as they are (GBK already, CR LF written by the caller).
    FormatBuilder& Raw(const std::string& bytes) {
        clients += bytes;
        return *this;
    }

    std::string Text() const {
        std::string text;
        for (const auto& [name, keys] : fixed) {
            text += "[" + name + "]\r\n";
            for (const auto& [key, value] : keys) text += Gbk(key + "=" + value) + "\r\n";
        }
        return text + clients;
    }
    std::string Write(const std::filesystem::path& path) const {
        WriteFile(path, Text());
        return path.string();
    }

private:
    std::vector<std::pair<std::string, Formats>> fixed;
    std::string clients;
};

// The records of a spool as written, whole (not cut as the readers cut them).
inline std::vector<std::string> SpoolRecords(const PageSpool& spool) {
    std::vector<std::string> records;
    const char* p = spool.Buffer();
    const char* end = p + spool.Used();
    while (p < end) {
        records.emplace_back(p);
        p += records.back().size() + 1;
    }
    return records;
}

// Time stands still at the given UTC moment, read in UTC, while it lives.
class FixedClock : public Clock {
public:
    explicit FixedClock(std::time_t at) : at(at) {
        if (const char* tz = std::getenv("TZ")) savedTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        SetThreadClock(this);
    }
    ~FixedClock() override {
        SetThreadClock(nullptr);
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    std::time_t Now() override { return at; }

private:
    std::time_t at;
    std::optional<std::string> savedTz;
};

// Shows every message on standard error in UTF-8, so that a death test can
// match the message the process ended with.
class StderrPrompter : public Prompter {
public:
    Answer Ask(const Message& m) override {
        std::fprintf(stderr, "%s: %s\n", Utf8(m.caption).c_str(), Utf8(m.text).c_str());
        return Answer::Ok;
    }
};

// A report in one of the three modes on a format file written by the test,
// with the messages recorded.
class ReportTest : public ::testing::Test {
protected:
    std::string FormatPath() { return format.Write(dir / "report.fmt"); }
    // File mode, output file out.txt made anew (no file of an earlier case
    // stands there).
    HookReport& FileReport() {
        report.reset();
        std::filesystem::remove(OutPath());
        report.emplace(FormatPath().c_str(), OutPath().c_str(), 0);
        return *report;
    }
    // Direct or spool mode, as the format file says, on the printer given.
    HookReport& PrinterReport(const char* printer = "kesta-raw") {
        report.emplace(FormatPath().c_str(), printer);
        return *report;
    }
    HookReport& SpoolReport() {
        format.SpoolMode();
        return PrinterReport("LPT");
    }
    std::string OutPath() const { return (dir / "out.txt").string(); }
    // The output file; empty when the report made none.
    std::string Out() const {
        return std::filesystem::exists(dir / "out.txt") ? ReadFile(dir / "out.txt") : "";
    }
    std::vector<std::string> Records() {
        PageSpool* spool = Internals::spool(*report);
        return spool ? SpoolRecords(*spool) : std::vector<std::string>{};
    }

    TempDir dir;
    RecordingPrompter prompter;
    FormatBuilder format;
    std::optional<HookReport> report;
};

}  // namespace kesta::test

#endif
