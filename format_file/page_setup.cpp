// SPDX-License-Identifier: Apache-2.0
#include "format_file/page_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kesta {

namespace {

// The table row that ParsePaper matches by name and PaperNames lists. Width is the side across the
// page and need not be the shorter one: Continuous-Half is 2410 across and 1397 long.
struct NamedPaper {
    const char* name;
    int width;
    int length;
};

// Portrait sizes in tenths of a millimetre.  The continuous form is the
// 9.5 x 11 in fan-fold paper of ledger printers; its half and third are the
// voucher forms torn from it.  VOUCHER is the 210 x 120 mm accounting voucher
// and VAT-INVOICE the 240 x 140 mm value-added-tax invoice form.
constexpr NamedPaper kPapers[] = {
    {"A3", 2970, 4200},
    {"A4", 2100, 2970},
    {"A5", 1480, 2100},
    {"B5", 1760, 2500},
    {"Letter", 2159, 2794},
    {"Legal", 2159, 3556},
    {"Continuous", 2410, 2794},
    {"Continuous-Half", 2410, 1397},
    {"Continuous-Third", 2410, 931},
    {"Voucher", 2100, 1200},
    {"VAT-Invoice", 2400, 1400},
};

// The largest paper a length of a user paper may describe: 10 m.
constexpr long kLengthMax = 100000;

// Reads one unsigned whole number with the blanks around it and leaves *end at what follows, so
// that the caller can check the separator: "12 ,5" gives 12 with *end at the comma. When no digit
// comes first, *end is not set at all, hence callers look at it only after a true result.
bool Length(const char* text, char** end, int* out) {
    while (*text == ' ' || *text == '\t') ++text;
    // strtol by itself would take a sign or skip a line feed; asking for a digit here refuses
    // "-5", "+5" and empty text.
    if (*text < '0' || *text > '9') return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would refuse
    // a good number.
    errno = 0;
    const long v = std::strtol(text, end, 10);
    // The bound also keeps the cast to int below from losing anything.
    if (errno != 0 || v > kLengthMax) return false;
    while (**end == ' ' || **end == '\t') ++*end;
    *out = static_cast<int>(v);
    return true;
}

// "X,Y" in tenths of a millimetre, either sign.
bool ParseOffsetPair(const char* text, int* x, int* y) {
    if (text == nullptr) return false;
    int v[2] = {};
    const char* p = text;
    // The first round must end at the comma and the second at the end of the text: "-15, 20" gives
    // -15 and 20, while "15" and "1,2,3" are refused. x and y are written only after both rounds
    // pass.
    for (int i = 0; i < 2; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        // The sign is taken off here because Length refuses one.
        const bool negative = *p == '-';
        if (negative) ++p;
        char* end = nullptr;
        // 10000 tenths of a millimetre are 1 m; the test comes before the sign is put back, so it
        // holds both ways.
        if (!Length(p, &end, &v[i]) || v[i] > 10000) return false;
        if (negative) v[i] = -v[i];
        if (*end != (i == 0 ? ',' : '\0')) return false;
        p = end + 1;
    }
    *x = v[0];
    *y = v[1];
    return true;
}

}  // namespace

// Tries the names first, then the two lengths. A name must match whole, so " A4" is refused, but
// blanks around the numbers are skipped: "2100 x 2970" is read as 2100 by 2970.
bool ParsePaper(const char* text, int* width, int* length) {
    if (text == nullptr) return false;
    for (const NamedPaper& p : kPapers) {
        if (strcasecmp(text, p.name) == 0) {
            *width = p.width;
            *length = p.length;
            return true;
        }
    }
    char* end = nullptr;
    int w = 0, l = 0;
    if (!Length(text, &end, &w) || (*end != 'x' && *end != 'X')) return false;
    // Zero is refused because a paperWidth of 0 in PageSetup stands for the job's own paper.
    if (!Length(end + 1, &end, &l) || *end != '\0' || w <= 0 || l <= 0) return false;
    *width = w;
    *length = l;
    return true;
}

bool ParseOrientation(const char* text, bool* landscape) {
    if (text == nullptr) return false;
    if (strcasecmp(text, "PORTRAIT") == 0)
        *landscape = false;
    else if (strcasecmp(text, "LANDSCAPE") == 0)
        *landscape = true;
    else
        return false;
    return true;
}

bool ParseFit(const char* text, PageFit* fit) {
    if (text == nullptr) return false;
    if (strcasecmp(text, "NONE") == 0)
        *fit = PageFit::None;
    else if (strcasecmp(text, "WIDTH") == 0)
        *fit = PageFit::Width;
    else if (strcasecmp(text, "PAGE") == 0)
        *fit = PageFit::Page;
    else
        return false;
    return true;
}

// Collects the lengths in v and touches setup only once the whole text has been read, so a bad
// value leaves the earlier margins as they were.
bool ParseMargins(const char* text, PageSetup* setup) {
    if (text == nullptr) return false;
    int v[4] = {};
    int n = 0;
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        // The count is tested before v[n] is used, so a fifth length fails instead of being
        // written past the array. A comma at the end fails too, as Length finds no digit after it.
        if (n == 4 || !Length(p, &end, &v[n])) return false;
        ++n;
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    // top, right, bottom, left, the missing ones repeating their opposite.
    const int top = v[0];
    // The order of these lines matters, since left may copy a right that was itself filled in.
    // "50" gives 50 on all sides; "10,20" gives top and bottom 10, right and left 20; "10,20,30"
    // changes only the bottom, to 30.
    const int right = n >= 2 ? v[1] : top;
    const int bottom = n >= 3 ? v[2] : top;
    const int left = n >= 4 ? v[3] : right;
    setup->marginTop = top;
    setup->marginRight = right;
    setup->marginBottom = bottom;
    setup->marginLeft = left;
    return true;
}

std::string PaperNames() {
    std::string names;
    for (const NamedPaper& p : kPapers) {
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

// Keys are compared exactly, case included. *expected is filled before the value is read, so it
// holds text after a success too and only the result tells whether the value was taken.
bool ParsePageSetupValue(const char* key, const char* value, PageSetup* setup,
                         std::string* expected) {
    if (std::strcmp(key, "PAPER") == 0) {
        *expected = PaperNames() + " or WIDTHxHEIGHT in 0.1 mm";
        return ParsePaper(value, &setup->paperWidth, &setup->paperLength);
    }
    if (std::strcmp(key, "ORIENTATION") == 0) {
        *expected = "PORTRAIT or LANDSCAPE";
        return ParseOrientation(value, &setup->landscape);
    }
    if (std::strcmp(key, "MARGINS(0.1mm)") == 0) {
        *expected = "one to four lengths in 0.1 mm: TOP,RIGHT,BOTTOM,LEFT";
        return ParseMargins(value, setup);
    }
    if (std::strcmp(key, "FIT") == 0) {
        *expected = "NONE, WIDTH or PAGE";
        return ParseFit(value, &setup->fit);
    }
    if (std::strcmp(key, "FORM_IMAGE") == 0) {
        *expected = "the file of a scanned form: PNG, JPEG or a one-page PDF";
        // Only a missing or empty name is refused here; the file itself is looked at by
        // BackgroundProblem.
        if (value == nullptr || *value == '\0') return false;
        setup->background = value;
        return true;
    }
    if (std::strcmp(key, "FORM_OFFSET(0.1mm)") == 0) {
        *expected = "X,Y in 0.1 mm, each within 1 m either way";
        return ParseOffsetPair(value, &setup->backgroundX, &setup->backgroundY);
    }
    if (std::strcmp(key, "FORM_SCALE(%)") == 0) {
        *expected = "a percentage from 1 to 1000";
        char* end = nullptr;
        int v = 0;
        // "50%" is refused, since nothing but blanks may follow the number.
        if (value == nullptr || !Length(value, &end, &v) || *end != '\0' || v < 1 || v > 1000)
            return false;
        setup->backgroundScale = v;
        return true;
    }
    if (std::strcmp(key, "PRINT_FORM") == 0) {
        *expected = "0 or 1";
        // The whole value is compared, so "01" or "1 " is refused and the first character alone
        // decides below.
        if (value == nullptr || (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0))
            return false;
        setup->printBackground = value[0] == '1';
        return true;
    }
    if (std::strcmp(key, "MILLIMETRE_RULER") == 0) {
        *expected = "0 or 1";
        if (value == nullptr || (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0))
            return false;
        setup->millimetreRuler = value[0] == '1';
        return true;
    }
    *expected = "a page setup key";
    return false;
}

// The slash is kept with the directory: "/srv/a.fmt" and "f.png" give "/srv/f.png". A format path
// without a slash leaves the name relative to the working directory.
std::string BackgroundPathFrom(const std::string& formatPath, const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    const std::size_t slash = formatPath.rfind('/');
    return slash == std::string::npos ? name : formatPath.substr(0, slash + 1) + name;
}

// The kind is only there to receive the check's answer; callers get the error text alone.
std::string BackgroundProblem(const std::string& formatPath, const std::string& name) {
    BackgroundKind kind;
    std::string error;
    if (CheckBackgroundFile(BackgroundPathFrom(formatPath, name), &kind, &error)) return "";
    return error;
}

}  // namespace kesta
