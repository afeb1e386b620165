#include <array>
#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"
#include "core/base64.hpp"
#include "release/arguments.hpp"
#include "release/commands.hpp"
#include "release/files.hpp"
#include "release/key_file.hpp"

namespace lumivox::release {
namespace {

// The largest installer the launcher accepts.
constexpr std::int64_t kLargestInstaller = 536'870'912;

constexpr std::array<OptionSpec, 4> kOptions = {{
    {.name = "--key", .required = true},
    {.name = "--version", .required = true},
    {.name = "--installer", .required = true},
    {.name = "--app", .required = true},
}};

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Outcome signCorvantis(std::span<const std::string_view> args) {
    auto parsed = Arguments::parse(args, kOptions, {});
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string version = *parsed->value("--version");
    if (!isCorvantisVersion(version)) {
        return inputError("--version \"" + version +
                          "\" is not a companion version: three dot-separated numbers of at "
                          "most five digits, without leading zeros");
    }
    auto key = readPrivateKeyFile(*parsed->value("--key"), KeyAlgorithm::ed25519);
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::string installerPath = *parsed->value("--installer");
    auto installer = digestFile(installerPath, kLargestInstaller);
    if (!installer) {
        return std::unexpected(installer.error());
    }
    if (installer->size < 1) {
        return inputError(installerPath + " is empty");
    }
    auto app = digestFile(*parsed->value("--app"));
    if (!app) {
        return std::unexpected(app.error());
    }

    nlohmann::ordered_json record;
    record["version"] = version;
    record["file"] = "Corvantis-" + version + "-setup.exe";
    record["size"] = installer->size;
    record["sha256"] = installer->sha256;
    record["app_sha256"] = app->sha256;
    const std::string payload = record.dump();

    auto signature = signEd25519(key->privateKey, bytesOf(payload));
    if (!signature) {
        return inputError("cannot sign: " + signature.error().text());
    }
    nlohmann::ordered_json document;
    document["payload"] = base64Encode(bytesOf(payload));
    document["signature"] = base64Encode(*signature);
    std::string documentText = document.dump();

    // The launcher's own check, so a document it would refuse is never published.
    if (auto verified = verifyCorvantisRelease(documentText, key->publicKey); !verified) {
        return inputError("the signed feed does not pass the launcher's check: " +
                          verified.error().text());
    }
    return documentText + "\n";
}

}  // namespace lumivox::release
