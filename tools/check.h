// SPDX-License-Identifier: Apache-2.0
// kesta check: reads a format file as the engine will and reports, with line
// numbers, what will surprise its author.
#ifndef KESTA_TOOLS_CHECK_H
#define KESTA_TOOLS_CHECK_H

#include <string>
#include <vector>

#include "format_file/format_text.h"

namespace kesta::tool {

struct Finding {
    int line;             // editor line number; 0 for the whole file
    std::string message;  // UTF-8
    // The report would come out with data lost or garbled without a word:
    // kesta run stops on it unless forced.
    bool losesData = false;
};

// formatPath, where given, is where file was read from: the files it names
// (a form under the fields) are then looked at too, beside it.
std::vector<Finding> CheckFormat(const FormatText& file, const char* formatPath = nullptr);

}  // namespace kesta::tool

#endif
