// SPDX-License-Identifier: Apache-2.0
// Committing sections whose template lines, value formats and bound values
// all come from the input, through whole runs in file mode (new and
// appended files) and spool mode, the recorded pages then drawn.
//
// Input: one byte of mode, eight bytes of seed for the bound values, then
// the format description file.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KESTA.h"
#include "fuzz_support.h"
#include "spool/page_spool.h"
#include "spool/renderer.h"
#include "support/recording_dc.h"

using namespace kesta;
using kesta::fuzz::Choices;
using kesta::fuzz::Require;

namespace kesta::fuzz {
struct SectionFuzzTag;
}

template <>
struct kesta::Access<kesta::fuzz::SectionFuzzTag> {
    static int DirectToPrinter(const FormatPrn& p) { return p.directToPrinter; }
    static PageSpool* Spool(FormatPrn& p) { return p.spool.get(); }
    // Settings far apart make a run of billions of blank lines: documented,
    // but no use to a fuzzer with a time limit.  Values near the ends of int
    // stay in, as long as the distances the run walks are short.
    static bool SmallPaper(const FormatPrn& p) {
        const long long first = p.firstLineNumber, header = p.headerBegin, detail = p.detailBegin,
                        footer = p.footerBegin, last = first + p.pageSize;
        for (long long d : {header - first, detail - header, footer - detail, last - footer,
                            footer - first, detail - first})
            if (d < -4000 || d > 4000) return false;
        // Continuous output counts lines from 1 again after PAGE_SIZE, and
        // walks from there down to the footer at the end.
        if (p.inPages != 1 && (footer - 1 > 4000 || detail - 1 > 4000)) return false;
        return true;
    }
};

namespace {

using Internals = kesta::Access<kesta::fuzz::SectionFuzzTag>;

const char* const kFixed[] = {"PRINTER_COMMANDS", "PAPER", "OPTION", "FONT"};

struct Layout {
    std::vector<std::string> sections;  // client sections, in file order
    std::vector<std::string> names;     // every placeholder name and braced font text
};

Layout Scan(const std::string& text) {
    Layout layout;
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start <= text.size() && layout.sections.size() < 16) {
        std::size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        for (std::size_t i = start; i < end; ++i)
            if (text[i] != ' ' && text[i] != '\t') line += text[i];
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            bool fixed = false;
            for (const char* f : kFixed) fixed = fixed || name == f;
            if (!fixed && seen.insert(name).second) layout.sections.push_back(name);
        }
        start = end + 2;
    }
    std::set<std::string> names;
    for (std::size_t at = text.find("@("); at != std::string::npos && names.size() < 900;
         at = text.find("@(", at + 2)) {
        std::size_t close = text.find(')', at + 2);
        if (close == std::string::npos) break;
        std::string name = text.substr(at + 2, close - at - 2);
        if (name.size() > 1 && name[0] == '^') {
            std::size_t open = name.find('{'), shut = name.find('}');
            if (open != std::string::npos && shut != std::string::npos && shut > open)
                names.insert(name.substr(open + 1, shut - open - 1));
        } else {
            names.insert(name);
        }
    }
    layout.names.assign(names.begin(), names.end());
    return layout;
}

struct StopBeforeHandOff {
    int footerResult;
};

class FuzzReport final : public FormatPrn {
public:
    FuzzReport(const char* format, const char* printer) : FormatPrn(format, printer) {}
    FuzzReport(const char* format, const char* out, int mode) : FormatPrn(format, out, mode) {}

    Layout layout;
    std::uint64_t seed = 0;
    std::string text;                 // the format file, a source of value texts
    std::deque<std::string> strings;  // stable: bound texts point into it
    int commits = 0;

protected:
    int PrintHeader(int) override { return CommitSome(0, 1); }
    int PrintDetail() override {
        int sections = static_cast<int>(layout.sections.size());
        for (int i = 0; i < sections && i < 6; ++i)
            if (!CommitSome(i, 1 + static_cast<int>(seed >> (i * 2) & 3))) return 1;
        Choices c(seed);
        const int line = GetCurrentLine();
        GotoLine(line > INT_MAX - 2 ? line : line + c.Below(3));  // the paper may end at INT_MAX
        return 1;
    }
    int PrintFooter(int, int lastPage) override {
        int result = CommitSome(static_cast<int>(layout.sections.size()) - 1, 1);
        // The job would go to the print job or the preview next: not from a
        // fuzzer.  The target ends the spool as the run would.
        if (lastPage && Internals::DirectToPrinter(*this) != 1) throw StopBeforeHandOff{result};
        return result;
    }

private:
    int CommitSome(int section, int times) {
        if (section < 0 || section >= static_cast<int>(layout.sections.size())) return 1;
        for (int t = 0; t < times; ++t) {
            if (++commits > 40) return 1;  // nested page breaks commit too
            KST_Begin(layout.sections[static_cast<std::size_t>(section)].c_str());
            Choices c(seed + static_cast<std::uint64_t>(section * 7 + t));
            for (const auto& name : layout.names) Bind(name.c_str(), c);
            if (!KST_Commit()) return 0;
        }
        return 1;
    }

    void Bind(const char* name, Choices& c) {
        static const int ints[] = {0, 1, -1, 7, 65, INT_MAX, INT_MIN, 0x4e2d};
        static const long longs[] = {0, -1, 123456789L, LONG_MAX, LONG_MIN};
        static const double doubles[] = {0.0,
                                         -0.0,
                                         3.14159,
                                         123456789.125,
                                         -1e-320,
                                         DBL_MAX,
                                         -DBL_MAX,
                                         std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        switch (c.Below(4)) {
        case 0: KST_Int(name) = ints[c.Below(8)]; break;
        case 1: KST_Long(name) = longs[c.Below(5)]; break;
        case 2: KST_Double(name) = doubles[c.Below(9)]; break;
        default: KST_String(name) = String(c); break;
        }
    }

    const char* String(Choices& c) {
        switch (c.Below(8)) {
        case 0: strings.emplace_back(""); break;
        case 1: strings.emplace_back("%s%n%d%%"); break;          // never a format
        case 2: strings.emplace_back("@(PageNumber)"); break;     // never expanded again
        case 3: strings.emplace_back("\xd6\xd0\xce\xc4"); break;  // GBK
        case 4: strings.emplace_back(300, 'y'); break;
        case 5: strings.emplace_back(10050, 'x'); break;
        default: {
            std::size_t from =
                text.empty() ? 0 : static_cast<std::size_t>(c.Below(static_cast<int>(text.size())));
            strings.emplace_back(text.substr(from, static_cast<std::size_t>(c.Below(64))));
            break;
        }
        }
        return strings.back().c_str();
    }
};

std::string ReadBack(int fd) {
    std::string bytes;
    char chunk[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

void DrawPages(PageSpool& spool) {
    int pages = CountPages(spool);
    for (int page = 0; page <= pages + 1 && page <= 3; ++page) {
        test::RecordingDc dc;
        RenderPage(dc, 2, 0, spool, page, page == 2 ? 1.5 : 1.0);
        Require(dc.faults.empty(), "the renderer misused the context");
        Require(dc.LiveObjects() == 0, "the renderer leaked a font or pen");
        Require(dc.SelectedFontId() == 0 && dc.SelectedPenId() == 0,
                "the renderer changed the context's font or pen");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No print server is ever reached from a fuzz run.
    setenv("CUPS_SERVER", "/nonexistent/kesta-fuzz.sock", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    kesta::fuzz::Quiet quiet;
    const std::uint8_t mode = data[0];
    std::uint64_t seed = 0;
    std::memcpy(&seed, data + 1, sizeof seed);
    std::string text(reinterpret_cast<const char*>(data) + 9, size - 9);
    kesta::fuzz::MemoryFile format(text.data(), text.size());

    const bool fileMode = mode & 1;
    const bool append = mode & 2;
    const std::string before = append ? std::string("held before\r\n\xd6\xd0\r\n") : std::string();
    kesta::fuzz::MemoryFile out(before.data(), before.size());

    std::unique_ptr<FuzzReport> report;
    try {
        if (fileMode)
            report = std::make_unique<FuzzReport>(format.Path(), out.Path(), append ? 1 : 0);
        else
            report = std::make_unique<FuzzReport>(format.Path(), "LPT");
    } catch (const kesta::fuzz::FatalExit&) {
        return 0;
    }
    report->layout = Scan(text);
    report->seed = seed;
    report->text = text;

    // Direct mode, and spool mode with a printer queue around it, need a
    // printer; construction alone is fuzzed for them.
    bool runs =
        Internals::SmallPaper(*report) && (fileMode || Internals::DirectToPrinter(*report) == 0);
    int result = 0;
    if (runs) {
        try {
            result = report->Run();
        } catch (const kesta::fuzz::FatalExit&) {
            result = -1;
        } catch (const StopBeforeHandOff& stop) {
            result = stop.footerResult ? 1 : 0;
            if (result) {
                Internals::Spool(*report)->Append("@EndPage");
                Internals::Spool(*report)->Append("@EndDoc");
            }
        }
    }
    Require(result >= -1 && result <= 1, "Run returned neither 0 nor 1");

    if (fileMode) {
        report.reset();  // closes the output file
        std::string after = ReadBack(out.Descriptor());
        Require(after.compare(0, before.size(), before) == 0,
                "appending changed what the file held before");
    } else if (runs && Internals::Spool(*report)) {
        DrawPages(*Internals::Spool(*report));
    }
    return 0;
}
