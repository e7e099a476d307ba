// SPDX-License-Identifier: Apache-2.0
// Bursting: a job of many groups made into one document per group.
#ifndef KESTA_RUNNER_SPLIT_H
#define KESTA_RUNNER_SPLIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/job.h"

namespace kesta::runner {

// Runs job (job.split) as one job per group, in the order of the groups.
JobResult RunSplit(const Job& job);

// The output of a group: the pattern with "{COLUMN}" replaced by the
// group's value (UTF-8); false, with why, for a value that would make a
// file name unsafe (a '/', "." or "..", a NUL or a control byte, a leading
// '-', a name longer than the system takes) or a column the row lacks.
bool NameOutput(const std::string& pattern, const Commit& row, std::string* out, std::string* why);

// The stable hash of a group's key that --shard takes its share by.
std::uint64_t KeyHash(const std::string& key);

}  // namespace kesta::runner

#endif
