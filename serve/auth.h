// SPDX-License-Identifier: Apache-2.0
// Who may print: the origins paired with the service and the hash of each
// one's token, kept in the state folder's file "tokens" ("ORIGIN SHA256"
// a line).  The token itself is shown once, when it is made, and never kept.
#ifndef KESTA_SERVE_AUTH_H
#define KESTA_SERVE_AUTH_H

#include <map>
#include <mutex>
#include <string>

namespace kesta::serve {

// "scheme://host[:port]" in lower case, as a browser sends it in Origin;
// empty when origin is not one (a path, a query, no scheme, odd bytes).
std::string NormalOrigin(const std::string& origin);

// Makes a token for origin, stores its hash in stateDir/tokens (replacing
// the origin's earlier one) and returns it; empty with error on a failure.
std::string Pair(const std::string& stateDir, const std::string& origin, std::string& error);

// bytes from the system's random source, in hex; empty when it failed.
std::string RandomHex(size_t bytes);

class Tokens {
public:
    explicit Tokens(std::string stateDir) : dir_(std::move(stateDir)) {}
    // Reads the file anew when it changed, so a pairing made while the
    // service runs counts at once.
    bool OriginAllowed(const std::string& origin);
    // origin empty: a client that sends none (a script); any paired token
    // then serves.  Otherwise only the origin's own.
    bool TokenValid(const std::string& origin, const std::string& token);

private:
    void Reload();
    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, std::string> hashes_;  // origin -> hex SHA-256
    long long stamp_ = -1;
};

}  // namespace kesta::serve

#endif
