// What the module borrows from the library that loaded it (the QtHost table
// handed to the module's entry), under the names the module's code calls.
#ifndef KESTA_PLATFORM_QT_HOST_H
#define KESTA_PLATFORM_QT_HOST_H

#include <QString>

#include <string>

namespace kesta {
struct QtHost;
enum class PlatformError;
}  // namespace kesta

namespace kesta::qt {

// Set once by the entry, before any other call into the module.
void SetHost(const QtHost* host);

std::string GbkToUtf8(const char* gbk);
QString FromGbk(const char* gbk);
// The library's error box (caption "错误").
void ShowError(const char* gbk);
// The calling thread's last error in the library; false, for a failing
// call's return statement.
bool SetError(PlatformError code, const std::string& text);
void ClearError();

}  // namespace kesta::qt

#endif
