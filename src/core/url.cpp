#include "core/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/ascii_text.hpp"

namespace lumivox {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A character that may stand in a path segment as it is: unreserved, sub-delims, ":" or "@".
bool isSegmentCharacter(char c) {
    constexpr std::string_view others = "-._~!$&'()*+,;=:@";
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || others.find(c) != std::string_view::npos;
}

// Boost.URL 1.81 counts one path segment too many for a scheme followed by a single character
// that neither begins a path nor is "%" ("https:?", "https:#", "a: "), and its builds without
// NDEBUG then abort on an assertion. Such text has no authority and an empty path; it is
// recognised here so that the library never sees it. Returns that last character.
std::optional<char> loneCharacterAfterScheme(std::string_view text) {
    if (text.size() < 3 || text[text.size() - 2] != ':' || !isAsciiLetter(text[0])) {
        return std::nullopt;
    }
    for (char c : text.substr(0, text.size() - 2)) {
        if (!isSchemeCharacter(c)) {
            return std::nullopt;
        }
    }
    const char last = text.back();
    if (last == '/' || last == '%' || isSegmentCharacter(last)) {
        return std::nullopt;
    }
    return last;
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
    if (loneCharacterAfterScheme(text)) {
        return std::nullopt;  // no authority, so never an address with a host
    }
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    if (!view.has_authority()) {
        return std::nullopt;
    }
    // After an authority the path is empty or begins with "/". Boost.URL 1.81 also takes an
    // IPv4 host or a port that runs on into other characters, and reads the rest as the path:
    // "https://10.0.0.5.evil.example/" would name 10.0.0.5 here and another host to curl.
    const std::string_view path = view.encoded_path();
    if (!path.empty() && path.front() != '/') {
        return std::nullopt;
    }
    Url url;
    for (char c : view.scheme()) {
        url.scheme.push_back(lowerAscii(c));
    }
    url.hasUserInfo = view.has_userinfo();
    url.host = std::string(view.encoded_host());
    url.hasPort = view.has_port();
    url.port = std::string(view.port());
    url.path = std::string(path);
    url.hasQuery = view.has_query();
    url.query = std::string(view.encoded_query());
    url.hasFragment = view.has_fragment();
    url.fragment = std::string(view.encoded_fragment());
    return url;
}

std::optional<UrlReference> parseUrlReference(std::string_view text) {
    if (auto last = loneCharacterAfterScheme(text)) {
        if (*last != '?' && *last != '#') {
            return std::nullopt;  // a character that may not stand there
        }
        // An empty query or fragment after an empty path: the scheme alone says as much.
        text.remove_suffix(1);
    }
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    if (view.has_authority() && !view.encoded_path().empty() &&
        view.encoded_path().front() != '/') {
        return std::nullopt;  // a host or port that runs on into a path, as above
    }
    UrlReference reference;
    reference.hasScheme = view.has_scheme();
    reference.hasAuthority = view.has_authority();
    reference.path = std::string(view.encoded_path());
    reference.decodedPath = view.path();
    return reference;
}

std::string Url::hostAndPort() const {
    return hasPort ? host + ":" + port : host;
}

}  // namespace lumivox
