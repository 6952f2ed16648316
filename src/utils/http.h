// The shared web client for sites other than the Ollama server.
#pragma once

#include <memory>
#include <string>

namespace corvala {

namespace http {
class Client;
}

struct WebResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header as sent, empty when none
  std::string body;          // raw bytes
};

class WebClient {
 public:
  explicit WebClient(std::string user_agent);
  // GET with redirects followed; throws Error(Http) when the request or the body read fails.
  WebResponse get(const std::string& url) const;
  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string user_agent_;
  std::shared_ptr<http::Client> http_;
};

// The process-wide client, built once on first use: user agent "corvala/<version> (<library>)".
const WebClient& http_client();

}  // namespace corvala
