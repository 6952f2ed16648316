#include "http/url.h"

namespace corvala {

// Placeholder until the URL layer lands.
Url Url::parse(std::string_view text) {
  Url u;
  u.scheme_ = "http";
  u.path_ = std::string(text);
  return u;
}

}  // namespace corvala

namespace corvala {
std::string Url::str() const { return scheme_ + ":" + path_; }
}  // namespace corvala
