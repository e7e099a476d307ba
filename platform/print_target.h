// SPDX-License-Identifier: Apache-2.0
// Where the graphics print job draws its pages: a printer, or a file that
// stands in for one.  A name designates
//   a CUPS destination            ("Office", "kesta-pdf"), printed through Qt;
//   "pdf:PATH"                    one PDF file, every page one PDF page;
//   "png:PREFIX"                  one PNG image per page, PREFIX-0001.png, ...
// PATH and PREFIX are file-name bytes, used as they are.  File targets have
// no paper of their own: they always take the paper the job asks for.
#ifndef KESTA_PLATFORM_PRINT_TARGET_H
#define KESTA_PLATFORM_PRINT_TARGET_H

#include <cstring>
#include <memory>
#include <string>

namespace kesta {

class DeviceContext;

inline constexpr char kPdfTargetPrefix[] = "pdf:";
inline constexpr char kPngTargetPrefix[] = "png:";
inline bool IsFileTargetName(const char* name) {
    return name != nullptr &&
           (std::strncmp(name, kPdfTargetPrefix, sizeof kPdfTargetPrefix - 1) == 0 ||
            std::strncmp(name, kPngTargetPrefix, sizeof kPngTargetPrefix - 1) == 0);
}

// True when the file target name (pdf:PATH, png:PREFIX) would write over
// the file at path, through links or another hard link too: a PDF that is
// the file, or one of the pages PREFIX-0001.png on that a report replaces or
// removes.  A report must not make its own format file into pages.
bool FileTargetWritesOver(const char* name, const char* path);

// Resolutions of the file targets: a PDF page has the dots of a common laser
// printer (a pen of width 1 is one such dot); a page image is sharp enough to
// read small print and still a few megabytes.
inline constexpr int kPdfTargetDpi = 600;
inline constexpr int kPngTargetDpi = 150;

// A user-defined paper in tenths of a millimetre.
struct PaperSize {
    int width = 0;
    int length = 0;
};

// One document of pages.  Calls come in the order StartDoc, then StartPage
// and EndPage for every page, then EndDoc.  A call that fails says why in
// the thread's last error (platform/last_error.h).
class PrintTarget {
public:
    virtual ~PrintTarget() = default;

    // Begins the document with the title (GBK); false when it cannot begin:
    // nothing is printed or written then.
    virtual bool StartDoc(const char* title) = 0;
    // Reads the background file at path for the pages' DrawBackground, before
    // StartDoc: a file that cannot be drawn fails before anything is printed.
    // False with the last error set.
    virtual bool LoadBackground(const std::string& path) {
        (void)path;
        return true;
    }
    virtual bool StartPage() = 0;
    // The open page's context, its origin at the paper's top-left corner;
    // null outside a page.
    virtual DeviceContext* Page() = 0;
    virtual bool EndPage() = 0;
    // Hands the document over (to the print system, or to its files); false
    // when that is known to have failed.
    virtual bool EndDoc() = 0;

    // Width in millimetres of what can be drawn on the target's paper.
    virtual int HorizontalSizeMm() = 0;
};

// The target of that name, on paper when usePaper is set and the printer's
// own paper otherwise (file targets always use paper), full page and without
// margins on the paper asked for.  Null, with the last error set, when no
// such printer exists, no print server answers, the name is empty or the
// drawing part cannot be loaded.
std::unique_ptr<PrintTarget> OpenPrintTarget(const char* name, const PaperSize& paper,
                                             bool usePaper);

}  // namespace kesta

#endif
