#include "utils/http.h"

#include "corvala_version.h"
#include "errors/error.h"
#include "http/client.h"
#include "http/url.h"

namespace corvala {

WebClient::WebClient(std::string user_agent)
    : user_agent_(std::move(user_agent)), http_(std::make_shared<http::Client>(user_agent_)) {}

WebResponse WebClient::get(const std::string& url) const {
  // The URL in a failure text never shows user information.
  const auto shown = [&]() -> std::string {
    try {
      return Url::parse(url).str_without_credentials();
    } catch (const UrlParseError&) {
      return url;
    }
  };
  http::Request req;
  req.method = "GET";
  req.url = url;
  try {
    auto res = http_->perform(req);
    return WebResponse{res.status, std::move(res.content_type), std::move(res.body)};
  } catch (const http::TransportError& e) {
    const auto kind =
        e.stage == http::TransportError::Stage::Connect ? HttpError::Kind::Request : HttpError::Kind::Body;
    throw Error(HttpError{kind, shown(), e.message});
  }
}

const WebClient& http_client() {
  // A function-local static: concurrent first calls wait for the one build.
  static const WebClient client(std::string("corvala/") + kVersion + " (" + http::Client::library_version() + ")");
  return client;
}

}  // namespace corvala
