// SPDX-License-Identifier: Apache-2.0
#include "runner/format_load.h"

#include <cstring>

#include "format_file/limits.h"
#include "format_file/names.h"
#include "runner/encoding.h"

namespace kesta::runner {

std::string LoadProblem(const FormatText& file) {
    switch (file.status()) {
    case LoadStatus::Loaded: return {};
    case LoadStatus::CannotOpen:
        return std::string("cannot open: ") + std::strerror(file.systemError());
    case LoadStatus::ReadFailed:
        // A folder can be opened for reading and fails only at the read, so it turns up here and
        // not under CannotOpen.
        if (file.systemError() == EISDIR) return "is a folder, not a file";  // as the data's
        return std::string("cannot read: ") + std::strerror(file.systemError());
    case LoadStatus::NoMemory: return "not enough memory to load it";
    case LoadStatus::TooLong:
        return "the file has more than " + std::to_string(kMaxFormatFileSize) +
               " bytes, the most the engine loads (" + GbkToUtf8(names::kFormatTooLong) + ")";
    // "This line" has its number from the caller: JobRun::LoadFormat puts the name and errorLine()
    // in front, as in "a.fmt:12: ".
    case LoadStatus::NotGbk:
        return file.errorIsMalformed()
                   ? "the file is declared UTF-8, but this line is not UTF-8 text"
                   : "the file is UTF-8, and this line has a character that GBK cannot hold";
    }
    // Reached only by a status without a case above; callers would take the empty text for a
    // loaded file.
    return {};
}

}  // namespace kesta::runner
