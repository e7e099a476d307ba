// SPDX-License-Identifier: Apache-2.0
// Loopback sockets for the tests' stand-in servers and their clients.
#ifndef KESTA_TEST_LOOPBACK_H
#define KESTA_TEST_LOOPBACK_H

#include <string>

namespace kesta::test {

// A listening loopback socket on a port the system picks; -1 when none could
// be made.  The receive buffer is set before listen(), so accepted
// connections keep it.
int ListenLoopback(int* port, int receiveBuffer = 0);
// A loopback port with nothing listening on it (0 when none could be had).
int RefusingPort();
// A socket connected to the loopback port, or to "A.B.C.D:PORT"; -1 when
// the connection failed.
int ConnectLoopback(int port);
int ConnectTo(const std::string& address);

}  // namespace kesta::test

#endif
