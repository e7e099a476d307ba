// SPDX-License-Identifier: Apache-2.0
#include "serve/pairing.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serve/auth.h"
#include "serve/files.h"

namespace kesta::serve {

namespace {

// Holds pairings in memory from the moment a site asks until they expire. Ask stores an entry
// under a random id with a six-digit code, Answer finds it by the code and marks it paired or
// refused, and Check hands the token to the site that polls with the id. The three share pending_
// under one mutex and drop expired entries first. An answer counts when its HMAC matches one made
// from the secret file, which MakeLocalSecret must have written before.
std::string SecretFile(const std::string& dir) { return dir + "/local-secret"; }

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. Its
// running time does not depend on where the texts differ.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Six digits, each of the million as likely.
bool NewCode(std::string& code) {
    for (;;) {
        unsigned char r[4];
        if (RAND_bytes(r, sizeof r) != 1) return false;
        // The first byte is widened before the shift: as an int, 128 or more moved up by 24 bits
        // would not fit.
        unsigned long v = (unsigned long)r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3];
        // Without this the 967296 values on top would make the codes 000000 to 967295 slightly
        // likelier than the rest. A value of 4293000042 passes and gives 000042.
        if (v >= 4294000000ul) continue;  // a multiple of 10^6 below 2^32
        char s[8];
        std::snprintf(s, sizeof s, "%06lu", v % 1000000);
        code = s;
        return true;
    }
}

}  // namespace

bool MakeLocalSecret(const std::string& dir, std::string& error) {
    // 32 random bytes make the 64 characters ReadLocalSecret insists on; the two sizes must change
    // together.
    std::string secret = RandomHex(32);
    if (secret.empty()) {
        error = "cannot make the local secret: the system's random source failed";
        return false;
    }
    bool ok = WriteFileDurably(SecretFile(dir), secret + "\n", 0600, error);
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}

bool ReadLocalSecret(const std::string& dir, std::string& secret, std::string& error) {
    std::string file = SecretFile(dir);
    // O_NOFOLLOW makes the open fail where the name itself is a symbolic link. The checks below
    // use the open descriptor, so they are about the very file that is read.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read " + file + ": " + std::strerror(errno) +
                (errno == ENOENT ? " (is the service running with this configuration?)" : "");
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Mode 0600 leaves nothing under the mask 077, while 0640 leaves 040 and is refused. The owner
    // must be the effective user, so even root is refused another user's file.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = file + ": not a file of this user's that only it may read (mode 0600)";
        return false;
    }
    // Larger than the 64 characters and a line end, so an overlong file shows up as a wrong length
    // instead of being cut to a right one.
    char buffer[128];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read gives an empty text, which the length check then refuses.
    secret.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_cleanse(buffer, sizeof buffer);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.size() != 64) {
        error = file + ": not a secret the service made";
        return false;
    }
    return true;
}

// The message is, for instance, "confirm 042917", so a proof for refusing does not serve to
// confirm. The 32 bytes of the MAC become 64 lowercase hex digits; a failed HMAC gives an empty
// text, which Answer never accepts.
std::string LocalProof(const std::string& secret, const std::string& answer,
                       const std::string& code) {
    std::string message = answer + " " + code;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &n))
        return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 15];
    }
    return hex;
}

Pairings::Pairings(std::string stateDir, int expirySeconds)
    : dir_(std::move(stateDir)), expiry_(expirySeconds) {}

// No timer calls this: an entry past its time stays until the next Ask, Check or Answer. Tokens
// nobody fetched are wiped before their entries go.
void Pairings::Expire() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.expires <= now) {
            OPENSSL_cleanse(it->second.token.data(), it->second.token.size());
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

Pairings::Asked Pairings::Ask(const std::string& origin, std::string& id, std::string& code) {
    std::lock_guard lock(mutex_);
    Expire();
    int mine = 0, asked = 0;
    for (auto& [i, p] : pending_) {
        // Answered entries stay in the map until they expire but do not count here, so a site with
        // three answered pairings may still ask.
        if (p.state != Pending::Asked) continue;
        ++asked;
        if (p.origin == origin) ++mine;
    }
    if (mine >= kPerOrigin || asked >= kAll) return Asked::TooMany;
    id = RandomHex(16);
    if (id.empty()) return Asked::Failed;
    // A code names one pairing while it is open, so an answer cannot reach another.
    for (bool taken = true; taken;) {
        if (!NewCode(code)) return Asked::Failed;
        taken = false;
        // Compared with all entries held, answered ones too. The loop draws again until the code
        // is free.
        for (auto& [i, p] : pending_)
            if (p.code == code) taken = true;
    }
    Pending p;
    p.origin = origin;
    p.code = code;
    p.expires = std::chrono::steady_clock::now() + std::chrono::seconds(expiry_);
    pending_[id] = std::move(p);
    return Asked::Ok;
}

Pairings::Poll Pairings::Check(const std::string& id, const std::string& origin,
                               std::string& token) {
    std::lock_guard lock(mutex_);
    Expire();
    auto it = pending_.find(id);
    if (it == pending_.end()) return Poll::Gone;
    Pending& p = it->second;
    // The origin is checked before the state, so a poll from another site cannot use up the token.
    if (p.origin != origin) return Poll::OtherOrigin;
    switch (p.state) {
    case Pending::Asked: return Poll::Pending;
    case Pending::Refused: return Poll::Refused;
    case Pending::Delivered: return Poll::Gone;
    case Pending::Paired: break;
    }
    token = std::move(p.token);
    OPENSSL_cleanse(p.token.data(), p.token.size());
    p.token.clear();
    // Set under the same lock as the hand-over, so two polls at once cannot both get the token. If
    // the reply is lost, the site has to ask again.
    p.state = Pending::Delivered;
    return Poll::Paired;
}

Pairings::Answered Pairings::Answer(const std::string& answer, const std::string& code,
                                    const std::string& proof, std::string& origin,
                                    std::string& error) {
    // The secret is read and the proof checked before the lock is taken, so the file access does
    // not hold up polls.
    std::string secret, expected;
    if (!ReadLocalSecret(dir_, secret, error)) return Answered::Failed;
    expected = LocalProof(secret, answer, code);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (expected.empty() || !SameText(expected, proof)) return Answered::BadProof;
    std::lock_guard lock(mutex_);
    Expire();
    for (auto& [id, p] : pending_) {
        if (p.state != Pending::Asked || !SameText(p.code, code)) continue;
        origin = p.origin;
        // Whatever is not "refuse" confirms from here on; the caller must have let through those
        // two words alone.
        if (answer == "refuse") {
            p.state = Pending::Refused;
            return Answered::Done;
        }
        p.token = Pair(dir_, p.origin, error);
        // The entry stays Asked when no token could be made, so the same code can be answered
        // again until it expires.
        if (p.token.empty()) return Answered::Failed;
        p.state = Pending::Paired;
        return Answered::Done;
    }
    return Answered::UnknownCode;
}

}  // namespace kesta::serve
