// SPDX-License-Identifier: Apache-2.0
// The page spool and the queries over a recorded job.
#include "spool/page_spool.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kesta {

PageSpool::PageSpool(int capacity) : capacity(capacity) {
    // A negative size cannot be allocated; the capacity is kept as given so
    // that the caller can still report what it asked for.
    if (capacity >= 0) buffer = new (std::nothrow) char[static_cast<std::size_t>(capacity)];
    if (buffer == nullptr) errorFlag = 1;
}

PageSpool::~PageSpool() { delete[] buffer; }

int PageSpool::Append(const char* record) {
    errorFlag = 0;
    if (buffer == nullptr || record == nullptr || position != used) {
        errorFlag = 1;
        return errorFlag;
    }
    // Compared unsigned, without adding 1, so that no length can wrap around.
    const std::size_t n = std::strlen(record);
    const std::size_t room = static_cast<std::size_t>(capacity - position);
    if (n >= room) {
        errorFlag = 1;
        return errorFlag;
    }
    std::memcpy(buffer + position, record, n + 1);
    position += static_cast<int>(n) + 1;
    used = position;
    return errorFlag;
}

int PageSpool::ReadNext(char* out, int maxLength) {
    errorFlag = 0;
    // A negative length leaves no room even for the terminator, so nothing
    // is written and the cursor stays.
    if (out == nullptr || maxLength < 0 || position >= used) {
        errorFlag = 1;
        return errorFlag;
    }
    // Seek may have put the cursor inside a record; the scan is bounded by
    // used all the same, and every record written by Append ends in a zero.
    int at = position;
    int copied = 0;
    while (at < used && buffer[at] != '\0' && copied < maxLength) out[copied++] = buffer[at++];
    out[copied] = '\0';
    while (at < used && buffer[at] != '\0') ++at;  // the cut tail of a long record
    position = at < used ? at + 1 : used;
    return errorFlag;
}

int PageSpool::Seek(int offset) {
    errorFlag = 0;
    if (offset < 0 || offset > used) {
        errorFlag = 1;
        return errorFlag;
    }
    position = offset;
    return errorFlag;
}

namespace {

constexpr char kStartPage[] = "@StartPage";

// The cursor and errorFlag as a scan that read to the end leaves them.
void ReadToTheEnd(PageSpool& spool) {
    char none[1];
    spool.Seek(spool.Used());
    spool.ReadNext(none, 0);
}

}  // namespace

const std::vector<int>& PageSpool::PageStarts() {
    // Every record Append wrote ends in a zero, so the records from the top
    // are the strings between the zeros; a record cut by the readers to
    // kSpoolRecordMax bytes is "@StartPage" only when it is exactly that.
    while (indexedUpTo < used) {
        const char* record = buffer + indexedUpTo;
        std::size_t length = strnlen(record, static_cast<std::size_t>(used - indexedUpTo));
        indexedUpTo += static_cast<int>(length) + 1;
        if (indexedUpTo > used) indexedUpTo = used;
        if (length == sizeof kStartPage - 1 && std::memcmp(record, kStartPage, length) == 0)
            pageStarts.push_back(indexedUpTo);
    }
    return pageStarts;
}

namespace {

// The value of the first record holding key, or nullptr when no record does;
// record receives that record as the readers cut it.
const char* FindHeader(PageSpool& spool, const char* key, char (&record)[kSpoolRecordMax + 1]) {
    spool.Seek(0);
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) {
        if (std::strstr(record, key) != nullptr) {
            const char* equal = std::strchr(record, '=');
            return equal != nullptr ? equal + 1 : record + std::strlen(record);
        }
    }
    return nullptr;
}

// atoi's reading (blanks, sign, digits, 0 without digits), but a value beyond
// int is clamped instead of being undefined.
int HeaderInt(PageSpool& spool, const char* key) {
    char record[kSpoolRecordMax + 1];
    const char* value = FindHeader(spool, key, record);
    if (value == nullptr) return 0;
    const long long n = std::strtoll(value, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// Copies the value cut to size - 1 bytes; empty when the key is missing.
void HeaderText(PageSpool& spool, const char* key, char* out, std::size_t size) {
    if (out == nullptr) return;
    char record[kSpoolRecordMax + 1];
    const char* value = FindHeader(spool, key, record);
    std::size_t n = value != nullptr ? std::strlen(value) : 0;
    if (n > size - 1) n = size - 1;
    if (n > 0) std::memcpy(out, value, n);
    out[n] = '\0';
}

}  // namespace

void GetPrinterName(PageSpool& spool, char* out) { HeaderText(spool, "@PinterName=", out, 100); }

int GetPageLen(PageSpool& spool) { return HeaderInt(spool, "@PageLen="); }

int GetFirstLineNum(PageSpool& spool) { return HeaderInt(spool, "@FirstLineNum="); }

char* GetFontFace(PageSpool& spool, char* out) {
    HeaderText(spool, "@FontFace=", out, 20);
    return out;
}

int GetFontHeight(PageSpool& spool) { return HeaderInt(spool, "@FontHeight="); }

int GetFontWidth(PageSpool& spool) { return HeaderInt(spool, "@FontWidth="); }

int GetPaperLength(PageSpool& spool) {
    const int lineHeight = HeaderInt(spool, "@LineHeight(inch/1000)=");
    const int pageLen = HeaderInt(spool, "@PageLen=");
    // The product is taken in 64 bits (an int product of two large header
    // values would overflow), and the result is clamped to int.
    const std::int64_t product = static_cast<std::int64_t>(pageLen) * lineHeight;
    const double length = static_cast<double>(product) * 254 / 1000;
    if (length >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (length <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(length);
}

int NextPage(PageSpool& spool) {
    char record[kSpoolRecordMax + 1];
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) {
        if (std::strcmp(record, kStartPage) == 0) return 1;
    }
    return 0;
}

int GotoPage(PageSpool& spool, int n) {
    spool.Seek(0);
    if (n <= 0) return 1;
    const std::vector<int>& starts = spool.PageStarts();
    if (static_cast<std::size_t>(n) > starts.size()) {
        ReadToTheEnd(spool);
        return 0;
    }
    spool.Seek(starts[static_cast<std::size_t>(n) - 1]);
    return 1;
}

int CountPages(PageSpool& spool) {
    int count = static_cast<int>(spool.PageStarts().size());
    ReadToTheEnd(spool);
    return count;
}

}  // namespace kesta
