// KESTA: report printing from format description files.
//
// A client derives its report class from FormatPrn, implements the three
// hooks (page header, body, page footer), and calls Run().  Inside the hooks
// it selects a section of the format file with KST_Begin, binds values to the
// section's placeholders with KST_Int/KST_Long/KST_Double/KST_String, and
// commits the section with KST_Commit.  All text is GBK bytes.
#ifndef KESTA_H
#define KESTA_H

#include <memory>

#include "kesta_export.h"

namespace kesta {
class FormatFile;
class PageSpool;
class OutputFile;
class PrinterQueue;
class SectionCache;
template <class Tag>
struct Access;

// A descriptor open for writing that the client holds (standard output, a
// pipe, a socket) for file mode.
struct OutputDescriptor {
    int fd;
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
    } value;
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
    char text[50];
    char face[20];
    int height;   // tenths of the default line height
    int width;    // tenths of the default line height
    int column;   // character cell of the placeholder
    int yOffset;  // tenths of the default line height
};

// The section being committed; copied as a whole around a page break.
struct SectionState {
    char sectionName[48];  // at most 40 bytes
    BoundValue values[1000];
    int valueCount;
    RuleItem rules[200];
    FontTextItem fontTexts[100];
    char lineBuffer[10000];
};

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
    // Copies share the loaded format file, the spool and the output file;
    // the last object to go releases them.
    FormatPrn(const FormatPrn&);
    ~FormatPrn();
    FormatPrn& operator=(const FormatPrn&);

    // Prints the whole report; 1 when it was output, 0 when stopped or failed.
    virtual int Run();

protected:
    virtual int PrintHeader(int page) = 0;
    virtual int PrintFooter(int page, int lastPage) = 0;
    virtual int PrintDetail() = 0;

    int KST_Begin(const char* section);
    int& KST_Int(const char* name);
    long& KST_Long(const char* name);
    double& KST_Double(const char* name);
    const char*& KST_String(const char* name);
    int KST_Commit();
    int GetCurrentLine();
    int GotoLine(int line);
    virtual int GetSectionLines(char* section);

private:
    template <class Tag>
    friend struct kesta::Access;

    KESTA_HIDDEN void Constructor(const char* formatFile);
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

#endif
