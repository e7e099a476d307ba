// SPDX-License-Identifier: Apache-2.0
// `kesta serve confirm CODE` / `refuse CODE`: the machine's user answers a
// pairing a page asked for, reaching the running service over loopback.
#ifndef KESTA_SERVE_LOCAL_H
#define KESTA_SERVE_LOCAL_H

#include <functional>
#include <string>

namespace kesta::serve {

struct Config;

// answer: "confirm" or "refuse"; returns the exit status (0 done, 1 failed).
int AnswerPairing(const Config& config, const std::string& answer, const std::string& code,
                  std::function<void(const std::string&)> log);

}  // namespace kesta::serve

#endif
