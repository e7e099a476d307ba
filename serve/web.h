// SPDX-License-Identifier: Apache-2.0
// What the service serves to the browser besides its API: the JavaScript
// client (/v1/kesta.js and its declarations), the demo page at "/" when the
// configuration enables it, and the amount in words a form shows as its
// user types.
#ifndef KESTA_SERVE_WEB_H
#define KESTA_SERVE_WEB_H

#include <utility>  // before Asio, whose 1.74 headers need it

#include <boost/beast/http.hpp>
#include <string>

namespace kesta::serve {

struct Config;

using WebRequest = boost::beast::http::request<boost::beast::http::string_body>;
using WebResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The answer to origin, its CORS headers set (none for no origin): the
// origin named back, never "*".
WebResponse WithCors(WebResponse r, const std::string& origin);
// A CORS preflight's answer for origin: the methods and headers it allows,
// and the browsers' private-network permission when asked.
WebResponse Preflight(const WebRequest& req, const std::string& origin, const char* methods,
                      const char* headers);

// The folder of the web files: the configured web_folder, else
// share/kesta/web beside the command's bin/ (the install's, or the build
// tree's copy).
std::string WebFolder(const Config& config);

// Answers a GET or HEAD of one of the web folder's fixed names: false when
// path is none of them.  Any page may load the client, so it is served to
// every origin (CORS answers the request's own origin, never "*").
bool WebFile(const Config& config, const WebRequest& req, const std::string& path,
             WebResponse& out);

// POST /v1/money-words: {"amount": "1305.50", "style": "cheque"|"plain"}
// -> {"words": "壹仟叁佰零伍圆伍角"}, as the reports write them.
WebResponse MoneyWords(const WebRequest& req);

}  // namespace kesta::serve

#endif
