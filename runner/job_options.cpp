// SPDX-License-Identifier: Apache-2.0
#include "runner/job_options.h"

#include <KESTA.h>

#include <algorithm>
#include <array>

#include "format_file/page_setup.h"
#include "platform/text_encoding.h"

namespace kesta::runner {

namespace {

// Reads job options given as text into a Job and later hands the job's page setup to a report.
// SetJobOption checks the name against this table, then the value's encoding, then goes through
// one branch per name; a field is assigned only once its value has passed, so a refusal leaves the
// job as it was. The table also feeds IsJobOption and the list in the unknown-name message, so a
// new option needs both an entry here and a branch there.
constexpr std::array<std::string_view, 9> kNames = {
    "paper", "orientation",   "landscape",  "margins",         "fit",
    "sort",  "empty_numbers", "background", "print_background"};

// A length of 0 marks a malformed sequence and ends the scan. Empty text passes, as the loop never
// runs.
bool WellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const int n = Utf8CharLength(text.substr(at));
        if (n == 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes *out on a match alone. The comparison is exact, so "True" or an empty value is refused.
bool Flag(std::string_view value, bool* out) {
    if (value == "true" || value == "1")
        *out = true;
    else if (value == "false" || value == "0")
        *out = false;
    else
        return false;
    return true;
}

std::string Quoted(std::string_view value) {
    // Bounded: a value may be anything a client sent.
    constexpr std::size_t kShown = 80;
    // The byte at cut is the first one left out. With a three-byte character at bytes 79 to 81,
    // cut steps from 80 back to 79 and the whole character is dropped.
    std::size_t cut = std::min(value.size(), kShown);
    // never inside a UTF-8 character: the message stays UTF-8
    while (cut < value.size() && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80)
        --cut;
    std::string shown(value.substr(0, cut));
    if (cut < value.size()) shown += "...";
    return "\"" + shown + "\"";
}

// A page setup value read as the format file's [PAPER] key reads it.
std::string PageSetupValue(std::string_view name, const char* key, std::string_view value,
                           std::string* field) {
    const std::string text(value);
    // The parser takes a C string and would judge just the part before a NUL, while the whole text
    // would be stored.
    if (text.find('\0') != std::string::npos)
        return std::string(name) + " " + Quoted(value) + " holds a NUL";
    // The parsed setup is thrown away: the job keeps the text, and ApplyPageSetup passes that text
    // on.
    PageSetup scratch;
    std::string expected;
    if (!ParsePageSetupValue(key, text.c_str(), &scratch, &expected))
        return std::string(name) + " " + Quoted(value) + " is not a page setup: " + expected;
    *field = text;
    return "";
}

}  // namespace

bool IsJobOption(std::string_view name) {
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

std::string SetJobOption(Job& job, std::string_view name, std::string_view value) {
    // The messages below repeat the name, so one that is not UTF-8 is refused first and not
    // echoed.
    if (!WellFormedUtf8(name)) return "a job option's name is not UTF-8 text";
    if (!IsJobOption(name)) {
        std::string known;
        for (std::string_view n : kNames) known += (known.empty() ? "" : ", ") + std::string(n);
        return "no job option " + Quoted(name) + " (the options: " + known + ")";
    }
    // A path is the system's bytes; every other value is words or numbers.
    if (name != "background" && !WellFormedUtf8(value))
        return std::string(name) + " is not UTF-8 text";
    const std::string flag = std::string(name) + " is true or false";
    bool on = false;
    if (name == "paper") return PageSetupValue(name, "PAPER", value, &job.paper);
    if (name == "orientation") return PageSetupValue(name, "ORIENTATION", value, &job.orientation);
    if (name == "margins") return PageSetupValue(name, "MARGINS(0.1mm)", value, &job.margins);
    if (name == "fit") return PageSetupValue(name, "FIT", value, &job.fit);
    // Shares job.orientation with the orientation option, so whichever of the two is set last
    // wins.
    if (name == "landscape") {
        if (!Flag(value, &on)) return flag;
        job.orientation = on ? "LANDSCAPE" : "PORTRAIT";
        return "";
    }
    if (name == "sort") {
        if (!Flag(value, &on)) return flag;
        job.sort = on;
        return "";
    }
    if (name == "print_background") {
        if (!Flag(value, &on)) return flag;
        job.printBackground = on;
        return "";
    }
    if (name == "empty_numbers") {
        if (value == "error")
            job.emptyNumbers = EmptyNumbers::Error;
        else if (value == "zero")
            job.emptyNumbers = EmptyNumbers::Zero;
        else if (value == "blank")
            job.emptyNumbers = EmptyNumbers::Blank;
        else
            return "empty_numbers is error, zero or blank";
        return "";
    }
    if (name == "background") {
        // Whether it can be read and drawn is the run's to say, with the
        // format file's own form.
        if (value.empty() || value.find('\0') != std::string_view::npos)
            return "background is the path of a scanned form (PNG, JPEG, one-page PDF)";
        job.background = std::string(value);
        return "";
    }
    // Reached only by a name that is in kNames but has no branch above.
    return "no job option " + Quoted(name);
}

bool ApplyPageSetup(const Job& job, FormatPrn& report) {
    // An empty field becomes a null pointer, which stands for "not given" and is told apart from a
    // text.
    auto given = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
    const KestaPageSetup setup{given(job.paper), given(job.orientation), given(job.margins),
                               given(job.fit)};
    // The page setup goes first; when it is refused the background is not tried.
    if (!report.SetPageSetup(setup)) return false;
    // the background of pre-printed forms
    const KestaBackground background{given(job.background), nullptr, nullptr,
                                     job.printBackground ? 1 : -1};
    return report.SetBackground(background) != 0;
}

}  // namespace kesta::runner
