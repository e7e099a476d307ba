// SPDX-License-Identifier: Apache-2.0
// KESTA: report printing from format description files.
//
// A client derives its report class from FormatPrn, implements the three
// hooks (page header, body, page footer), and calls Run().  Inside the hooks
// it selects a section of the format file with KST_Begin, binds values to the
// section's placeholders with KST_Int/KST_Long/KST_Double/KST_String, and
// commits the section with KST_Commit.  Output is GBK bytes; the client's
// text is GBK too, or UTF-8 with a UTF-8 format file (SetTextEncoding).
#ifndef KESTA_H
#define KESTA_H

#include <memory>

#include "kesta_export.h"
#include "kesta_version.h"

namespace kesta {
class FormatFile;
class PageSpool;
class OutputFile;
class PrinterQueue;
class SectionCache;
#if defined(KESTA_BUILDING) || defined(KESTA_PRIVATE_ACCESS)
// The library's own way to the private members below; a client sees
// neither it nor the friend declaration that opens them.
template <class Tag>
struct Access;
#endif

// A descriptor open for writing that the client holds (standard output, a
// pipe, a socket) for file mode.
struct OutputDescriptor {
    int fd;  // open for writing; the client closes it
};
}  // namespace kesta

// One value bound to a placeholder name since the section was selected.
struct BoundValue {
    char type;      // 'i' int, 'l' long, 'd' double, 's' text
    char name[40];  // at most 39 bytes
    union {
        int i;
        long l;
        double d;
        const char* s;  // the client's text; not copied
    } value;            // by type
};

// A line-drawing item of the line being committed (spool mode).
struct RuleItem {
    char kind;           // '-', '=' or '|'
    int column;          // character cell of the placeholder
    int penWidth;        // for '=' the top edge
    int bottomPenWidth;  // '=' only
    int length;          // character cells
};

// A text in its own font on the line being committed.
struct FontTextItem {
    char text[50];  // GBK, ended by a NUL
    char face[20];  // the font's face name
    int height;     // tenths of the default line height
    int width;      // tenths of the default line height
    int column;     // character cell of the placeholder
    int yOffset;    // tenths of the default line height
};

// The section being committed; copied as a whole around a page break.
struct SectionState {
    char sectionName[48];         // at most 40 bytes
    BoundValue values[1000];      // bound since the section was selected
    int valueCount;               // how many of values are bound
    RuleItem rules[200];          // the line's rules
    FontTextItem fontTexts[100];  // the line's font texts
    char lineBuffer[10000];       // the line as it is being filled in
};

// Where a report goes, chosen by the client: in place of the format file's
// DIRECT_TO_PRINTER, PREVIEW and PRINTER_NAME, so that one format file serves
// every output without being edited.  The format file's other settings
// (printer codes, paper, fonts) apply as they do with the other constructors.
struct KestaOutput {
    // The three ways a report can go.
    enum Mode : int {
        Direct,  // raw bytes to a printer queue, framed by the file's printer codes
        Spool,   // drawn pages: printed, shown in the preview, or made into files
        File,    // text lines into a file
    };
    // Which of the three ways this report goes.
    Mode mode;
    // Direct and Spool: the printer; Spool also takes "pdf:PATH" for a PDF
    // file and "png:PREFIX" for one PNG per page (PREFIX-0001.png, ...).
    // Null: the file's PRINTER_NAME, then the system's default printer.
    // File: the output file.
    const char* target;
    // Spool: 1 shows the print preview (printing from it to the printer),
    // 0 prints at once.
    int preview;
    // File: 1 appends to the file (asking whether to create a missing one),
    // 0 creates or empties it.
    int append;
};

// The page setup of a report's drawn pages (spool mode: print, preview, PDF,
// PNG), in place of the format file's [PAPER] PAPER, ORIENTATION,
// MARGINS(0.1mm) and FIT; a null member keeps the file's.  The values are
// written as in the format file (docs/format-file.md).
struct KestaPageSetup {
    const char* paper;        // "A4", "Letter", ... or "WIDTHxHEIGHT" in 0.1 mm
    const char* orientation;  // "PORTRAIT" or "LANDSCAPE"
    const char* margins;      // "TOP,RIGHT,BOTTOM,LEFT" in 0.1 mm, one to four of them
    const char* fit;          // "NONE", "WIDTH" or "PAGE"
};

// A scanned form drawn under the fields of the drawn pages (the preview,
// PDF and PNG output; a printer only when print is 1; never direct mode), in
// place of the format file's [PAPER] FORM_IMAGE, FORM_OFFSET(0.1mm),
// FORM_SCALE(%) and PRINT_FORM; a null member (print -1) keeps
// the file's.
struct KestaBackground {
    const char* file;    // PNG, JPEG or a one-page PDF, from the working folder
    const char* offset;  // "X,Y" in 0.1 mm: its top-left corner on the paper
    const char* scale;   // percent of the size its resolution gives it, 1 to 1000
    int print;           // 1: printed on a printer too, 0: not, -1: as the file says
};

// The base of a client's report: a format file, where its output goes, and
// the hooks the client implements to print its pages.
class KESTA_API FormatPrn {
public:
    // Direct mode (DIRECT_TO_PRINTER=1) or spool mode (any other value).
    // printerName may be null: the format file's PRINTER_NAME, then the
    // system default printer are used.
    FormatPrn(const char* formatFile, const char* printerName);
    // File mode: mode 0 creates or empties outputFile, mode 1 appends to it.
    // A file made anew (mode 0) takes its place only once a run succeeds: a
    // run that fails leaves the file as it was.
    FormatPrn(const char* formatFile, const char* outputFile, int mode);
    // File mode on a descriptor: lines are written where it stands, and it
    // is neither reopened, emptied nor closed.
    FormatPrn(const char* formatFile, kesta::OutputDescriptor output);
    // The output the client chooses, whatever the format file's
    // DIRECT_TO_PRINTER, PREVIEW and PRINTER_NAME say.  An output the file
    // does not choose works the same as one it does: e.g. {KestaOutput::Spool,
    // "pdf:/tmp/r.pdf", 0, 0} makes a PDF from a file written for a printer.
    FormatPrn(const char* formatFile, const KestaOutput& output);
    // Copies share the loaded format file, the spool and the output file;
    // the last object to go releases them.
    FormatPrn(const FormatPrn&);
    ~FormatPrn();
    // Shares the other object's format file, spool and output file, as a copy.
    FormatPrn& operator=(const FormatPrn&);

    // Prints the whole report; 1 when it was output, 0 when stopped or failed.
    virtual int Run();

    // Page setup of the drawn pages, before Run; 1 when taken (a report
    // that draws no pages ignores it), 0 when a value is none the format
    // file could hold: the last error says which, nothing was changed.
    int SetPageSetup(const KestaPageSetup& setup);
    // The background of the drawn pages, before Run; 1 when taken (a report
    // that draws no pages ignores it), 0 when a value is wrong or the file
    // cannot be read: the last error says which, nothing was changed.
    int SetBackground(const KestaBackground& background);

    // The encoding of the text the client passes: the names given to
    // KST_Begin, KST_Int, KST_Long, KST_Double, KST_String and
    // GetSectionLines, and KST_String's texts.  "UTF-8" or "GBK" (in any
    // case); by default the format file's, UTF-8 for a file declared
    // ENCODING=UTF-8 or begun with a byte-order mark, GBK for any other.
    // UTF-8 text is converted to GBK once, as it comes in; a text that is
    // no UTF-8 at all is taken as GBK.  Output is GBK either way, and the
    // limits of names count their GBK bytes.  Copies share it.  1 when
    // taken, 0 for any other name (the last error says so; nothing changed).
    int SetTextEncoding(const char* encoding);

protected:
    // The client's hooks; each returns non-zero to let the run go on, 0 to
    // stop it.  Prints the page header of page (numbered from 1).
    virtual int PrintHeader(int page) = 0;
    // Prints the page footer of page; lastPage is 1 for the footer of the
    // last page, 0 for one written at a page break.
    virtual int PrintFooter(int page, int lastPage) = 0;
    // Prints the whole report body; the page breaks happen in KST_Commit.
    virtual int PrintDetail() = 0;

    // Selects the section (at most its first 40 bytes) for the following
    // bindings and the next KST_Commit, and forgets the values bound; 1.
    int KST_Begin(const char* section);
    // Binds name (at most 39 bytes) to a new int; assign it through the
    // reference before KST_Commit.  The first binding of a name is used.
    int& KST_Int(const char* name);
    // Binds name to a new long, like KST_Int.
    long& KST_Long(const char* name);
    // Binds name to a new double, like KST_Int.
    double& KST_Double(const char* name);
    // Binds name to the client's text (not copied: it must live until
    // KST_Commit has run), like KST_Int.
    const char*& KST_String(const char* name);
    // Outputs every template line of the selected section with the bound
    // values, breaking the page where a line falls on the footer; 1 when
    // every line was output, 0 on failure.
    int KST_Commit();
    // The number of the line the next output line takes on this page.
    int GetCurrentLine();
    // Moves down the page to line, leaving the lines between empty; 0 when
    // line lies above the current one or the output fails, else 1.
    int GotoLine(int line);
    // The LINES value of a section of the format file, 0 when the section
    // or its LINES is missing; Run calls it to decide on the filler lines
    // (with 填充行 in the client's encoding, see SetTextEncoding).
    virtual int GetSectionLines(char* section);

private:
#if defined(KESTA_BUILDING) || defined(KESTA_PRIVATE_ACCESS)
    template <class Tag>
    friend struct kesta::Access;
#endif

    // forcedDirect, forcedPreview: the client's choice, or -1 for the file's.
    KESTA_HIDDEN void Constructor(const char* formatFile, int forcedDirect = -1,
                                  int forcedPreview = -1);
    KESTA_HIDDEN void ChoosePrinter(const char* clientPrinter, bool clientFirst);
    KESTA_HIDDEN void OpenOutputFile(const char* outputFile, int mode);
    KESTA_HIDDEN int StartPrinter();
    KESTA_HIDDEN int EndPrinter();
    KESTA_HIDDEN int SetPageLen();
    KESTA_HIDDEN int SetLineHeight();
    KESTA_HIDDEN int ChangePage();
    KESTA_HIDDEN int PrintString(const char* text, int length);
    KESTA_HIDDEN int OutputLost();

    int failed;
    int inFooter;
    int firstLineNumber;
    int currentLine;
    int pageSize;
    int headerBegin;
    int detailBegin;
    int footerBegin;
    int pauseBetweenPages;
    std::shared_ptr<kesta::FormatFile> formatFile;
    int pageNumber;
    int directToPrinter;
    int preview;
    std::shared_ptr<kesta::PageSpool> spool;
    int defaultLineHeight;
    int lineHeightTenths;
    char fontFace[20];
    int fontHeight;
    int fontWidth;
    int inPages;
    int toFile;
    std::shared_ptr<kesta::OutputFile> outFile;
    SectionState current;
    SectionState savedSection;
    char prefix[10000];
    char suffix[10000];
    char recordBuffer[10000];
    char printerName[100];
    std::shared_ptr<kesta::PrinterQueue> printerHandle;
    // Depth of page breaks in progress inside KST_Commit; a break started
    // from a header or footer hook of another break must not overwrite
    // savedSection.
    int breakDepth;
    // The sections' template lines, parsed once; shared like the file.
    std::shared_ptr<kesta::SectionCache> sectionCache;
};

// Writes amount in Chinese capital money words (GBK) into out, which must
// hold at least 65 bytes.
KESTA_API void convertPrint(double amount, char* out);

// Called after each page that a spool-mode Run prints at once (PREVIEW=0)
// has drawn, with that page's number and the report's pages: a long report
// can show how far its printing got.  Set for the calling thread only; null
// removes it.
using KST_PageDrawn = void (*)(int page, int pages, void* context);
// Sets the calling thread's KST_PageDrawn and the context it is called with.
KESTA_API void KST_SetPageDrawn(KST_PageDrawn callback, void* context);

#endif
