// SPDX-License-Identifier: Apache-2.0
// The page spool: zero-terminated text records written once by the report
// engine and then only read by the renderer, the print job and the preview.
// The records grow with the report: in memory up to a threshold, then in an
// unlinked temporary file under TMPDIR, read back through a window.
#ifndef KESTA_PAGE_SPOOL_H
#define KESTA_PAGE_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format_file/page_setup.h"

namespace kesta {

inline constexpr std::int64_t kSpoolUnbounded = INT64_MAX;
inline constexpr int kSpoolRecordMax = 255;  // readers' cut
// Records up to this many bytes stay in memory; the rest go to the file.
inline constexpr std::size_t kSpoolMemoryThreshold = std::size_t{4} << 20;

// Why the last Append that failed did.
enum class SpoolFailure {
    None,
    Refused,   // a null record, or the cursor away from the end
    Bytes,     // the byte bound given at construction
    Pages,     // the page bound (SetPageLimit)
    TempFile,  // the temporary file: SystemError() says why
    NoMemory,
};

class PageSpool {
public:
    // capacity bounds the bytes of records (a negative one makes a spool
    // that refuses everything); memoryThreshold is where they move to the file.
    explicit PageSpool(std::int64_t capacity = kSpoolUnbounded,
                       std::size_t memoryThreshold = kSpoolMemoryThreshold);
    ~PageSpool();
    PageSpool(const PageSpool&) = delete;
    PageSpool& operator=(const PageSpool&) = delete;

    // Each returns errorFlag: 0 success, 1 failure.
    int Append(const char* record);
    int ReadNext(char* out, int maxLength);  // out holds maxLength + 1 bytes
    int Seek(std::int64_t offset);

    int ErrorFlag() const { return errorFlag; }
    std::int64_t Capacity() const { return capacity; }
    std::int64_t Position() const { return position; }
    std::int64_t Used() const { return used; }

    // A report of more pages than this fails at the "@StartPage" that would
    // begin the next one; 0 or less: no bound.
    void SetPageLimit(int pages) { pageLimit = pages; }
    int PageLimit() const { return pageLimit; }
    SpoolFailure Failure() const { return failure; }
    int SystemError() const { return systemError; }  // errno of a TempFile failure
    const std::string& TempFolder() const { return folder; }
    bool InFile() const { return fd >= 0; }

    // Every byte of the records, as they are stored (for checks and tests).
    std::string CopyRecords();

    // Where each page's records begin: the offsets behind the "@StartPage"
    // records, kept as they are appended, so that going to a page costs
    // the same for the last page as for the first.
    const std::vector<std::int64_t>& PageStarts() const { return pageStarts; }

    // The first record (cut as the readers cut it) that holds key, one of
    // the job's header keys, and the offset behind it; false when none does.  The records are
    // scanned once: what was found is kept, and a later call looks only at records appended since.
    bool FindHeader(const char* key, std::string* record, std::int64_t* behind);

    // The page setup the job's graphics output is drawn with; the default
    // one draws as a job without any.
    void SetPageSetup(const PageSetup& s) { pageSetup = s; }
    const PageSetup& Setup() const { return pageSetup; }

private:
    int Fail(SpoolFailure why, int error = 0);
    bool Store(const char* bytes, std::size_t n);
    bool MoveToFile();
    bool FlushTail();
    // Bytes at offset at, contiguous, at least one; null at or past used.
    const char* BytesAt(std::int64_t at, std::size_t* available);
    // The record at offset at, cut to maxLength bytes into out (maxLength + 1
    // bytes); returns the offset behind it (used when it runs to the end).
    std::int64_t RecordAt(std::int64_t at, char* out, int maxLength);

    struct Header {
        std::string key;
        bool found = false;
        std::string record;
        std::int64_t behind = 0;
    };

    std::vector<std::int64_t> pageStarts;
    std::vector<Header> headers;
    std::int64_t headersScanned = 0;
    int errorFlag = 0;
    SpoolFailure failure = SpoolFailure::None;
    int systemError = 0;
    std::int64_t capacity;
    std::size_t memoryThreshold;
    std::int64_t position = 0;
    std::int64_t used = 0;
    int pageLimit = 0;
    PageSetup pageSetup;

    // The records while they are all in memory, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> memory;
    int fd = -1;  // the file, once they moved there
    std::string folder;
    std::int64_t fileBytes = 0;  // records in the file; the tail follows them
    std::vector<char> tail;
    std::vector<char> window;
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool broken = false;  // the file lost records: nothing more is stored
};

// Queries over a recorded job.  Each leaves the cursor behind the record it
// found, or at the end of the spool when the key is missing (result 0 or
// empty text).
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
