// SPDX-License-Identifier: Apache-2.0
// Real printers' stand-ins on loopback and a pseudo-terminal: what each
// received, byte for byte.
#ifndef KESTA_TESTS_DIRECT_LISTENERS_H
#define KESTA_TESTS_DIRECT_LISTENERS_H

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace kesta::test {

// An AppSocket (port 9100) printer: each connection is one job, read to its
// end, then closed; or, with neverRead, accepted and left unread.
class SocketPrinter {
public:
    explicit SocketPrinter(bool neverRead = false);
    ~SocketPrinter();
    SocketPrinter(const SocketPrinter&) = delete;
    SocketPrinter& operator=(const SocketPrinter&) = delete;

    std::string Name() const { return "socket://127.0.0.1:" + std::to_string(port); }
    // The bytes of finished jobs, oldest first.
    std::vector<std::string> Jobs();
    // Waits (bounded) for the job of that index; "(no job)" if none came.
    std::string WaitJob(std::size_t index,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Bytes of the open job that have reached this host: read, or waiting
    // in the socket to be read.
    std::size_t Arrived();

private:
    void Loop();
    int listener = -1;
    int port = 0;
    bool neverRead;
    std::atomic<bool> stop{false};
    std::mutex lock;
    int client = -1;
    std::string current;
    std::vector<std::string> jobs;
    std::vector<int> held;  // connections accepted and never read
    std::thread thread;
};

// An AppSocket printer that breaks its one job: it reads the first bytes,
// with halfClose then ends its own side of the stream at once, and after a
// pause resets the connection (closes it with the rest unread).
class ResettingPrinter {
public:
    ResettingPrinter(std::size_t readBytes, bool halfClose);
    ~ResettingPrinter();
    ResettingPrinter(const ResettingPrinter&) = delete;
    ResettingPrinter& operator=(const ResettingPrinter&) = delete;

    std::string Name() const { return "socket://127.0.0.1:" + std::to_string(port); }

private:
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// An LPD server (RFC 1179) with one queue: receive-job with control and
// data files, each acknowledged.  Other queues are refused.
class LpdServer {
public:
    explicit LpdServer(std::string queue);
    ~LpdServer();
    LpdServer(const LpdServer&) = delete;
    LpdServer& operator=(const LpdServer&) = delete;

    std::string Name(const std::string& queue) const {
        return "lpd://127.0.0.1:" + std::to_string(port) + "/" + queue;
    }
    struct Job {
        std::string control;
        std::string controlName;
        std::string data;
        std::string dataName;
    };
    std::vector<Job> Jobs();
    Job WaitJob(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void Loop();
    void Serve(int fd);
    int listener = -1;
    int port = 0;
    std::string queue;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<Job> jobs;
    std::thread thread;
};

// A pseudo-terminal standing for a serial line or a USB printer's node: the
// slave's path is the device, the master reads what was written.
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& Path() const { return path; }
    // The line's settings as a program that opens it now would find them.
    termios Settings() const;
    // Waits (bounded) until no byte came for a while, and returns all.
    std::string Received(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
    // Stops reading: the line's buffer fills, as with a printer that is off.
    void Pause() { paused = true; }

private:
    void Loop();
    int master = -1;
    int slave = -1;  // held open, so the line keeps its settings
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::mutex lock;
    std::string bytes;
    std::chrono::steady_clock::time_point last;
    std::thread thread;
};

}  // namespace kesta::test

#endif
