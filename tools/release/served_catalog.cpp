#include "release/served_catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "catalog/catalog.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "platform/linux/curl_transport.hpp"
#include "release/files.hpp"

namespace lumivox::release {
namespace {

constexpr std::size_t kDescriptionLimit = 1024 * 1024;
// The server holds every installer in memory, so that what it serves is exactly what it
// digested; an installer past this size is not a demo's.
constexpr std::size_t kLargestInstaller = 536'870'912;

// Installers are named by plain file names inside the folder: nothing that climbs out of it,
// nothing hidden, nothing a URL or a log line would mangle.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.starts_with('.') || name.size() > 255) {
        return false;
    }
    return std::ranges::none_of(name, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\';
    });
}

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string encodePathSegment(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct PublishedInstaller {
    std::string url;
    std::string sha256;
};

class Builder {
  public:
    Builder(std::string folder, std::string origin)
        : folder_(std::move(folder)), origin_(std::move(origin)) {}

    // Reads the installer named under "installer" in `entry`, if any, and publishes it.
    std::expected<std::optional<PublishedInstaller>, Failure> publish(const json::Value& entry,
                                                                      const std::string& owner) {
        auto found = entry.find("installer");
        if (found == entry.end() || found->is_null()) {
            return std::nullopt;
        }
        if (!found->is_string() || !isPlainFileName(found->get<std::string>())) {
            return inputError(owner + ": \"installer\" must be the plain name of a file in " +
                              folder_);
        }
        const std::string name = found->get<std::string>();
        const std::string path = (std::filesystem::path(folder_) / name).string();
        auto content = readSmallFile(path, kLargestInstaller);
        if (!content) {
            return std::unexpected(content.error());
        }
        if (content->empty()) {
            return inputError(path + " is empty");
        }
        Sha256 hash;
        hash.update(*content);
        PublishedInstaller published{origin_ + "/files/" + encodePathSegment(name),
                                     hash.finishHex()};
        summary_.push_back(owner + " " + name + " " + std::to_string(content->size()) +
                           " bytes sha256 " + published.sha256);
        documents_["/files/" + name] = {"application/octet-stream", std::move(*content)};
        return published;
    }

    std::vector<std::string> takeSummary() { return std::move(summary_); }
    std::map<std::string, ServedDocument> takeDocuments() { return std::move(documents_); }

  private:
    std::string folder_;
    std::string origin_;
    std::vector<std::string> summary_;
    std::map<std::string, ServedDocument> documents_;
};

// The launcher's own sanitiser decides: an entry it would drop, or keep without the installer
// the description names, is a mistake in the description, not something to find out in the
// launcher's window.
std::expected<void, Failure> checkAsTheLauncherWould(const Catalog& catalog,
                                                     const std::string& origin) {
    ClientEnvironment environment;
    environment.transport = std::make_shared<CurlTransport>();
    Client client = NewClient(origin, std::move(environment));
    auto kept = client.checked(catalog);
    if (!kept) {
        return inputError("the launcher would refuse this catalog: " + kept.error().text());
    }
    for (const App& app : catalog.Apps) {
        auto survivor = std::ranges::find(kept->Apps, app.ID, &App::ID);
        if (survivor == kept->Apps.end() || survivor->Name != app.Name) {
            return inputError("the launcher would drop the entry \"" + app.ID +
                              "\": check its id, name, app_id and executable, and that no "
                              "other entry has the same id");
        }
        if (survivor->InstallerURL != app.InstallerURL) {
            return inputError("the launcher would not offer the installer of \"" + app.ID +
                              "\": \"latest\" must be a version of three numbers");
        }
    }
    if (catalog.Launcher && !kept->Launcher) {
        return inputError(
            "the launcher would drop the launcher release: it needs an installer and a "
            "\"latest\" version of three numbers");
    }
    return {};
}

std::string legacyDocument(const App& app) {
    nlohmann::ordered_json document;
    document["latest"] = app.Latest;
    document["installer_url"] = app.InstallerURL;
    document["installer_sha256"] = app.InstallerSHA256;
    document["release_notes"] = app.ReleaseNotes;
    return document.dump();
}

std::string manualPage(const Catalog& catalog) {
    std::string page =
        "<!doctype html>\n<html lang=\"ja\"><meta charset=\"utf-8\"><title>マニュアル</title>\n"
        "<body>\n";
    for (const App& app : catalog.Apps) {
        page += "<section id=\"" + escapeHtml(app.ID) + "\"><h2>" + escapeHtml(app.Name) +
                "</h2><p>" + escapeHtml(app.Summary) + "</p></section>\n";
    }
    return page + "</body></html>\n";
}

}  // namespace

std::expected<ServedCatalog, Failure> buildServedCatalog(const std::string& descriptionPath,
                                                         const std::string& folder,
                                                         const std::string& origin) {
    auto text = readSmallFile(descriptionPath, kDescriptionLimit);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto invalid = [&](const std::string& why) {
        return inputError(descriptionPath + " is not a valid catalog description: " + why);
    };
    auto parsed = json::parse(*text, json::Trailing::whitespaceOnly);
    if (!parsed) {
        return invalid(parsed.error().text());
    }
    Catalog catalog;
    if (!parsed->is_object()) {
        return invalid("it is not a JSON object");
    }
    if (auto read = readCatalog(*parsed, catalog); !read) {
        return invalid(read.error().text());
    }
    catalog.Account.reset();
    const json::Value& apps = (*parsed)["apps"];
    // Installer names are read beside the decoded entries, so both must be the same list.
    if (!apps.is_array() || apps.empty() || apps.size() != catalog.Apps.size()) {
        return invalid("\"apps\" must list at least one app");
    }

    Builder builder(folder, origin);
    for (std::size_t i = 0; i < catalog.Apps.size(); ++i) {
        App& app = catalog.Apps[i];
        auto installer = builder.publish(apps[i], app.ID);
        if (!installer) {
            return std::unexpected(installer.error());
        }
        app.InstallerURL = *installer ? (*installer)->url : "";
        app.InstallerSHA256 = *installer ? (*installer)->sha256 : "";
        app.ManualURL = origin + "/manual#" + app.ID;
    }
    if (catalog.Launcher) {
        auto installer = builder.publish((*parsed)["launcher"], "launcher");
        if (!installer) {
            return std::unexpected(installer.error());
        }
        auto release = std::make_shared<Release>(*catalog.Launcher);
        release->InstallerURL = *installer ? (*installer)->url : "";
        release->InstallerSHA256 = *installer ? (*installer)->sha256 : "";
        catalog.Launcher = std::move(release);
    }
    if (auto checked = checkAsTheLauncherWould(catalog, origin); !checked) {
        return std::unexpected(checked.error());
    }

    ServedCatalog served;
    served.documents = builder.takeDocuments();
    served.summary = builder.takeSummary();
    served.documents["/v1/launcher"] = {"application/json", toJson(catalog).dump()};
    for (const App& app : catalog.Apps) {
        served.documents["/" + app.ID + "/version"] = {"application/json", legacyDocument(app)};
    }
    served.documents["/manual"] = {"text/html; charset=utf-8", manualPage(catalog)};
    return served;
}

}  // namespace lumivox::release
