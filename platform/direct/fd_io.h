// SPDX-License-Identifier: Apache-2.0
// Writes, reads and connections on file descriptors that never wait longer
// than a timeout for progress.  Each returns false with the reason in
// *reason ("connection refused", "no progress for 30 s", ...).
#ifndef KESTA_PLATFORM_DIRECT_FD_IO_H
#define KESTA_PLATFORM_DIRECT_FD_IO_H

#include <cstddef>
#include <string>

#include "platform/printer_ways.h"  // Seconds

namespace kesta::direct {

// A non-blocking TCP connection; -1 when none could be made in time.
int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* reason);
// Writes all bytes; the timeout runs afresh whenever some were taken.
bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs, std::string* reason);
bool ReadByte(int fd, int timeoutMs, char* byte, std::string* reason);
// Waits until the descriptor's output queue (unacknowledged bytes on a
// socket, untransmitted ones on a tty) is empty.
bool WaitDrained(int fd, int timeoutMs, std::string* reason);
// After shutdown(SHUT_WR): reads until the peer closes, discarding, and
// waits until it acknowledged every byte; false on a reset at any point.
bool WaitForClose(int fd, int timeoutMs, std::string* reason);
// "no progress for 30 s".
std::string NoProgress(int timeoutMs);

}  // namespace kesta::direct

#endif
