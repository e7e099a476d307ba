// SPDX-License-Identifier: Apache-2.0
// A loopback TCP proxy in front of a server that misbehaves on cue: once
// the clients have sent it N bytes (all connections counted), it cuts the
// connections, resets them, stalls (reads and forwards nothing more), or
// mutes the server (forwards the clients' bytes, drops every answer).  New
// connections after that point meet the same fault.
#ifndef KESTA_TESTS_CUPS_FAULT_PROXY_H
#define KESTA_TESTS_CUPS_FAULT_PROXY_H

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace kesta::test {

class FaultProxy {
public:
    enum class Fault { None, Cut, Reset, Stall, Mute };
    // target: "HOST:PORT" (IPv4) of the real server.
    FaultProxy(const std::string& target, Fault fault, std::size_t afterBytes);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "127.0.0.1:PORT"; empty when it could not start.
    std::string Address() const;
    // Bytes the clients sent so far.
    std::size_t ClientBytes() const { return clientBytes; }
    bool Triggered() const { return triggered; }

private:
    void Loop();
    std::string target;
    Fault fault;
    std::size_t afterBytes;
    int listener = -1;
    int port = 0;
    std::atomic<std::size_t> clientBytes{0};
    std::atomic<bool> triggered{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

const char* FaultName(FaultProxy::Fault fault);

}  // namespace kesta::test

#endif
