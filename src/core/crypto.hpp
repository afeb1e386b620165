#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/error.hpp"

namespace lumivox {

// Streaming SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // Ends the stream: 32 bytes, or 64 lower-case hexadecimal digits.
    std::array<std::uint8_t, 32> finish();
    std::string finishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::span<const std::uint8_t> data);
std::string sha256Hex(std::string_view data);

// ECDSA over P-256 with SHA-256: `publicKey` is the 65-byte uncompressed point (0x04 || X || Y),
// `signature` the 64-byte r || s. False for a key that is not a point of the curve, r or s
// outside [1, n-1], or a signature that does not match.
bool verifyEcdsaP256(std::span<const std::uint8_t> publicKey,
                     std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature);

// Ed25519 (RFC 8032, pure: no pre-hash, no context): 32-byte key, 64-byte signature.
bool verifyEd25519(std::span<const std::uint8_t> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// Key pairs and signing, for the release tool and the tests.
struct KeyPair {
    Bytes privateKey;  // P-256: the 32-byte scalar d; Ed25519: the 32-byte seed
    Bytes publicKey;   // P-256: 65-byte uncompressed point; Ed25519: 32 bytes
};
Result<KeyPair> generateEcdsaP256();
Result<KeyPair> generateEd25519();
Result<KeyPair> ecdsaP256FromPrivate(std::span<const std::uint8_t> privateKey);
Result<KeyPair> ed25519FromPrivate(std::span<const std::uint8_t> privateKey);
// 64-byte r || s.
Result<Bytes> signEcdsaP256(std::span<const std::uint8_t> privateKey,
                            std::span<const std::uint8_t> message);
// 64-byte signature.
Result<Bytes> signEd25519(std::span<const std::uint8_t> privateKey,
                          std::span<const std::uint8_t> message);

}  // namespace lumivox
