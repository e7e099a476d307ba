// SPDX-License-Identifier: Apache-2.0
// The HTTP side of the print service: who may ask (Host, Origin, token),
// the limits of a request, and the /v1/ API over the job queue.
#ifndef KESTA_SERVE_SERVER_H
#define KESTA_SERVE_SERVER_H

#include <functional>
#include <memory>
#include <string>

namespace kesta::serve {

struct Config;
class Tokens;
class JobQueue;

class Server {
public:
    Server(const Config& config, Tokens& tokens, JobQueue& jobs,
           std::function<void(const std::string&)> log);
    ~Server();
    // Binds every configured address; false with the address and the reason.
    bool Listen(std::string& error);
    // Serves until SIGTERM or SIGINT.
    void Run();

    struct Impl;  // the connections' too

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kesta::serve

#endif
