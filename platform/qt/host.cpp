// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/host.h"

#include "platform/qt_module.h"
#include "platform/staged_file.h"

namespace kesta::qt {

namespace {
// Null until the module's entry calls SetHost. The functions below use it unchecked, so none of
// them may run before that.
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

// Code None with an empty text stands for no error.
void ClearError() { host->setLastError(PlatformError::None, ""); }

// The staged files' switch (platform/staged_file.h) is the library's.
bool OutputSyncsSkipped() { return host->outputSyncsSkipped(); }

}  // namespace kesta::qt
