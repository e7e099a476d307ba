// SPDX-License-Identifier: Apache-2.0
// Whether a printer the configuration names can be reached: a connection to
// a network printer's port (made and closed, nothing sent), a device node
// the service may write.
#ifndef KESTA_SERVE_PROBE_H
#define KESTA_SERVE_PROBE_H

#include <string>

namespace kesta::serve {

// "idle", "unreachable", or "unknown" for a printer it cannot look at.
std::string ProbePrinter(const std::string& uri, int timeoutMs);

}  // namespace kesta::serve

#endif
