#include "platform/qt/host.h"

#include "platform/qt_module.h"

namespace kesta::qt {

namespace {
const QtHost* host = nullptr;
}

void SetHost(const QtHost* table) { host = table; }

std::string GbkToUtf8(const char* gbk) { return host->gbkToUtf8(gbk); }

QString FromGbk(const char* gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

void ShowError(const char* gbk) { host->showError(gbk); }

bool SetError(PlatformError code, const std::string& text) {
    host->setLastError(code, text.c_str());
    return false;
}

void ClearError() { host->setLastError(PlatformError::None, ""); }

}  // namespace kesta::qt
