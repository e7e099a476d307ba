// SPDX-License-Identifier: Apache-2.0
#include "serve/web.h"

#include <limits.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "kesta_money.h"
#include "serve/auth.h"
#include "serve/config.h"
#include "serve/files.h"

namespace kesta::serve {

namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Builds complete responses as values for the browser-facing requests; nothing is sent from here,
// and no state is kept between calls. A file request is matched against a fixed table, whose demo
// flag decides both whether the file is served and which extra headers it gets. An amount goes
// from the JSON body through decimal text to a JSON reply. Errors share one JSON shape, and the
// CORS helper takes a response by value and hands it back with its headers added.
struct Asset {
    const char* path;  // as requested
    const char* file;  // in the web folder
    const char* type;
    bool demo;  // served only when demo_page is on
};

// Fixed names only: nothing of a request's path reaches the file system.
const Asset kAssets[] = {
    {"/v1/kesta.js", "kesta.js", "text/javascript; charset=utf-8", false},
    {"/v1/kesta.d.ts", "kesta.d.ts", "application/typescript; charset=utf-8", false},
    {"/", "index.html", "text/html; charset=utf-8", true},
    {"/index.html", "index.html", "text/html; charset=utf-8", true},
    {"/demo.js", "demo.js", "text/javascript; charset=utf-8", true},
    {"/demo.css", "demo.css", "text/css; charset=utf-8", true},
};

WebResponse JsonAnswer(http::status status, const json& body) {
    WebResponse r{status, 11};
    r.set(http::field::content_type, "application/json");
    r.set(http::field::cache_control, "no-store");
    // The replace handler writes U+FFFD where a string is not valid UTF-8; with the default
    // handler dump would throw instead.
    r.body() = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return r;
}

WebResponse ErrorAnswer(http::status status, const std::string& code, const std::string& message) {
    return JsonAnswer(status, {{"error", {{"code", code}, {"message", message}}}});
}

}  // namespace

std::string WebFolder(const Config& config) {
    if (!config.webFolder.empty()) return config.webFolder;
    char exe[PATH_MAX];
    if (!::realpath("/proc/self/exe", exe)) return "";
    std::string bin(exe);
    // Two cuts at the last slash: /opt/kesta/bin/kesta becomes /opt/kesta/bin here, then
    // /opt/kesta, which gives /opt/kesta/share/kesta/web.
    bin.erase(bin.rfind('/'));
    return bin.substr(0, bin.rfind('/')) + "/share/kesta/web";
}

// True means out holds the whole answer, even when that is a 404 or a 500. On false out is
// untouched and the caller still has to answer.
bool WebFile(const Config& config, const WebRequest& req, const std::string& path,
             WebResponse& out) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) return false;
    const Asset* asset = nullptr;
    // The whole path must match, case included, so "/demo.js/" finds nothing.
    for (auto& a : kAssets)
        if (path == a.path) asset = &a;
    if (!asset) return false;
    if (asset->demo && !config.demoPage) {
        // Only the page's own names: the API's answers stay as they are.
        out = ErrorAnswer(http::status::not_found, "not_found",
                          "the demo page is off (\"demo_page = on\" in the configuration)");
        return true;
    }
    std::string file = WebFolder(config) + "/" + asset->file;
    WebResponse r{http::status::ok, 11};
    if (!ReadWholeFile(file, r.body())) {
        out = ErrorAnswer(http::status::internal_server_error, "web_folder",
                          "cannot read " + file + " (web_folder in the configuration)");
        return true;
    }
    r.set(http::field::content_type, asset->type);
    r.set(http::field::cache_control, "no-cache");
    r.set("X-Content-Type-Options", "nosniff");
    if (asset->demo)
        r.set("Content-Security-Policy",
              "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'");
    // The client is the same file for every page that imports it; a module
    // script is fetched with CORS, so it is answered to its origin.
    if (!asset->demo)
        r = WithCors(std::move(r), NormalOrigin(std::string(req[http::field::origin])));
    // HEAD states the length a GET would send. It is taken before the body is cleared, or it would
    // be 0.
    if (req.method() == http::verb::head) {
        r.content_length(r.body().size());
        r.body().clear();
    }
    out = std::move(r);
    return true;
}

WebResponse MoneyWords(const WebRequest& req) {
    if (req.method() != http::verb::post)
        return ErrorAnswer(http::status::method_not_allowed, "method_not_allowed",
                           "money-words: POST only");
    // With exceptions turned off, malformed JSON gives a discarded value, refused below together
    // with arrays and bare values.
    json v = json::parse(req.body(), nullptr, false);
    if (v.is_discarded() || !v.is_object())
        return ErrorAnswer(http::status::bad_request, "bad_request",
                           "the body is not a JSON object");
    auto amount = v.find("amount");
    // Both accepted forms end up as text for the converter. A JSON number is written out again, so
    // 1305.50 becomes "1305.5", while a string keeps its digits as sent.
    std::string text;
    if (amount != v.end() && amount->is_string())
        text = amount->get<std::string>();
    else if (amount != v.end() && amount->is_number())
        text = amount->dump();
    else
        return ErrorAnswer(http::status::bad_request, "bad_amount",
                           "amount is decimal text (\"1305.50\") or a number");
    std::string styleName = v.value("style", std::string("cheque"));
    if (styleName != "cheque" && styleName != "plain")
        return ErrorAnswer(http::status::bad_request, "bad_request",
                           "style is \"cheque\" or \"plain\"");
    char words[kMoneyWordsSize];
    WordsResult result = AmountWordsOfDecimal(
        text.c_str(), styleName == "cheque" ? MoneyStyle::Cheque : MoneyStyle::Plain,
        WordsEncoding::Utf8, words, sizeof words);
    // Tested ahead of the general failure so that a well-formed but too large amount is told the
    // limit.
    if (result == WordsResult::OutOfRange)
        return ErrorAnswer(http::status::bad_request, "bad_amount",
                           "the amount is beyond 9999999999999.99, the largest amount in words");
    // The echo is cut at 40 bytes, which can split a multibyte character; JsonAnswer's replace
    // handler keeps the reply valid JSON.
    if (result != WordsResult::Ok)
        return ErrorAnswer(http::status::bad_request, "bad_amount",
                           "amount is no decimal amount: \"" + text.substr(0, 40) + "\"");
    return JsonAnswer(http::status::ok, {{"words", words}});
}

WebResponse WithCors(WebResponse r, const std::string& origin) {
    if (!origin.empty()) {
        r.set(http::field::access_control_allow_origin, origin);
        // The answer names one origin, so a cache must not reuse it for another.
        r.set(http::field::vary, "Origin");
    }
    return r;
}

WebResponse Preflight(const WebRequest& req, const std::string& origin, const char* methods,
                      const char* headers) {
    WebResponse r{http::status::no_content, 11};
    r.set(http::field::access_control_allow_methods, methods);
    r.set(http::field::access_control_allow_headers, headers);
    // In seconds: a browser may reuse this permission for ten minutes before asking again.
    r.set(http::field::access_control_max_age, "600");
    // Granted only when the browser asked for it and there is an origin to name; otherwise the
    // header is left out.
    if (!origin.empty() &&
        boost::beast::iequals(req["Access-Control-Request-Private-Network"], "true"))
        r.set("Access-Control-Allow-Private-Network", "true");
    return WithCors(std::move(r), origin);
}

}  // namespace kesta::serve
