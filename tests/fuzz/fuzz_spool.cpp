// SPDX-License-Identifier: Apache-2.0
// The page spool: records from the input appended into a spool of a chosen
// capacity (so it runs full), read back with every cut, asked every query,
// positioned on every page, and each page drawn on the recording context.
//
// Input: one byte for the capacity (its high bits: how much of it stays in
// memory before the rest goes to the temporary file), one for the drawing
// parameters, then the records, separated by line feeds.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "spool/page_spool.h"
#include "spool/renderer.h"
#include "support/recording_dc.h"

using namespace kesta;
using kesta::fuzz::Require;

namespace {

void CheckInvariant(const PageSpool& spool) {
    Require(spool.Position() >= 0 && spool.Position() <= spool.Used() &&
                spool.Used() <= spool.Capacity(),
            "spool cursor outside 0 <= position <= used <= capacity");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    kesta::fuzz::Quiet quiet;
    static const int capacities[] = {0, 1, 16, 64, 256, 1024, 4096, 1 << 16};
    const int capacity = capacities[data[0] & 7];
    const std::uint8_t draw = data[1];
    static const std::size_t thresholds[] = {kSpoolMemoryThreshold, 0, 16, 100};
    PageSpool spool(capacity, thresholds[data[0] >> 6 & 3]);
    Require(spool.ErrorFlag() == 0, "a small spool could not be allocated");

    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) end = rest.size();
        std::string record = rest.substr(start, end - start);  // may hold zero bytes
        const std::int64_t usedBefore = spool.Used();
        const int failed = spool.Append(record.c_str());
        const std::size_t stored = std::strlen(record.c_str()) + 1;
        Require(failed ? spool.Used() == usedBefore
                       : spool.Used() == usedBefore + static_cast<std::int64_t>(stored),
                "Append stored other than the whole record or nothing");
        CheckInvariant(spool);
        start = end + 1;
    }

    // Every record back, whole and cut.
    for (int maxLength : {0, 1, 254, 255, 300}) {
        spool.Seek(0);
        std::vector<char> out(static_cast<std::size_t>(maxLength) + 1, 'z');
        int reads = 0;
        while (spool.ReadNext(out.data(), maxLength) == 0) {
            Require(std::strlen(out.data()) <= static_cast<std::size_t>(maxLength),
                    "ReadNext copied more than its maximum");
            Require(++reads <= spool.Used(), "ReadNext never reached the end");
            CheckInvariant(spool);
        }
    }
    // Seeks into the middle of records, and outside the spool.
    const std::int64_t used = spool.Used();
    for (std::int64_t offset : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, used / 2,
                                used - 1, used, used + 1, std::int64_t{INT_MAX}, INT64_MIN}) {
        spool.Seek(offset);
        CheckInvariant(spool);
        char out[kSpoolRecordMax + 1];
        spool.ReadNext(out, kSpoolRecordMax);
        CheckInvariant(spool);
    }
    Require(spool.Append("late") == 1 || spool.Position() == spool.Used(),
            "Append after reading stored a record");

    char printer[100];
    GetPrinterName(spool, printer);
    Require(std::strlen(printer) < sizeof printer, "printer name overran");
    char face[20];
    GetFontFace(spool, face);
    Require(std::strlen(face) < sizeof face, "font face overran");
    GetPageLen(spool);
    GetFirstLineNum(spool);
    GetFontHeight(spool);
    GetFontWidth(spool);
    GetPaperLength(spool);
    const int pages = CountPages(spool);
    Require(pages >= 0, "negative page count");
    for (int page : {-1, 0, 1, pages, pages + 1}) {
        Require(GotoPage(spool, page) == (page <= pages ? 1 : 0),
                "GotoPage disagrees with CountPages");
        CheckInvariant(spool);
    }

    static const double scales[] = {1.0,  0.5,  1.5,  0.0,
                                    -1.0, 1e-9, 1e12, std::numeric_limits<double>::quiet_NaN()};
    static const int offsets[] = {0, 2, -1, INT_MAX, INT_MIN, 1000, -1000, 7};
    static const int dpis[] = {1000, 96, 600, 1};
    for (int page : {0, 1, 2, pages}) {
        test::RecordingDc dc(dpis[draw >> 6 & 3], dpis[draw >> 4 & 3]);
        if (draw & 8) dc.fontMetrics = TextMetrics{draw & 1 ? 0 : 40, draw & 2 ? -5 : 20, 0};
        RenderPage(dc, offsets[draw & 7], offsets[(draw >> 3) & 7], spool, page,
                   scales[(draw + page) & 7]);
        Require(dc.faults.empty(), "the renderer misused the context");
        Require(dc.LiveObjects() == 0, "the renderer leaked a font or pen");
        Require(dc.SelectedFontId() == 0 && dc.SelectedPenId() == 0,
                "the renderer changed the context's font or pen");
    }
    return 0;
}
