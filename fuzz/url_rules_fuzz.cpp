// The address rules: which addresses the launcher fetches from or opens. Each answer is held
// against the text itself: an admitted address must spell the admitted host, whatever the
// parser made of it.
//
// Input: one byte choosing the server (or taking it from the input), then the address; with
// a chosen server of the input's own, the server and the address are separated by 0x01.
#include <string>

#include "catalog/catalog.hpp"
#include "core/ascii_text.hpp"
#include "core/http_client.hpp"
#include "core/url.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;

constexpr std::string_view kServers[] = {
    "https://catalog.lumivox.example",  // the build's own server: the feeds are configured
    "http://127.0.0.1:8080",
    "https://catalog.lumivox.example:8443/",
    "https://CATALOG.lumivox.example",
};

// Whether `url` is written as scheme://authority followed by the end, a path, a query or a
// fragment, comparing scheme and authority without letter case when asked.
bool spells(std::string_view url, std::string_view scheme, std::string_view authority,
            bool foldAuthority) {
    const std::string head = std::string(scheme) + "://";
    if (url.size() < head.size() || fuzz::lowerAscii(url.substr(0, head.size())) != head) {
        return false;
    }
    url.remove_prefix(head.size());
    if (url.size() < authority.size()) {
        return false;
    }
    const std::string_view written = url.substr(0, authority.size());
    if (foldAuthority ? fuzz::lowerAscii(written) != fuzz::lowerAscii(authority)
                      : written != authority) {
        return false;
    }
    url.remove_prefix(authority.size());
    return url.empty() || url[0] == '/' || url[0] == '?' || url[0] == '#';
}

// The parser's own reading: its parts agree with each other and with the text, and a path after
// the authority begins with "/" (Boost.URL alone would read "https://10.0.0.1.example.net/" as
// host 10.0.0.1 and path ".example.net/").
void checkParsed(std::string_view text) {
    auto url = parseUrl(text);
    if (!url) {
        return;
    }
    FUZZ_CHECK(fuzz::lowerAscii(url->scheme) == url->scheme);
    FUZZ_CHECK(url->hostAndPort() == url->host + (url->hasPort ? ":" + url->port : ""));
    FUZZ_CHECK(text.find(url->host) != std::string_view::npos);
    FUZZ_CHECK(url->hasQuery || url->query.empty());
    FUZZ_CHECK(url->hasFragment || url->fragment.empty());
    FUZZ_CHECK(url->path.empty() || url->path[0] == '/');
    if (!url->hasUserInfo) {
        const std::string head = url->scheme + "://" + url->hostAndPort();
        FUZZ_CHECK(fuzz::lowerAscii(text.substr(0, head.size())) == fuzz::lowerAscii(head));
    }
    const bool requestable = HttpClient::checkRequestUrl(text).has_value();
    FUZZ_CHECK(requestable ==
               (!url->host.empty() && (url->scheme == "http" || url->scheme == "https")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    fuzz::Fields fields(fuzz::asText(data + 1, size - 1));
    std::string_view server;
    if (choice < 0x80) {
        server = kServers[choice % std::size(kServers)];
    } else {
        server = fields.next();
    }
    const std::string_view url = fields.rest();
    checkParsed(url);
    checkParsed(server);
    (void)parseUrlReference(url);

    const Client client = NewClient(server, ClientEnvironment{});
    const auto serverUrl = parseUrl(client.Server);
    const auto target = parseUrl(url);

    const bool same = client.SameServer(url);
    if (same) {
        FUZZ_CHECK(target && serverUrl && !target->hasUserInfo);
        FUZZ_CHECK(equalIgnoringAsciiCase(target->hostAndPort(), serverUrl->hostAndPort()));
        const bool loopback =
            serverUrl->scheme == "http" && serverUrl->hostAndPort().starts_with("127.0.0.1:");
        FUZZ_CHECK(target->scheme == "https" || (target->scheme == "http" && loopback));
        FUZZ_CHECK(spells(url, target->scheme, serverUrl->hostAndPort(), true));
    } else if (target && serverUrl && !target->hasUserInfo && target->scheme == "https") {
        FUZZ_CHECK(!spells(url, "https", serverUrl->hostAndPort(), true));
    }

    const Settings& settings = client.settings;
    const std::string allowed[] = {parseUrl(settings.mainSite)->host, settings.updateHost,
                                   parseUrl(settings.defaultServer)->host};
    if (client.updateURL(url)) {
        if (!same) {
            FUZZ_CHECK(target && target->scheme == "https" && !target->hasUserInfo &&
                       !target->hasPort && target->fragment.empty());
            bool listed = false;
            for (const std::string& host : allowed) {
                listed = listed || (target->host == host && spells(url, "https", host, false));
            }
            FUZZ_CHECK(listed);
        }
    } else {
        FUZZ_CHECK(!same);
    }

    // The companion's installer: only its own file in its folder on a host of its feeds.
    CorvantisRelease release{.Version = "1.2.3", .File = "Corvantis-1.2.3-setup.exe"};
    if (client.corvantisInstallerURL(url, release)) {
        FUZZ_CHECK(target && !target->hasUserInfo && !target->hasQuery && !target->hasFragment);
        FUZZ_CHECK(target->path == "/desktop/releases/Corvantis-1.2.3-setup.exe");
        FUZZ_CHECK(url.ends_with(target->hostAndPort() + target->path));
        bool fromFeed = false;
        for (const std::string& feed : client.corvantisFeeds) {
            auto feedUrl = parseUrl(feed);
            fromFeed = fromFeed || spells(url, feedUrl->scheme, feedUrl->hostAndPort(), false);
        }
        FUZZ_CHECK(fromFeed);
    }
    return 0;
}
