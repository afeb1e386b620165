/*
 * Checks which origin values the settings options accept, and what happens to the settings and the
 * error text when one is refused. Each case passes an option name and a value to
 * applySettingsOption with a fresh SettingsOverrides, then looks at the returned result and the
 * stored fields. Accepted values must be stored exactly as given. Refused ones must leave the
 * three origin fields as they were and produce a message that names the option, the value and the
 * expected form.
 */
#include "options/settings_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivox {
namespace {

// The main site and the companion host are origins that may carry a port; the default server
// is held to the stricter form without one.
TEST(SettingsOptions, OriginsOfTheMainSiteAndCompanionHostMayCarryAPort) {
    struct Case {
        std::string option;
        std::string value;
        // A pointer to member names the field the option should fill, so a single loop can check
        // options that write to different fields.
        std::string Settings::*field;
    };
    // Ports 1 and 65535 are the two ends of the accepted range; the refusals below try 0 and
    // 65536, one step outside it. An explicit :443 is kept in the stored value although it is the
    // default port for https.
    const std::vector<Case> cases = {
        {"--main-site", "https://www.lumivox.example", &Settings::mainSite},
        {"--main-site", "https://www.lumivox.example:8443", &Settings::mainSite},
        {"--main-site", "https://127.0.0.1:1", &Settings::mainSite},
        {"--companion-host", "https://desktop.corvantis.example:443", &Settings::companionHost},
        {"--companion-host", "https://desktop.corvantis.example:65535", &Settings::companionHost},
        {"--default-server", "https://catalog.lumivox.example", &Settings::defaultServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        SettingsOverrides overrides;
        auto used = applySettingsOption(overrides, c.option, c.value);
        ASSERT_TRUE(used) << used.error();
        EXPECT_EQ(*used, SettingsOptionUse::applied);
        EXPECT_EQ(overrides.settings.*c.field, c.value);
    }
}

TEST(SettingsOptions, RefusesOriginsWithMoreThanHostAndPort) {
    struct Case {
        std::string option;
        std::string value;
    };
    // The default server refuses even :443, so the rule is about a port being written at all and
    // not about which one it is.
    std::vector<Case> cases = {
        {"--default-server", "https://catalog.lumivox.example:8443"},
        {"--default-server", "https://catalog.lumivox.example:443"},
    };
    // Both options that allow a port get the same 17 bad values, which with the two cases above
    // makes 36. Several carry a valid port followed by something else, so a check that stops after
    // reading the port would let them through.
    for (const std::string option : {"--main-site", "--companion-host"}) {
        for (const std::string value : {
                 "http://www.lumivox.example:8443",
                 "https://www.lumivox.example/",
                 "https://www.lumivox.example:8443/",
                 "https://www.lumivox.example:8443/desktop",
                 "https://www.lumivox.example:8443?x=1",
                 "https://www.lumivox.example:8443#top",
                 "https://www.lumivox.example?x=1",
                 "https://www.lumivox.example#top",
                 "https://user@www.lumivox.example:8443",
                 "https://user:pw@www.lumivox.example",
                 "https://www.lumivox.example:",
                 "https://www.lumivox.example:0",
                 "https://www.lumivox.example:65536",
                 "https://www.lumivox.example:08443",
                 "https://www.lumivox.example:84a3",
                 "https://www.lumivox.example:8443:8443",
                 "https://:8443",
             }) {
            cases.push_back({option, value});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        SettingsOverrides overrides;
        // Taken before the call so the comparison is with the defaults, whatever they are. All
        // three fields are compared, which also catches a refused value that lands in the wrong
        // one.
        const Settings before = overrides.settings;
        auto used = applySettingsOption(overrides, c.option, c.value);
        ASSERT_FALSE(used);
        EXPECT_TRUE(
            used.error().starts_with(c.option + " \"" + c.value + "\" must be an https origin"))
            << used.error();
        EXPECT_EQ(overrides.settings.mainSite, before.mainSite);
        EXPECT_EQ(overrides.settings.companionHost, before.companionHost);
        EXPECT_EQ(overrides.settings.defaultServer, before.defaultServer);
    }
}

TEST(SettingsOptions, NamesThePortInTheFormOnlyWhereOneIsAllowed) {
    SettingsOverrides overrides;
    // The value is faulty in its port alone, so the message has to tell the user that this option
    // takes none. The main site's value below fails for its trailing slash instead, and there the
    // message has to mention that a port is possible.
    auto server = applySettingsOption(overrides, "--default-server", "https://a.example:1");
    ASSERT_FALSE(server);
    EXPECT_NE(server.error().find("without port"), std::string::npos) << server.error();
    auto site = applySettingsOption(overrides, "--main-site", "https://a.example/");
    ASSERT_FALSE(site);
    EXPECT_NE(site.error().find("optionally with a port"), std::string::npos) << site.error();
}

}  // namespace
}  // namespace lumivox
