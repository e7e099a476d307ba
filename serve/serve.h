// SPDX-License-Identifier: Apache-2.0
// `kesta serve`: the print service's command line.
#ifndef KESTA_SERVE_SERVE_H
#define KESTA_SERVE_SERVE_H

namespace kesta::serve {

// argv[0] is "serve"; returns the exit status (0 done, 1 failed, 2 usage).
int Command(int argc, char** argv);

}  // namespace kesta::serve

#endif
