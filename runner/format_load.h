// SPDX-License-Identifier: Apache-2.0
// Why a format file did not load, in the words of the runner's messages:
// one source for the run and for the command's checker.
#ifndef KESTA_RUNNER_FORMAT_LOAD_H
#define KESTA_RUNNER_FORMAT_LOAD_H

#include <string>

#include "format_file/format_text.h"

namespace kesta::runner {

// What stopped the file from loading; empty when it loaded.
std::string LoadProblem(const FormatText& file);

}  // namespace kesta::runner

#endif
