#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivox {

// The parts of an absolute URL (RFC 3986), as the launcher's address rules look at them.
struct Url {
    std::string scheme;        // lower case
    bool hasUserInfo = false;  // a user name or password before "@"
    std::string host;          // as written (percent-encoded form), without the port
    bool hasPort = false;
    std::string port;  // as written; may be empty after a ":"
    std::string path;  // percent-encoded form
    bool hasQuery = false;
    std::string query;  // percent-encoded form, without "?"
    bool hasFragment = false;
    std::string fragment;  // percent-encoded form, without "#"

    // Host and port as written: "example.com", "example.com:8443", "127.0.0.1:8080".
    std::string hostAndPort() const;
};

// Parses an absolute URL with an authority ("scheme://host..."); nothing when the text is
// not one.
std::optional<Url> parseUrl(std::string_view text);

// The parts of a URI reference (RFC 3986): an absolute address or one relative to a base.
struct UrlReference {
    bool hasScheme = false;
    bool hasAuthority = false;  // written with two leading slashes, even with an empty host
    std::string path;           // percent-encoded form
    std::string decodedPath;    // percent-decoded
};

// Parses an absolute or relative reference; nothing when the text is neither.
std::optional<UrlReference> parseUrlReference(std::string_view text);

}  // namespace lumivox
