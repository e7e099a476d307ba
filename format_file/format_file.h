// SPDX-License-Identifier: Apache-2.0
// The format description file, loaded whole, and the text functions that the
// lookups and the other rooms share.  Nothing is decoded: GBK bytes throughout.
#ifndef KESTA_FORMAT_FILE_H
#define KESTA_FORMAT_FILE_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format_file/format_text.h"
#include "format_file/limits.h"

namespace kesta {

template <class Tag>
struct Access;

// The file never changes once loaded, so every lookup is a pure function of
// its arguments: GetValue remembers its answers (the cursor and errorFlag it
// leaves included), and the lines as the lookups read them are indexed at
// load, so that a lookup costs the same wherever its section stands.
class FormatFile {
public:
    // Loads the file at path (a UTF-8 file converted to GBK, see
    // FormatText); on failure shows its message (caption "错误"), sets the
    // thread's last error and leaves the object empty with errorFlag 1.
    // The engine's own (load_failure.cpp), built into the library.
    explicit FormatFile(const char* path);
    // The same, saying nothing on failure: Text().status() tells why.  All
    // the format library holds, for a reader with words of its own.
    struct Quiet {};
    FormatFile(const char* path, Quiet);

    // Operations return errorFlag: 0 success, 1 failure.
    int Seek(int offset, int origin);
    int GetByte();  // 0..255, or 0xFF with errorFlag 1 at the end
    int ReadLine(char* buffer, int maxLength);
    // valueSize is the caller's buffer size; a longer value is cut to fit.
    int GetValue(const char* section, const char* key, char* value, int valueSize);
    int GetLines(const char* section);  // count, 0 with errorFlag 1 when missing
    int GetNthLine(const char* section, char* buffer, int n, int maxLength);

    int ErrorFlag() const { return errorFlag; }
    // The path the file was loaded from, as given.
    const std::string& Path() const { return path; }
    int Size() const { return size; }
    int Position() const { return position; }
    const unsigned char* Data() const {
        return reinterpret_cast<const unsigned char*>(text.bytes().data());
    }
    const FormatText& Text() const { return text; }

private:
    template <class Tag>
    friend struct Access;

    // What the scan of GetValue left: errorFlag, the cursor, and on success
    // the value whole (callers cut it to their buffer).
    struct Answer {
        int errorFlag;
        int position;
        std::string value;
    };
    // Keys are section + '\0' + key; looked up without building a string.
    struct KeyView {
        std::string_view section;
        std::string_view key;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const std::string& k) const;
        std::size_t operator()(const KeyView& k) const;
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(const std::string& a, const std::string& b) const { return a == b; }
        bool operator()(const KeyView& a, const std::string& b) const;
        bool operator()(const std::string& a, const KeyView& b) const { return (*this)(b, a); }
    };

    int ReadLineCounted(char* buffer, int maxLength, int* stored);
    // The lookups as they scan the file from the top with ReadLine; what the
    // answers from the text's lines must equal.
    int ScanValue(const char* section, const char* key, char* value, int valueSize);
    int ScanNthLine(const char* section, char* buffer, int n, int maxLength);

    int errorFlag = 0;
    std::string path;
    FormatText text;
    int size = 0;
    int position = 0;
    std::unordered_map<std::string, Answer, KeyHash, KeyEqual> answers;
};

// Most answers remembered; a client asking for ever new names gets scans
// beyond that, not unbounded memory.
inline constexpr std::size_t kMaxRememberedAnswers = 4096;

// 1 when the count strings occur in text in this order (matches may overlap).
int ContainsInOrder(const char* text, int count, ...);
void RemoveBlanks(const char* source, char* target);
void RemoveBlanksBeforeEqual(const char* source, char* target);
const char* FindNth(const char* text, char separator, int n);
char* GetField(const char* text, char separator, int n, char* destination, int size);

}  // namespace kesta

#endif
