// A small URL layer: absolute URL parsing and reference resolution as the URL standard does
// them for the special schemes, with the standard's failure kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace corvala {

class UrlParseError : public std::exception {
 public:
  explicit UrlParseError(UrlErrorKind k) : kind(k) {}
  const char* what() const noexcept override { return url_error_kind_name(kind).data(); }
  UrlErrorKind kind;
};

class Url {
 public:
  // Parses an absolute URL; throws UrlParseError (RelativeUrlWithoutBase when there is no scheme).
  static Url parse(std::string_view text);
  // Resolves `reference` against this URL; throws UrlParseError
  // (RelativeUrlWithCannotBeABaseBase when this URL cannot be a base).
  Url join(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::string& host() const { return host_; }  // IPv6 in brackets
  std::optional<std::uint16_t> port() const { return port_; }
  std::uint16_t port_or_default() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool cannot_be_a_base() const { return opaque_; }

  // Serialised form.
  std::string str() const;
  // Serialised form without user information (for messages).
  std::string str_without_credentials() const;

  void set_query(std::optional<std::string> q) { query_ = std::move(q); }

 private:
  friend struct UrlAccess;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded form of one value (space as "+").
std::string form_urlencode(std::string_view value);

}  // namespace corvala
