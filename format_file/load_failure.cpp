// SPDX-License-Identifier: Apache-2.0
// The engine's word on a format file that did not load: its message box
// (GBK, as it always read) and the thread's last error.  Apart from the
// reader, which shows nothing, so that the format library needs no prompter.
#include <cstring>
#include <string>

#include "format_file/format_file.h"
#include "format_file/names.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"

namespace kesta {

namespace {

std::string NotGbkMessage(const char* path, const FormatText& text) {
    std::string message = names::kFormatFilePrefix;
    message += path ? path : "";
    message += names::kLinePrefix;
    message += std::to_string(text.errorLine());
    message += text.errorIsMalformed() ? names::kNotUtf8Suffix : names::kNoGbkFormSuffix;
    return message;
}

// The thread's last error for a file that did not load.
void SetLoadError(const char* path, const FormatText& text) {
    const std::string file = std::string("the format file ") + path;
    const ErrorPlace place{path};
    switch (text.status()) {
    case LoadStatus::Loaded: return;
    case LoadStatus::CannotOpen:
        SetLastError(ErrorCode::FormatFile,
                     "cannot open " + file + ": " + std::strerror(text.systemError()), place);
        return;
    case LoadStatus::TooLong:
        SetLastError(ErrorCode::FormatFile,
                     file + " is longer than " + std::to_string(kMaxFormatFileSize) + " bytes",
                     place);
        return;
    case LoadStatus::NoMemory:
        SetLastError(ErrorCode::FormatFile, "no memory to load " + file, place);
        return;
    case LoadStatus::ReadFailed:
        SetLastError(ErrorCode::FormatFile,
                     "cannot read " + file + ": " + std::strerror(text.systemError()), place);
        return;
    case LoadStatus::NotGbk:
        SetLastError(ErrorCode::FormatFile,
                     "line " + std::to_string(text.errorLine()) + " of " + file +
                         (text.errorIsMalformed() ? " is not UTF-8 text"
                                                  : " has a character that GBK cannot hold"),
                     {path, text.errorLine()});
        return;
    }
}

}  // namespace

FormatFile::FormatFile(const char* path) : FormatFile(path, Quiet{}) {
    if (errorFlag == 0) return;
    SetLoadError(this->path.c_str(), text);
    switch (text.status()) {
    case LoadStatus::Loaded: return;
    case LoadStatus::CannotOpen: ShowError(names::kCannotOpenFormat); return;
    case LoadStatus::TooLong: ShowError(names::kFormatTooLong); return;
    case LoadStatus::NoMemory: ShowError(names::kNoMemoryForFormat); return;
    case LoadStatus::ReadFailed: ShowError(names::kFormatReadFailed); return;
    case LoadStatus::NotGbk: {
        std::string message = NotGbkMessage(path, text);
        ShowError(message.c_str());
        return;
    }
    }
}

}  // namespace kesta
