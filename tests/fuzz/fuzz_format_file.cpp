// SPDX-License-Identifier: Apache-2.0
// The format description file: loading arbitrary bytes, then every lookup
// with the section and key names the file itself mentions, every cursor
// operation, and the text functions on its lines.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format_file/format_file.h"
#include "fuzz_support.h"

using namespace kesta;
using kesta::fuzz::Require;

namespace {

// Caps each set with its fixed names counted in. Both sets start with five, so a file adds at most
// three sections and three keys, and the lookups stay within 8 * 8 pairs however long the file is.
constexpr std::size_t kMaxNames = 8;

// Names to ask for: what stands inside brackets and before an "=", the
// fixed ones, and a few that no file should hold.
void CollectNames(const std::vector<std::string>& lines, std::vector<std::string>& sections,
                  std::vector<std::string>& keys) {
    std::set<std::string> s = {"PAPER", "OPTION", "FONT", "PRINTER_COMMANDS", ""};
    std::set<std::string> k = {"LINES", "PAGE_SIZE", "FACE", "", "="};
    for (const auto& line : lines) {
        auto open = line.find('['), close = line.find(']');
        // The first "]" must come after the first "[": "[A]" gives "A", while "a]b[c]" is passed
        // over. Without close > open the length below would wrap around.
        if (open != std::string::npos && close != std::string::npos && close > open &&
            s.size() < kMaxNames)
            s.insert(line.substr(open + 1, close - open - 1));
        auto equal = line.find('=');
        // Blanks are kept and the first "=" counts: "A =B=C" asks for "A ", and "=x" for the empty
        // key that is already there.
        if (equal != std::string::npos && k.size() < kMaxNames) k.insert(line.substr(0, equal));
    }
    sections.assign(s.begin(), s.end());
    keys.assign(k.begin(), k.end());
}

void TextFunctions(const std::string& line) {
    std::vector<char> work(line.begin(), line.end());
    work.push_back('\0');
    const char* text = work.data();
    ContainsInOrder(text, 0);
    ContainsInOrder(text, 3, "[", "", "]");
    // The text is searched for itself, which uses it up, and then for an "=" after it.
    ContainsInOrder(text, 2, text, "=");
    std::vector<char> copy(work);
    // Source and destination are the same buffer, so this tests working in place. It is done on a
    // copy because text is still needed below.
    RemoveBlanks(copy.data(), copy.data());
    Require(std::strlen(copy.data()) <= std::strlen(text), "RemoveBlanks grew the text");
    copy = work;
    RemoveBlanksBeforeEqual(copy.data(), copy.data());
    for (char separator : {',', '=', '\0'}) {
        for (int n : {-1, 0, 1, 2, 7}) {
            const char* at = FindNth(text, separator, n);
            // The terminator counts as inside, since a search for '\0' may stop on it.
            Require(at == nullptr || (at >= text && at <= text + std::strlen(text)),
                    "FindNth outside the text");
            for (int size : {1, 2, 5, 50}) {
                // Exactly size bytes, so a write past them is caught.
                std::vector<char> field(static_cast<std::size_t>(size), 'x');
                // The field is examined only when GetField returns non-null; after a null its
                // contents are left open.
                char* got = GetField(text, separator, n, field.data(), size);
                if (got)
                    Require(std::memchr(field.data(), '\0', field.size()) != nullptr,
                            "GetField left its field unterminated");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::fuzz::Quiet quiet;
    kesta::fuzz::MemoryFile input(data, size);
    FormatFile file(input.Path());
    // A file marked or declared UTF-8 is held converted, or refused whole.
    kesta::FormatText expected;
    // A second load of the same bytes gives the reference that the file object is compared with.
    kesta::LoadStatus status =
        expected.LoadBytes(std::string(reinterpret_cast<const char*>(data), size));
    const bool utf8 = expected.fromUtf8() || status == kesta::LoadStatus::NotGbk;
    // For UTF-8 input the load status decides; for other input only the raw size does, and a file
    // of exactly kMaxFormatFileSize bytes must still load.
    if (utf8 ? status != kesta::LoadStatus::Loaded
             : size > static_cast<std::size_t>(kMaxFormatFileSize)) {
        Require(file.ErrorFlag() == 1 && file.Size() == 0, "a file over the limit was loaded");
        return 0;
    }
    Require(file.ErrorFlag() == 0 && file.Size() == static_cast<int>(expected.bytes().size()) &&
                std::memcmp(file.Data(), expected.bytes().data(), expected.bytes().size()) == 0,
            "a file within the limit was not loaded whole");
    // Conversion can change the length, so the read limits and cursor offsets below must use the
    // bytes held, not the input.
    size = expected.bytes().size();  // what the lookups below walk

    // The lines as ReadLine gives them, with buffers of several sizes.
    std::vector<std::string> lines;
    {
        std::vector<char> buffer(kLineBufferSize);
        file.Seek(0, 0);
        while (file.ReadLine(buffer.data(), kLineBufferSize) == 0) {
            Require(std::strlen(buffer.data()) < static_cast<std::size_t>(kLineBufferSize),
                    "ReadLine overran its buffer");
            lines.emplace_back(buffer.data());
            // With size bytes there are at most size line feeds, hence size + 1 lines; an empty
            // file may give one. More reads mean the cursor has stopped moving.
            Require(lines.size() <= size + 1, "ReadLine never reached the end");
        }
        // A length of 1 has room for the terminator alone, yet the reads must still come to an
        // end.
        for (int maxLength : {1, 2, 3, 17}) {
            std::vector<char> small(static_cast<std::size_t>(maxLength));
            file.Seek(0, 0);
            std::size_t reads = 0;
            while (file.ReadLine(small.data(), maxLength) == 0)
                Require(++reads <= size + 1, "ReadLine never reached the end");
        }
    }

    std::vector<std::string> sections, keys;
    CollectNames(lines, sections, keys);
    for (const auto& section : sections) {
        for (const auto& key : keys) {
            for (int valueSize : {1, kLineBufferSize}) {
                // Filled with 'v' so that a zero byte found later can only have been written by
                // GetValue.
                std::vector<char> value(static_cast<std::size_t>(valueSize), 'v');
                if (file.GetValue(section.c_str(), key.c_str(), value.data(), valueSize) == 0)
                    Require(std::memchr(value.data(), '\0', value.size()) != nullptr,
                            "GetValue left its value unterminated");
            }
        }
        int count = file.GetLines(section.c_str());
        std::vector<char> line(kLineBufferSize);
        const int after = count < INT32_MAX ? count + 1 : count;  // LINES may say INT_MAX
        // Covers below, at and past the ends: a count of 3 asks for -1, 0, 1, 2, 3 and 4.
        for (int n : {-1, 0, 1, 2, count, after}) {
            file.GetNthLine(section.c_str(), line.data(), n, kLineBufferSize);
            file.GetNthLine(section.c_str(), line.data(), n, 2);
        }
    }

    // The cursor at and beyond both ends.
    for (int offset : {-1, 0, 1, static_cast<int>(size) - 1, static_cast<int>(size),
                       static_cast<int>(size) + 1, INT32_MAX, INT32_MIN}) {
        for (int origin : {0, 1, 2}) {
            // Whether the seek succeeds does not matter: from wherever it leaves the cursor,
            // GetByte must give 0 to 255, never a negative end mark.
            file.Seek(offset, origin);
            int byte = file.GetByte();
            Require(byte >= 0 && byte <= 0xFF, "GetByte out of range");
        }
    }

    std::size_t checked = 0;
    for (const auto& l : lines) {
        // Each line costs 3 * 5 * 4 = 60 GetField calls, so only the first 16 lines are used.
        if (++checked > 16) break;
        TextFunctions(l);
    }
    return 0;
}
