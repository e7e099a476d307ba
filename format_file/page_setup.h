// SPDX-License-Identifier: Apache-2.0
// Page setup of the graphics output: the paper the pages are drawn on, its
// orientation, margins and how the recorded page is scaled onto it.  A job
// without any of it prints as it always did: on user paper 355.6 mm wide and
// as long as the page, at the top-left corner, unscaled.
#ifndef KESTA_FORMAT_FILE_PAGE_SETUP_H
#define KESTA_FORMAT_FILE_PAGE_SETUP_H

#include <string>

#include "platform/background_file.h"

namespace kesta {

enum class PageFit { None, Width, Page };

// Lengths in tenths of a millimetre.
struct PageSetup {
    int paperWidth = 0;  // 0: the job's own paper (355.6 mm by the page length)
    int paperLength = 0;
    bool landscape = false;  // the paper's long side across
    int marginLeft = 0;
    int marginTop = 0;
    int marginRight = 0;
    int marginBottom = 0;
    PageFit fit = PageFit::None;
    // A scanned form drawn under the fields: the file (PNG, JPEG or a
    // one-page PDF), its top-left corner on the paper (before the printer's
    // offset, which moves it with the fields), and its size in percent of
    // the size its resolution gives it.  Drawn in the preview and in PDF and
    // PNG output; on a printer only with printBackground; never in direct mode.
    std::string background;
    int backgroundX = 0;
    int backgroundY = 0;
    int backgroundScale = 100;
    bool printBackground = false;
    // A millimetre scale along the paper's top and left edges (where the
    // printer's offset puts them): kesta calibrate's ruler page.
    bool millimetreRuler = false;

    bool operator==(const PageSetup&) const = default;
};

// A paper by name (case ignored: "A4", "Letter", "Continuous-Half"...) or as
// WIDTHxHEIGHT in tenths of a millimetre ("2100x2970"); false, leaving the
// sizes alone, when text is neither.
bool ParsePaper(const char* text, int* width, int* length);
// "PORTRAIT" or "LANDSCAPE", case ignored.
bool ParseOrientation(const char* text, bool* landscape);
// "NONE", "WIDTH" or "PAGE", case ignored.
bool ParseFit(const char* text, PageFit* fit);
// One to four lengths, comma-separated, in tenths of a millimetre, as CSS
// gives them: all; top/bottom,left/right; top,left/right,bottom;
// top,right,bottom,left.
bool ParseMargins(const char* text, PageSetup* setup);

// The named papers, for messages and the guide: "A4, A5, ...".
std::string PaperNames();

// The keys of [PAPER] that set a page up, the first four in the order of
// KestaPageSetup, the background's after them.  None holds another (a
// lookup would stop at the longer one): hence FORM_IMAGE, not BACKGROUND
// beside a BACKGROUND_OFFSET.
inline constexpr const char* kPageSetupKeys[] = {
    "PAPER",         "ORIENTATION", "MARGINS(0.1mm)",  "FIT", "FORM_IMAGE", "FORM_OFFSET(0.1mm)",
    "FORM_SCALE(%)", "PRINT_FORM",  "MILLIMETRE_RULER"};
// The value of one of those keys read into setup; false, with what the key
// takes in *expected, when it says nothing known (or key is none of them).
bool ParsePageSetupValue(const char* key, const char* value, PageSetup* setup,
                         std::string* expected);

// A background named in the format file at formatPath stands beside it
// when its name is relative.
std::string BackgroundPathFrom(const std::string& formatPath, const std::string& name);

// The form a format file at formatPath names (FORM_IMAGE), checked as the
// engine checks it before drawing: "" when it can be used, else why not
// ("cannot open the background f.png: No such file or directory").
std::string BackgroundProblem(const std::string& formatPath, const std::string& name);

}  // namespace kesta

#endif
