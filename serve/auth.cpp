// SPDX-License-Identifier: Apache-2.0
#include "serve/auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "serve/files.h"

namespace kesta::serve {

namespace {

// Makes and checks the tokens of paired origins. Pair hands 64 random hex digits to its caller and
// stores the SHA-256 of that text; TokenValid hashes what a client presents the same way and
// compares digests. The two meet in the file "tokens", which Tokens keeps in memory under its
// mutex. Origins are compared as exact strings, so both the stored and the asked one must have
// NormalOrigin's form.
std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Sha256Hex(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    return Hex(d, sizeof d);
}

std::map<std::string, std::string> ReadTokens(const std::string& file) {
    std::map<std::string, std::string> m;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string origin, hash;
        // A line without two words or with a hash of another length is skipped, not reported. The
        // length of 64 is what lets TokenValid compare 64 bytes without running past the string.
        if (words >> origin >> hash && hash.size() == 64) m[origin] = hash;
    }
    return m;
}

}  // namespace

std::string NormalOrigin(const std::string& o) {
    std::string s;
    for (char c : o) {
        if (c <= ' ' || c > '~') return "";
        s += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    size_t sep = s.find("://");
    if (sep == std::string::npos) return "";
    std::string scheme = s.substr(0, sep), rest = s.substr(sep + 3);
    if (scheme != "http" && scheme != "https") return "";
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@\\") != std::string::npos) return "";
    return scheme + "://" + rest;
}

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return "";
    std::string hex = Hex(raw.data(), raw.size());
    OPENSSL_cleanse(raw.data(), raw.size());
    return hex;
}

std::string Pair(const std::string& dir, const std::string& origin, std::string& error) {
    std::string token = RandomHex(32);
    if (token.empty()) {
        error = "cannot make a token: the system's random source failed";
        return "";
    }
    std::string file = dir + "/tokens";
    auto tokens = ReadTokens(file);
    tokens[origin] = Sha256Hex(token);
    std::string text;
    for (auto& [o, h] : tokens) text += o + " " + h + "\n";
    if (!WriteFileDurably(file, text, 0600, error)) return "";
    return token;
}

// The caller holds mutex_. A missing file has stamp 0, which differs from the initial -1, and
// deleting the file later empties the map.
void Tokens::Reload() {
    struct stat st;
    std::string file = dir_ + "/tokens";
    long long stamp = 0;
    if (::stat(file.c_str(), &st) == 0)
        stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec +
                st.st_ino + st.st_size;
    if (stamp == stamp_) return;
    stamp_ = stamp;
    hashes_ = ReadTokens(file);
}

bool Tokens::OriginAllowed(const std::string& origin) {
    std::lock_guard lock(mutex_);
    Reload();
    return hashes_.count(origin) != 0;
}

bool Tokens::TokenValid(const std::string& origin, const std::string& token) {
    if (token.empty()) return false;
    std::string hash = Sha256Hex(token);
    std::lock_guard lock(mutex_);
    Reload();
    // The loop goes on after a match, and CRYPTO_memcmp takes the same time wherever two digests
    // differ.
    bool ok = false;
    for (auto& [o, h] : hashes_)
        if ((origin.empty() || o == origin) && CRYPTO_memcmp(h.data(), hash.data(), 64) == 0)
            ok = true;
    return ok;
}

}  // namespace kesta::serve
