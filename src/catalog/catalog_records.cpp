/*
 * Turns catalog JSON into the record structs and turns the structs back into JSON. Text enters
 * through decodeCatalog, which parses it and hands the value to readCatalog; that function decodes
 * the apps, launcher and account through one small reader each. The toJson overloads go the other
 * way, the catalog form calling the App and Release forms for its parts. Nothing is shared between
 * calls, and the functions only move data: the content of versions, digests and addresses is not
 * examined here.
 */
#include "catalog/catalog_records.hpp"

namespace lumivox {

// These key strings are repeated in toJson(const App&). A key renamed in only one of the two
// places would be written under one name and looked for under another.
Status readApp(const json::Value& value, App& out) {
    json::ObjectReader reader(value, "App");
    reader.string("updateError", out.UpdateError);
    reader.string("id", out.ID);
    reader.string("name", out.Name);
    reader.string("summary", out.Summary);
    reader.string("app_id", out.AppID);
    reader.string("executable", out.Executable);
    reader.string("latest", out.Latest);
    reader.string("installer_url", out.InstallerURL);
    reader.string("installer_sha256", out.InstallerSHA256);
    reader.string("release_notes", out.ReleaseNotes);
    reader.string("manual_url", out.ManualURL);
    reader.boolean("available", out.Available);
    reader.string("unavailable_reason", out.UnavailableReason);
    return reader.status();
}

Status readRelease(const json::Value& value, Release& out) {
    json::ObjectReader reader(value, "Release");
    reader.string("latest", out.Latest);
    reader.string("installer_url", out.InstallerURL);
    reader.string("installer_sha256", out.InstallerSHA256);
    reader.string("release_notes", out.ReleaseNotes);
    return reader.status();
}

namespace {

Status readAccount(const json::Value& value, AccountInfo& out) {
    json::ObjectReader reader(value, "AccountInfo");
    reader.boolean("valid", out.Valid);
    reader.string("name", out.Name);
    return reader.status();
}

}  // namespace

Status readCatalog(const json::Value& value, Catalog& out) {
    json::ObjectReader reader(value, "Catalog");
    reader.array("apps", [&](const json::Value& element) -> Status {
        App app;
        auto status = readApp(element, app);
        // The entry is appended whatever its status, so `out` may hold a partly read App when the
        // returned status is a failure. Use `out` only after checking the status, as decodeCatalog
        // does.
        out.Apps.push_back(std::move(app));
        return status;
    });
    reader.nested("launcher", [&](const json::Value& element) -> Status {
        Release release;
        auto status = readRelease(element, release);
        // The release is filled as a local first because Launcher points to a const Release, which
        // cannot be written through that pointer afterwards.
        out.Launcher = std::make_shared<const Release>(std::move(release));
        return status;
    });
    reader.nested("account", [&](const json::Value& element) -> Status {
        AccountInfo account;
        auto status = readAccount(element, account);
        // Account gets a value only when this callback runs. Otherwise it stays empty and toJson
        // writes no "account" key.
        out.Account = account;
        return status;
    });
    return reader.status();
}

Result<Catalog> decodeCatalog(std::string_view text) {
    auto value = json::parse(text, json::Trailing::whitespaceOnly);
    if (!value) {
        return std::unexpected(value.error());
    }
    Catalog catalog;
    if (auto status = readCatalog(*value, catalog); !status) {
        return std::unexpected(status.error());
    }
    return catalog;
}

json::Ordered toJson(const App& app) {
    json::Ordered out = json::Ordered::object();
    // This key, "available" and "unavailable_reason" are the ones that can be left out. The others
    // are written even when their string is empty.
    if (!app.UpdateError.empty()) {
        out["updateError"] = app.UpdateError;
    }
    out["id"] = app.ID;
    out["name"] = app.Name;
    out["summary"] = app.Summary;
    out["app_id"] = app.AppID;
    out["executable"] = app.Executable;
    out["latest"] = app.Latest;
    out["installer_url"] = app.InstallerURL;
    out["installer_sha256"] = app.InstallerSHA256;
    out["release_notes"] = app.ReleaseNotes;
    out["manual_url"] = app.ManualURL;
    // Three states are kept apart: an unset value writes no key, while a value of false is written
    // as false.
    if (app.Available) {
        out["available"] = *app.Available;
    }
    if (!app.UnavailableReason.empty()) {
        out["unavailable_reason"] = app.UnavailableReason;
    }
    return out;
}

json::Ordered toJson(const Release& release) {
    return json::Ordered{
        {"latest", release.Latest},
        {"installer_url", release.InstallerURL},
        {"installer_sha256", release.InstallerSHA256},
        {"release_notes", release.ReleaseNotes},
    };
}

json::Ordered toJson(const CorvantisRelease& release) {
    return json::Ordered{
        {"version", release.Version},
        {"file", release.File},
        {"size", release.Size},
        {"sha256", release.SHA256},
        {"app_sha256", release.AppSHA256},
    };
}

json::Ordered toJson(const Catalog& catalog) {
    // Starting from an explicit array makes a catalog without apps encode as an empty list.
    json::Ordered apps = json::Ordered::array();
    for (const App& app : catalog.Apps) {
        apps.push_back(toJson(app));
    }
    json::Ordered out = json::Ordered::object();
    out["apps"] = std::move(apps);
    if (catalog.Launcher) {
        out["launcher"] = toJson(*catalog.Launcher);
    }
    if (catalog.Account) {
        out["account"] =
            json::Ordered{{"valid", catalog.Account->Valid}, {"name", catalog.Account->Name}};
    }
    return out;
}

}  // namespace lumivox
