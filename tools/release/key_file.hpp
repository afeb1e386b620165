#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "release/outcome.hpp"

namespace lumivox::release {

enum class KeyAlgorithm { ecdsaP256, ed25519 };

// "ecdsa-p256" or "ed25519", as the command line spells them.
std::string_view algorithmName(KeyAlgorithm algorithm);

// Private key files are unencrypted PKCS#8 in PEM ("-----BEGIN PRIVATE KEY-----"), the form
// that `openssl genpkey` writes and `openssl pkey` reads.
std::string encodePrivateKeyFile(KeyAlgorithm algorithm, const KeyPair& key);

// Reads a key file of the given algorithm; a key of the other algorithm is refused.
std::expected<KeyPair, Failure> readPrivateKeyFile(const std::string& path, KeyAlgorithm algorithm);

// The public key as the launcher carries it: standard Base64 of the 65-byte point or of the
// 32-byte Ed25519 key.
std::string launcherPublicKey(const KeyPair& key);

}  // namespace lumivox::release
