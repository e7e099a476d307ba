// SPDX-License-Identifier: Apache-2.0
// The print service's configuration: a file of "key = value" lines, "#"
// beginning a comment.  Every limit has a default; a key the service does
// not know is an error, so a misspelt limit is never silently ignored.
#ifndef KESTA_SERVE_CONFIG_H
#define KESTA_SERVE_CONFIG_H

#include <string>
#include <vector>

namespace kesta::serve {

struct Config {
    std::string file;  // where it was read from; empty for the defaults
    std::vector<std::string> listen{"127.0.0.1", "::1"};
    unsigned short port = 9180;
    std::vector<std::string> hostNames;  // names a Host header may carry besides the addresses
    std::string templates;               // the folder of the format files clients name
    std::string state;                   // tokens and jobs
    std::string tlsCertificate, tlsKey;  // PEM files, needed beyond loopback
    // Sites that may ask to be paired by POST /v1/pair (confirmed locally).
    std::vector<std::string> allowOrigins;
    int printerPoll = 10;  // seconds between looks at the printers' states; 0: only by jobs
    int pairExpiry = 300;  // seconds a pairing asked waits for its answer and its page
    std::vector<std::string> printers;  // printers beyond those the system lists (socket://...)
    unsigned long long maxBody = 4ull << 20;  // bytes of a request body
    int maxPages = 1000;                      // pages a document job may keep
    int maxQueued = 200;                      // jobs waiting, all queues together
    int requestTimeout = 15;                  // seconds to receive one request whole
    int idleTimeout = 60;                     // seconds a kept-alive connection may idle
    int keepHours = 168;                      // hours an ended job, its document and data are kept
    int workers = 0;                          // document jobs at once; 0: one a processor
    // The browser's files (serve/web.cpp): their folder (empty: beside the
    // command) and whether "/" serves the demo page.
    std::string webFolder;
    bool demoPage = false;
};

// The file given, else the user's config folder's kesta/serve.conf when it
// exists, else /etc/kesta/serve.conf when it exists, else the defaults.
std::string DefaultConfigPath();

// Reads path into config (empty path: the defaults, with the state and
// template folders of the user).  False with a message "FILE:LINE: why".
bool LoadConfig(const std::string& path, Config& config, std::string& error);

// What stops the service from starting with this configuration; empty when
// nothing does.  Looks at the folders and files it names, binds nothing.
std::string CheckConfig(const Config& config);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);

// Whether the service speaks TLS: whenever a certificate and key are given.
inline bool UsesTls(const Config& c) { return !c.tlsCertificate.empty() || !c.tlsKey.empty(); }

}  // namespace kesta::serve

#endif
