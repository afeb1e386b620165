#include "core/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/ascii_text.hpp"

namespace lumivox {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return equalIgnoringAsciiCase(a, b);
}

std::optional<Url> parseUrl(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
    if (!view.has_authority()) {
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
    url.path = std::string(view.encoded_path());
    url.hasQuery = view.has_query();
    url.query = std::string(view.encoded_query());
    url.hasFragment = view.has_fragment();
    url.fragment = std::string(view.encoded_fragment());
    return url;
}

std::optional<UrlReference> parseUrlReference(std::string_view text) {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& view = *parsed;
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
