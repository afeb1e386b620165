#include <array>

#include "release/arguments.hpp"
#include "release/commands.hpp"
#include "release/files.hpp"
#include "release/key_file.hpp"

namespace lumivox::release {

Outcome keygen(std::span<const std::string_view> args) {
    constexpr std::array<std::string_view, 2> names = {"ALGORITHM", "KEYFILE"};
    auto parsed = Arguments::parse(args, {}, names);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string& algorithmText = parsed->positionals()[0];
    const std::string& path = parsed->positionals()[1];

    KeyAlgorithm algorithm;
    if (algorithmText == algorithmName(KeyAlgorithm::ecdsaP256)) {
        algorithm = KeyAlgorithm::ecdsaP256;
    } else if (algorithmText == algorithmName(KeyAlgorithm::ed25519)) {
        algorithm = KeyAlgorithm::ed25519;
    } else {
        return usageError("unknown key algorithm \"" + algorithmText +
                          "\" (ecdsa-p256 or ed25519)");
    }

    auto pair = algorithm == KeyAlgorithm::ecdsaP256 ? generateEcdsaP256() : generateEd25519();
    if (!pair) {
        return inputError("cannot generate a key: " + pair.error().text());
    }
    if (auto written = createNewPrivateFile(path, encodePrivateKeyFile(algorithm, *pair));
        !written) {
        return std::unexpected(written.error());
    }
    return launcherPublicKey(*pair) + "\n";
}

}  // namespace lumivox::release
