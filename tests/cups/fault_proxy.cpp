// SPDX-License-Identifier: Apache-2.0
#include "fault_proxy.h"

#include "loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kesta::test {

// Relays TCP bytes between loopback clients and a real server on one background thread, and breaks
// the traffic once the clients' total reaches a set count. The constructor opens the listener and
// starts the thread; the loop polls the listener and both ends of its pairs, forwards what arrives
// and sets the trigger at the cue. Cutting, resetting and stalling start on the pass after that,
// muting at once. The counter and the flags are atomic because the owner reads or sets them while
// the loop runs. Destruction joins the thread before it closes the listener.
const char* FaultName(FaultProxy::Fault fault) {
    switch (fault) {
    case FaultProxy::Fault::None: return "none";
    case FaultProxy::Fault::Cut: return "cut";
    case FaultProxy::Fault::Reset: return "reset";
    case FaultProxy::Fault::Stall: return "stall";
    case FaultProxy::Fault::Mute: return "mute";
    }
    return "?";
}

FaultProxy::FaultProxy(const std::string& target, Fault fault, std::size_t afterBytes)
    : target(target), fault(fault), afterBytes(afterBytes) {
    if (target.empty()) return;
    listener = ListenLoopback(&port);
    if (listener < 0) return;
    // Started last, once the listener and port are set, because Loop uses the listener without
    // checking it. An empty target or a failed listen leaves no thread to join.
    thread = std::thread([this] { Loop(); });
}

FaultProxy::~FaultProxy() {
    // Must come before the join, which would otherwise wait forever; the loop sees it after at
    // most one 20 ms poll timeout.
    stop = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
}

std::string FaultProxy::Address() const {
    return port ? "127.0.0.1:" + std::to_string(port) : std::string();
}

namespace {

struct Pair {
    int client;
    int server;
};

void Close(const Pair& p, bool reset) {
    for (int fd : {p.client, p.server}) {
        if (reset) {
            linger hard{1, 0};  // close with RST, not FIN
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(fd);
    }
}

bool SendAll(int fd, const char* data, long size) {
    while (size > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the test process.
        long n = send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

void FaultProxy::Loop() {
    std::vector<Pair> pairs;
    std::vector<int> stalled;  // accepted after a stall: held, never read
    bool reset = fault == Fault::Reset;
    auto cutAll = [&] {
        for (const Pair& p : pairs) Close(p, reset);
        pairs.clear();
    };
    while (!stop) {
        // One snapshot for the whole pass keeps the poll set and the treatment of a new client in
        // step, even if the trigger is set further down.
        bool fired = triggered;
        if (fired && (fault == Fault::Cut || fault == Fault::Reset)) cutAll();
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        // A stall reads nothing more from anyone.
        if (!(fired && fault == Fault::Stall)) {
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        }
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // A muted server still gets new clients, since their bytes must go on reaching it.
                if (fired && fault != Fault::Mute) {
                    if (fault == Fault::Stall)
                        stalled.push_back(client);
                    else
                        Close({client, socket(AF_INET, SOCK_STREAM, 0)}, reset);
                } else {
                    int s = ConnectTo(target);
                    if (s >= 0)
                        pairs.push_back({client, s});
                    else
                        close(client);
                }
            }
        }
        std::vector<Pair> kept;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const Pair& p = pairs[i];
            bool alive = true;
            // The size check skips pairs that were not polled: those of a stall, and one accepted
            // in this pass. With two polled pairs fds has 5 entries, and a third pair would start
            // at index 5. Skipped pairs stay alive.
            for (int side = 0; side < 2 && alive && fds.size() > 1 + 2 * i + side; ++side) {
                const pollfd& f = fds[1 + 2 * i + static_cast<std::size_t>(side)];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                bool fromClient = side == 0;
                char buffer[65536];
                std::size_t want = sizeof buffer;
                // Forward exactly up to the cue, so the fault lands at byte N.
                if (fromClient && !triggered) want = std::min(want, afterBytes - clientBytes);
                // With a cue of 0 bytes this fires before anything is read. The bytes stay in the
                // socket, and poll reports them again on the next pass if the pair is still
                // polled.
                if (fromClient && !triggered && want == 0) {
                    triggered = true;
                    continue;
                }
                long n = recv(f.fd, buffer, want, 0);
                if (n <= 0) {
                    alive = false;
                    break;
                }
                if (fromClient) {
                    clientBytes += static_cast<std::size_t>(n);
                    if (clientBytes >= afterBytes && fault != Fault::None) triggered = true;
                }
                // Mute: the server's answers go nowhere.
                if (!fromClient && triggered && fault == Fault::Mute) continue;
                if (!SendAll(fromClient ? p.server : p.client, buffer, n)) alive = false;
            }
            if (alive)
                kept.push_back(p);
            else
                Close(p, false);
        }
        pairs = kept;
    }
    cutAll();
    for (int fd : stalled) close(fd);
}

}  // namespace kesta::test
