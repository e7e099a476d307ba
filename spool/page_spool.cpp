// SPDX-License-Identifier: Apache-2.0
// The page spool and the queries over a recorded job.
#include "spool/page_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/int_clamp.h"

namespace kesta {

namespace {

constexpr char kStartPage[] = "@StartPage";
// Records written to the file go out in blocks of this size, and are read
// back through a window of the same size.
constexpr std::size_t kBlock = std::size_t{64} << 10;

// The header keys the queries ask for, scanned for together.
constexpr const char* kHeaderKeys[] = {
    "@PinterName=", "@PageLen=",   "@FirstLineNum=",         "@FontFace=",
    "@FontHeight=", "@FontWidth=", "@LineHeight(inch/1000)="};

std::string TempFolderFromEnvironment() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

PageSpool::PageSpool(std::int64_t capacity, std::size_t memoryThreshold)
    : capacity(capacity), memoryThreshold(memoryThreshold) {
    if (capacity < 0) errorFlag = 1;
    for (const char* key : kHeaderKeys) {
        headers.emplace_back();
        headers.back().key = key;
    }
}

PageSpool::~PageSpool() {
    if (fd >= 0) ::close(fd);
}

int PageSpool::Fail(SpoolFailure why, int error) {
    failure = why;
    systemError = error;
    errorFlag = 1;
    return errorFlag;
}

int PageSpool::Append(const char* record) {
    errorFlag = 0;
    if (capacity < 0 || record == nullptr || position != used)
        return Fail(capacity < 0 ? SpoolFailure::Bytes : SpoolFailure::Refused);
    if (broken) return Fail(SpoolFailure::TempFile, systemError);
    // Compared unsigned, without adding 1, so that no length can wrap around.
    const std::size_t n = std::strlen(record);
    if (n >= static_cast<std::uint64_t>(capacity - used)) return Fail(SpoolFailure::Bytes);
    const bool startsPage = n == sizeof kStartPage - 1 && std::memcmp(record, kStartPage, n) == 0;
    if (startsPage && pageLimit > 0 && pageStarts.size() >= static_cast<std::size_t>(pageLimit))
        return Fail(SpoolFailure::Pages);
    try {
        if (startsPage) pageStarts.reserve(pageStarts.size() + 1);
        if (!Store(record, n + 1)) return errorFlag;
    } catch (const std::bad_alloc&) {
        return Fail(SpoolFailure::NoMemory);
    }
    used += static_cast<std::int64_t>(n) + 1;
    position = used;
    if (startsPage) pageStarts.push_back(used);
    return errorFlag;
}

bool PageSpool::Store(const char* bytes, std::size_t n) {
    if (fd < 0 && static_cast<std::uint64_t>(used) + n > memoryThreshold && !MoveToFile())
        return false;
    if (fd < 0) {
        // Block by block: what is stored is never copied again.
        std::int64_t at = used;
        while (n > 0) {
            const std::size_t block = static_cast<std::size_t>(at) / kBlock;
            const std::size_t offset = static_cast<std::size_t>(at) % kBlock;
            if (block == memory.size())
                memory.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            const std::size_t take = std::min(n, kBlock - offset);
            std::memcpy(memory[block].get() + offset, bytes, take);
            bytes += take;
            n -= take;
            at += static_cast<std::int64_t>(take);
        }
        return true;
    }
    tail.insert(tail.end(), bytes, bytes + n);
    return tail.size() < kBlock || FlushTail();
}

bool PageSpool::MoveToFile() {
    folder = TempFolderFromEnvironment();
    std::string pattern = folder + "/kesta-spool-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail(SpoolFailure::TempFile, errno);
        return false;
    }
    // Nobody else needs to see it, and it goes with the process.
    ::unlink(pattern.c_str());
    tail.reserve(kBlock + kSpoolRecordMax);
    for (std::int64_t at = 0; at < used; at += static_cast<std::int64_t>(kBlock)) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(used - at, kBlock));
        tail.assign(memory[static_cast<std::size_t>(at) / kBlock].get(),
                    memory[static_cast<std::size_t>(at) / kBlock].get() + n);
        if (!FlushTail()) return false;
    }
    std::vector<std::unique_ptr<char[]>>().swap(memory);
    return true;
}

bool PageSpool::FlushTail() {
    std::size_t done = 0;
    while (done < tail.size()) {
        const ssize_t n = ::pwrite(fd, tail.data() + done, tail.size() - done,
                                   static_cast<off_t>(fileBytes + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The records of the tail are lost with the file's room; the
            // spool keeps what is on disk and refuses every record after.
            const int error = n < 0 ? errno : ENOSPC;
            broken = true;
            tail.clear();
            used = position = fileBytes;
            if (headersScanned > used) headersScanned = used;
            while (!pageStarts.empty() && pageStarts.back() > used) pageStarts.pop_back();
            Fail(SpoolFailure::TempFile, error);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    fileBytes += static_cast<std::int64_t>(tail.size());
    tail.clear();
    return true;
}

const char* PageSpool::BytesAt(std::int64_t at, std::size_t* available) {
    if (at < 0 || at >= used) return nullptr;
    if (fd < 0) {
        const std::size_t offset = static_cast<std::size_t>(at) % kBlock;
        *available = std::min(static_cast<std::size_t>(used - at), kBlock - offset);
        return memory[static_cast<std::size_t>(at) / kBlock].get() + offset;
    }
    if (at >= fileBytes) {
        *available = static_cast<std::size_t>(used - at);
        return tail.data() + (at - fileBytes);
    }
    if (at < windowStart || at >= windowStart + static_cast<std::int64_t>(windowLength)) {
        if (window.size() < kBlock) window.resize(kBlock);
        const std::int64_t left = fileBytes - at;
        const std::size_t want =
            left < static_cast<std::int64_t>(kBlock) ? static_cast<std::size_t>(left) : kBlock;
        ssize_t n;
        do n = ::pread(fd, window.data(), want, static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        windowLength = 0;
        if (n <= 0) return nullptr;  // a read error reads as the end
        windowStart = at;
        windowLength = static_cast<std::size_t>(n);
    }
    *available = windowLength - static_cast<std::size_t>(at - windowStart);
    return window.data() + (at - windowStart);
}

std::int64_t PageSpool::RecordAt(std::int64_t at, char* out, int maxLength) {
    int copied = 0;
    std::size_t available = 0;
    while (const char* bytes = BytesAt(at, &available)) {
        const void* zero = std::memchr(bytes, '\0', available);
        const std::size_t length =
            zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                            : available;
        const std::size_t room = static_cast<std::size_t>(maxLength - copied);
        const std::size_t take = length < room ? length : room;
        std::memcpy(out + copied, bytes, take);
        copied += static_cast<int>(take);
        at += static_cast<std::int64_t>(length);
        if (zero != nullptr) {
            out[copied] = '\0';
            return at + 1;
        }
    }
    out[copied] = '\0';
    return used;
}

int PageSpool::ReadNext(char* out, int maxLength) {
    errorFlag = 0;
    // A negative length leaves no room even for the terminator, so nothing
    // is written and the cursor stays.
    if (out == nullptr || maxLength < 0 || position >= used) {
        errorFlag = 1;
        return errorFlag;
    }
    // Seek may have put the cursor inside a record; the read is bounded by
    // used all the same, and every record written by Append ends in a zero.
    position = RecordAt(position, out, maxLength);
    return errorFlag;
}

int PageSpool::Seek(std::int64_t offset) {
    errorFlag = 0;
    if (offset < 0 || offset > used) {
        errorFlag = 1;
        return errorFlag;
    }
    position = offset;
    return errorFlag;
}

std::string PageSpool::CopyRecords() {
    std::string all;
    std::size_t available = 0;
    for (std::int64_t at = 0; const char* bytes = BytesAt(at, &available);) {
        all.append(bytes, available);
        at += static_cast<std::int64_t>(available);
    }
    return all;
}

bool PageSpool::FindHeader(const char* key, std::string* record, std::int64_t* behind) {
    Header* wanted = nullptr;
    for (Header& h : headers)
        if (h.key == key) wanted = &h;
    if (wanted == nullptr) return false;  // not a header of the job
    if (!wanted->found && headersScanned < used) {
        char cut[kSpoolRecordMax + 1];
        while (headersScanned < used) {
            const std::int64_t next = RecordAt(headersScanned, cut, kSpoolRecordMax);
            bool missing = false;
            // Page records seldom hold an '@'; the keys all do.
            if (std::strchr(cut, '@') != nullptr) {
                for (Header& h : headers) {
                    if (h.found) continue;
                    if (std::strstr(cut, h.key.c_str()) != nullptr) {
                        h.found = true;
                        h.record = cut;
                        h.behind = next;
                    } else {
                        missing = true;
                    }
                }
            } else {
                missing = true;
            }
            headersScanned = next;
            if (!missing || wanted->found) break;
        }
    }
    if (!wanted->found) return false;
    *record = wanted->record;
    *behind = wanted->behind;
    return true;
}

namespace {

// The cursor and errorFlag as a scan that read to the end leaves them.
void ReadToTheEnd(PageSpool& spool) {
    char none[1];
    spool.Seek(spool.Used());
    spool.ReadNext(none, 0);
}

// The value of the first record holding key, or nullptr when no record does;
// record receives that record as the readers cut it.  The cursor ends as a
// scan from the top would leave it.
const char* FindHeader(PageSpool& spool, const char* key, std::string& record) {
    std::int64_t behind = 0;
    if (!spool.FindHeader(key, &record, &behind)) {
        ReadToTheEnd(spool);
        return nullptr;
    }
    spool.Seek(behind);
    const std::size_t equal = record.find('=');
    return equal != std::string::npos ? record.c_str() + equal + 1 : record.c_str() + record.size();
}

// atoi's reading (blanks, sign, digits, 0 without digits), but a value beyond
// int is clamped instead of being undefined.
int HeaderInt(PageSpool& spool, const char* key) {
    std::string record;
    const char* value = FindHeader(spool, key, record);
    if (value == nullptr) return 0;
    return ClampToInt(std::strtoll(value, nullptr, 10));
}

// Copies the value cut to size - 1 bytes; empty when the key is missing.
void HeaderText(PageSpool& spool, const char* key, char* out, std::size_t size) {
    if (out == nullptr) return;
    std::string record;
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
    return ClampToInt(length);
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
    const std::vector<std::int64_t>& starts = spool.PageStarts();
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
