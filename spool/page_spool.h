// The page spool: one fixed block of zero-terminated text records written
// once by the report engine and then only read by the renderer, the print
// job and the preview.
#ifndef KESTA_PAGE_SPOOL_H
#define KESTA_PAGE_SPOOL_H

#include <vector>

namespace kesta {

inline constexpr int kSpoolCapacity = 2097152;
inline constexpr int kSpoolRecordMax = 255;  // readers' cut

class PageSpool {
public:
    explicit PageSpool(int capacity);
    ~PageSpool();
    PageSpool(const PageSpool&) = delete;
    PageSpool& operator=(const PageSpool&) = delete;

    // Each returns errorFlag: 0 success, 1 failure.
    int Append(const char* record);
    int ReadNext(char* out, int maxLength);  // out holds maxLength + 1 bytes
    int Seek(int offset);

    int ErrorFlag() const { return errorFlag; }
    int Capacity() const { return capacity; }
    int Position() const { return position; }
    int Used() const { return used; }
    const char* Buffer() const { return buffer; }

    // Where each page's records begin: the offsets behind the "@StartPage"
    // records, as NextPage finds them from the top.  Indexed on the first
    // call and then only for the records appended since, so that going to
    // a page costs the same for the last page as for the first.
    const std::vector<int>& PageStarts();

private:
    std::vector<int> pageStarts;
    int indexedUpTo = 0;
    int errorFlag = 0;
    char* buffer = nullptr;
    int capacity = 0;
    int position = 0;
    int used = 0;
};

// Queries over a recorded job.  Each starts at the beginning of the spool
// and ends at its end when the key is missing (result 0 or empty text).
void GetPrinterName(PageSpool& spool, char* out);  // out: 100 bytes
int GetPageLen(PageSpool& spool);
int GetFirstLineNum(PageSpool& spool);
char* GetFontFace(PageSpool& spool, char* out);  // out: 20 bytes
int GetFontHeight(PageSpool& spool);
int GetFontWidth(PageSpool& spool);
int GetPaperLength(PageSpool& spool);  // tenths of a millimetre
int NextPage(PageSpool& spool);
int GotoPage(PageSpool& spool, int n);
int CountPages(PageSpool& spool);

}  // namespace kesta

#endif
