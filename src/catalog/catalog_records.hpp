#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace lumivox {

// The companion product's signed release record, as its feed publishes it.
struct CorvantisRelease {
    std::string Version;
    std::string File;
    std::int64_t Size = 0;
    std::string SHA256;
    std::string AppSHA256;
};

// One entry of the suite.
struct App {
    // Set only on the companion entry from a verified feed; never read or written as JSON.
    std::shared_ptr<const CorvantisRelease> corvantis;
    std::string UpdateError;
    std::string ID;
    std::string Name;
    std::string Summary;
    std::string AppID;
    std::string Executable;
    std::string Latest;
    std::string InstallerURL;
    std::string InstallerSHA256;
    std::string ReleaseNotes;
    std::string ManualURL;
    std::optional<bool> Available;
    std::string UnavailableReason;
};

// The launcher's own newest release.
struct Release {
    std::string Latest;
    std::string InstallerURL;
    std::string InstallerSHA256;
    std::string ReleaseNotes;
};

struct AccountInfo {
    bool Valid = false;
    std::string Name;
};

struct Catalog {
    bool verifiedFallback = false;
    std::vector<std::string> warnings;
    std::vector<App> Apps;
    // Shared with every state snapshot that offers it; never changed once the catalog is built.
    std::shared_ptr<const Release> Launcher;
    std::optional<AccountInfo> Account;
};

// Decoding with the common reading rules.
Status readApp(const json::Value& value, App& out);
Status readRelease(const json::Value& value, Release& out);
Status readCatalog(const json::Value& value, Catalog& out);
// Parses `text` (one JSON value, then only white space) and decodes it as a catalog.
Result<Catalog> decodeCatalog(std::string_view text);

// Encoding for the page and the tools: declaration order, keys left out when empty.
json::Ordered toJson(const App& app);
json::Ordered toJson(const Release& release);
json::Ordered toJson(const CorvantisRelease& release);
// The document form: "apps", then "launcher" and "account" when present.
json::Ordered toJson(const Catalog& catalog);

}  // namespace lumivox
