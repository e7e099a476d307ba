// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "serve/auth.h"
#include "serve/config.h"
#include "serve/files.h"
#include "serve/jobs.h"
#include "serve/local.h"
#include "serve/pairing.h"
#include "serve/serve.h"
#include "serve/server.h"

namespace kesta::serve {

namespace {

// Parses the command line, then does one of four things: makes a token, answers a pairing, checks
// the configuration, or runs the service until Server::Run returns. LoadConfig comes before all
// four, CheckConfig before the last two alone, so a site can be paired under a configuration the
// service would not start with.
const char kUsage[] =
    "usage: kesta serve [--config FILE] [--check-config]\n"
    "       kesta serve pair ORIGIN [--config FILE]\n"
    "       kesta serve confirm CODE | refuse CODE [--config FILE]\n"
    "The print service on 127.0.0.1 and ::1.  FILE defaults to the user's\n"
    "~/.config/kesta/serve.conf, else /etc/kesta/serve.conf.  pair makes the token\n"
    "of a site (https://erp.example.com), shows it once and keeps only its hash.\n"
    "confirm and refuse answer the pairing a page of an allowed site asked for by\n"
    "the code the service logged; the page then gets its token.\n";

// Returns 2, so that a caller can tell misuse from the 1 of a failure that was logged.
int Usage(const std::string& message) {
    std::fprintf(stderr, "kesta serve: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// One line a record on standard error, as journald takes it.
void Log(const std::string& line) {
    // Log is handed to the job queue, whose threads call it at the same time; the lock keeps each
    // line and its flush together.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "kesta serve: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int Command(int argc, char** argv) {
    std::string configFile, pairOrigin, answer, code;
    bool configGiven = false, check = false, pair = false;
    // A subcommand counts as the first argument alone: "pair ORIGIN --config FILE" works,
    // "--config FILE pair ORIGIN" ends at the unknown argument "pair".
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--config") {
            if (i + 1 >= argc) return Usage("--config needs a file");
            configFile = argv[++i];
            // Kept apart from the path, so that --config "" means the built-in defaults and does
            // not start the search of DefaultConfigPath.
            configGiven = true;
        } else if (a == "--check-config") {
            check = true;
        } else if (a == "pair" && i == 1) {
            pair = true;
            if (i + 1 >= argc) return Usage("pair needs the site's origin (https://HOST[:PORT])");
            pairOrigin = argv[++i];
        } else if ((a == "confirm" || a == "refuse") && i == 1) {
            answer = a;
            if (i + 1 >= argc) return Usage(a + " needs the pairing's code (six digits)");
            code = argv[++i];
            if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos)
                return Usage("not a pairing code (six digits): " + code);
        } else {
            return Usage("unknown argument " + a);
        }
    }
    if (!configGiven) configFile = DefaultConfigPath();
    Config config;
    std::string error;
    if (!LoadConfig(configFile, config, error)) {
        Log(error);
        return 1;
    }
    std::string shown = configFile.empty() ? "the defaults" : configFile;
    if (pair) {
        std::string origin = NormalOrigin(pairOrigin);
        if (origin.empty())
            return Usage("not an origin (scheme://host[:port], no path): " + pairOrigin);
        // A site may be paired before the service has ever run, and Pair needs the folder to be
        // there.
        if (!MakeFolders(config.state, error)) {
            Log(error);
            return 1;
        }
        std::string token = Pair(config.state, origin, error);
        if (token.empty()) {
            Log(error);
            return 1;
        }
        // The explanation goes to standard error and the token alone to standard output, so a
        // script can capture it.
        std::fprintf(stderr,
                     "The token of %s (shown this once; the service keeps only its hash):\n",
                     origin.c_str());
        std::printf("%s\n", token.c_str());
        return 0;
    }
    if (!answer.empty()) return AnswerPairing(config, answer, code, Log);
    if (std::string p = CheckConfig(config); !p.empty()) {
        Log(shown + ": " + p);
        return 1;
    }
    if (check) {
        std::printf("%s: the configuration is usable\n", shown.c_str());
        return 0;
    }
    // Placed after the --check-config return, which therefore creates nothing. CheckConfig lets a
    // missing state folder pass because it is made here.
    if (!MakeFolders(config.state, error)) {
        Log(error);
        return 1;
    }
    if (!MakeLocalSecret(config.state, error)) {
        Log(error);
        return 1;
    }
    Tokens tokens(config.state);
    JobQueue jobs(config, Log);
    Server server(config, tokens, jobs, Log);  // before Start: it observes every job
    if (!jobs.Start(error)) {
        Log(error);
        return 1;
    }
    if (!server.Listen(error)) {
        Log(error);
        // Start has already launched threads. They are joined here and not left to the queue's
        // destructor, because server, declared later, is destroyed before jobs.
        jobs.Stop();
        return 1;
    }
    std::string where;
    for (auto& a : config.listen) where += " " + a;
    Log("listening on" + where + " port " + std::to_string(config.port) + " (" + shown + ")");
    server.Run();
    jobs.Stop();
    Log("stopped");
    return 0;
}

}  // namespace kesta::serve
