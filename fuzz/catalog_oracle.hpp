/*
 * Asserts the properties of a catalog that Client::checked has returned, ending the run through
 * FUZZ_CHECK at the first one that fails. checkSanitised drives it, and the helpers above it serve
 * its per-app rules. The client passed in must be the one that checked the catalog, since the URL
 * rules are judged against its server.
 */
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"
#include "core/ascii_text.hpp"
#include "core/url.hpp"
#include "fuzz_support.hpp"

// What every catalog that reaches the manager must satisfy, whatever its source.
namespace lumivox::fuzz {

inline bool hasUpperCase(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

inline bool hasPathSeparator(std::string_view name) {
    return name.find_first_of("/\\:") != std::string_view::npos;
}

// ID is matched exactly but AppID without regard to ASCII case, so a GUID written in lower case is
// caught too.
inline bool namesCompanionOrAgent(const App& app) {
    return app.ID == "corvantis" || app.ID == "agent" ||
           equalIgnoringAsciiCase(app.AppID, "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}") ||
           equalIgnoringAsciiCase(app.AppID, "{A71F3E08-6C25-4B9D-B0E4-3D58F9A2C617}");
}

inline void checkSanitised(const Client& client, const Catalog& catalog) {
    // verifiedFallback picks the rule for installer URLs only; ManualURL below is held to
    // SameServer in both cases.
    auto admitted = [&](std::string_view url) {
        return catalog.verifiedFallback ? client.updateURL(url) : client.SameServer(url);
    };
    FUZZ_CHECK(!catalog.Apps.empty());
    FUZZ_CHECK(!catalog.Account.has_value());
    std::set<std::string> ids;
    for (const App& app : catalog.Apps) {
        FUZZ_CHECK(isCatalogId(app.ID));
        FUZZ_CHECK(ids.insert(app.ID).second);
        FUZZ_CHECK(isInstallerAppId(app.AppID));
        FUZZ_CHECK(isExecutableName(app.Executable));
        FUZZ_CHECK(!hasPathSeparator(app.Executable));
        FUZZ_CHECK(app.Executable.ends_with(".exe"));
        FUZZ_CHECK(!app.Name.empty());
        FUZZ_CHECK(!namesCompanionOrAgent(app));
        FUZZ_CHECK(app.corvantis == nullptr);
        FUZZ_CHECK(app.UpdateError.empty());
        FUZZ_CHECK(!app.Available.has_value());
        FUZZ_CHECK(app.UnavailableReason.empty());
        // An empty digest passes here; its form is demanded only once there is an installer URL.
        FUZZ_CHECK(!hasUpperCase(app.InstallerSHA256));
        if (!app.InstallerURL.empty()) {
            FUZZ_CHECK(admitted(app.InstallerURL));
            FUZZ_CHECK(isDigest(app.InstallerSHA256) && isVersion(app.Latest));
            auto url = parseUrl(app.InstallerURL);
            FUZZ_CHECK(url && !url->hasUserInfo);
            FUZZ_CHECK(url->scheme == "https" ||
                       (url->scheme == "http" && client.Server.starts_with("http://127.0.0.1:")));
        }
        if (!app.ManualURL.empty()) {
            FUZZ_CHECK(client.SameServer(app.ManualURL));
        }
    }
    // Unlike an app, a launcher entry has no exemption for an empty installer URL.
    if (catalog.Launcher) {
        const Release& launcher = *catalog.Launcher;
        FUZZ_CHECK(isVersion(launcher.Latest));
        FUZZ_CHECK(admitted(launcher.InstallerURL));
        FUZZ_CHECK(isDigest(launcher.InstallerSHA256) && !hasUpperCase(launcher.InstallerSHA256));
    }
}

}  // namespace lumivox::fuzz
