// SPDX-License-Identifier: Apache-2.0
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kesta::test {

namespace {

// Opens IPv4 stream sockets for both ends of a test connection. Loopback builds the address that
// the listener binds and the clients start from, and Connect does the opening for both client
// functions. A descriptor that is returned belongs to the caller; one whose setup fails midway is
// closed before -1 comes back.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int Connect(const sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ListenLoopback(int* port, int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Port 0 makes bind() pick a free port; getsockname() then writes the chosen one into address,
    // so it can be handed out through port.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int RefusingPort() {
    int port = 0;
    int fd = ListenLoopback(&port);
    if (fd >= 0) close(fd);  // the port stays free for a while: connections are refused
    return port;
}

int ConnectLoopback(int port) { return Connect(Loopback(port)); }

int ConnectTo(const std::string& address) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in to = Loopback(std::atoi(address.c_str() + colon + 1));
    // Only the IP address is replaced here, the port is already set. A host name does not parse
    // and gives -1.
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) return -1;
    return Connect(to);
}

}  // namespace kesta::test
