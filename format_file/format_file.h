// The format description file, loaded whole, and the text functions that the
// lookups and the other rooms share.  Nothing is decoded: GBK bytes throughout.
#ifndef KESTA_FORMAT_FILE_H
#define KESTA_FORMAT_FILE_H

#include <cstddef>
#include <vector>

namespace kesta {

inline constexpr int kMaxFormatFileSize = 30720;
inline constexpr int kLineBufferSize = 10000;

class FormatFile {
public:
    // Loads the file at path; on failure shows its message (caption "错误")
    // and leaves the object empty with errorFlag 1.
    explicit FormatFile(const char* path);

    // Operations return errorFlag: 0 success, 1 failure.
    int Seek(int offset, int origin);
    int GetByte();  // 0..255, or 0xFF with errorFlag 1 at the end
    int ReadLine(char* buffer, int maxLength);
    // valueSize is the caller's buffer size; a longer value is cut to fit.
    int GetValue(const char* section, const char* key, char* value, int valueSize);
    int GetLines(const char* section);  // count, 0 with errorFlag 1 when missing
    int GetNthLine(const char* section, char* buffer, int n, int maxLength);

    int ErrorFlag() const { return errorFlag; }
    int Size() const { return size; }
    int Position() const { return position; }
    const unsigned char* Data() const { return data.data(); }

private:
    int errorFlag = 0;
    std::vector<unsigned char> data;
    int size = 0;
    int position = 0;
};

// 1 when the count strings occur in text in this order (matches may overlap).
int ContainsInOrder(const char* text, int count, ...);
void RemoveBlanks(const char* source, char* target);
void RemoveBlanksBeforeEqual(const char* source, char* target);
const char* FindNth(const char* text, char separator, int n);
char* GetField(const char* text, char separator, int n, char* destination, int size);

}  // namespace kesta

#endif
