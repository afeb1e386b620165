#include "release/catalog_report.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace lumivox::release {
namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::array<std::string_view, 13> kAppKeys = {"updateError",
                                                       "id",
                                                       "name",
                                                       "summary",
                                                       "app_id",
                                                       "executable",
                                                       "latest",
                                                       "installer_url",
                                                       "installer_sha256",
                                                       "release_notes",
                                                       "manual_url",
                                                       "available",
                                                       "unavailable_reason"};
constexpr std::array<std::string_view, 4> kReleaseKeys = {"latest", "installer_url",
                                                          "installer_sha256", "release_notes"};
constexpr std::array<std::string_view, 5> kCorvantisKeys = {"version", "file", "size", "sha256",
                                                            "app_sha256"};

// The records' JSON form keeps its keys sorted; a person reading the report expects them in
// the order the records declare them. Keys not named in `order` follow in their own order.
Ordered inOrder(const json::Value& object, std::span<const std::string_view> order) {
    Ordered out = Ordered::object();
    for (std::string_view key : order) {
        if (auto found = object.find(key); found != object.end()) {
            out[std::string(key)] = *found;
        }
    }
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(order, key) == order.end()) {
            out[key] = value;
        }
    }
    return out;
}

}  // namespace

std::string catalogReport(const Catalog& catalog) {
    Ordered report = Ordered::object();
    report["verifiedFallback"] = catalog.verifiedFallback;
    report["warnings"] = catalog.warnings;
    Ordered apps = Ordered::array();
    for (const App& app : catalog.Apps) {
        Ordered entry = inOrder(toJson(app), kAppKeys);
        if (app.corvantis) {
            entry["corvantis"] = inOrder(toJson(*app.corvantis), kCorvantisKeys);
        }
        apps.push_back(std::move(entry));
    }
    report["apps"] = std::move(apps);
    if (catalog.Launcher) {
        report["launcher"] = inOrder(toJson(*catalog.Launcher), kReleaseKeys);
    }
    // Text from the feeds is valid UTF-8 once parsed; replacing rather than throwing keeps a
    // report possible whatever a record holds.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace lumivox::release
