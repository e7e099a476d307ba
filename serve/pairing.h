// SPDX-License-Identifier: Apache-2.0
// Pairing asked by a page: a site on the allow-list asks for its token, the
// machine's user confirms (or refuses) by the code the service shows, with
// the local secret only that user can read; the page fetches its token once.
// Held in memory: a pairing asked before a restart is asked again.
#ifndef KESTA_SERVE_PAIRING_H
#define KESTA_SERVE_PAIRING_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kesta::serve {

// The local secret: made anew at each start in stateDir/local-secret (0600).
bool MakeLocalSecret(const std::string& stateDir, std::string& error);
// Read by `kesta serve confirm`; refused when others than its owner may read it.
bool ReadLocalSecret(const std::string& stateDir, std::string& secret, std::string& error);
// What a local answer carries in place of the secret: HMAC-SHA256 of
// "ANSWER CODE" under the secret, so whatever listens on the port learns
// nothing it could use for another code.
std::string LocalProof(const std::string& secret, const std::string& answer,
                       const std::string& code);

class Pairings {
public:
    // pairs: makes and keeps the origin's token (kesta serve pair's way).
    Pairings(std::string stateDir, int expirySeconds);

    enum class Asked { Ok, TooMany, Failed };
    Asked Ask(const std::string& origin, std::string& id, std::string& code);
    int ExpirySeconds() const { return expiry_; }

    enum class Poll { Pending, Paired, Refused, Gone, OtherOrigin };
    // Paired hands token out this once; a later poll of the id is Gone.
    Poll Check(const std::string& id, const std::string& origin, std::string& token);

    enum class Answered { Done, UnknownCode, BadProof, Failed };
    // answer is "confirm" or "refuse"; origin is set to the pairing's.
    Answered Answer(const std::string& answer, const std::string& code, const std::string& proof,
                    std::string& origin, std::string& error);

    static constexpr int kPerOrigin = 3;  // pending at once, for one site
    static constexpr int kAll = 64;       // pending at once, all sites

private:
    struct Pending {
        std::string origin, code, token;
        enum { Asked, Paired, Refused, Delivered } state = Asked;
        std::chrono::steady_clock::time_point expires;
    };
    void Expire();  // with mutex_ held
    std::string dir_;
    int expiry_;
    std::mutex mutex_;
    std::map<std::string, Pending> pending_;  // by id
};

}  // namespace kesta::serve

#endif
