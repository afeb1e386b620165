#include "release/key_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "release/files.hpp"

namespace lumivox::release {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t kKeyFileLimit = 64 * 1024;
constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 65;

// The fixed DER framing of the three PKCS#8 forms read here. Every field has a fixed size, so
// a key is its framing followed by its bytes and nothing needs a general ASN.1 parser.
//
// Ed25519 (RFC 8410): PrivateKeyInfo { version 0, id-Ed25519, OCTET STRING { OCTET STRING seed } }.
constexpr std::array<std::uint8_t, 16> kEd25519Prefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// P-256 (RFC 5915 inside RFC 5208): PrivateKeyInfo { version 0, { id-ecPublicKey, prime256v1 },
// OCTET STRING ECPrivateKey { version 1, d, [1] public point } }. OpenSSL writes this form.
constexpr std::array<std::uint8_t, 36> kP256Prefix = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
    0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
    0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<std::uint8_t, 5> kP256PointPrefix = {0xa1, 0x44, 0x03, 0x42, 0x00};
// The same without the optional public point.
constexpr std::array<std::uint8_t, 35> kP256ShortPrefix = {
    0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
    0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03,
    0x01, 0x07, 0x04, 0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> data, const std::array<std::uint8_t, N>& prefix) {
    return data.size() >= N && std::equal(prefix.begin(), prefix.end(), data.begin());
}

void append(Bytes& out, std::span<const std::uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
}

std::string toPem(std::span<const std::uint8_t> der) {
    std::string body = base64Encode(der);
    std::string pem(kPemBegin);
    pem += '\n';
    for (std::size_t at = 0; at < body.size(); at += 64) {
        pem += body.substr(at, 64);
        pem += '\n';
    }
    pem += kPemEnd;
    pem += '\n';
    return pem;
}

std::optional<Bytes> fromPem(std::string_view text) {
    auto begin = text.find(kPemBegin);
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    begin += kPemBegin.size();
    auto end = text.find(kPemEnd, begin);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string body;
    for (char c : text.substr(begin, end - begin)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            body += c;
        }
    }
    return base64Decode(body);
}

struct DecodedKey {
    KeyAlgorithm algorithm;
    Bytes privateKey;
    std::optional<Bytes> publicKey;  // carried along by some P-256 files
};

std::optional<DecodedKey> decodeDer(std::span<const std::uint8_t> der) {
    if (der.size() == kEd25519Prefix.size() + kScalarSize && startsWith(der, kEd25519Prefix)) {
        auto seed = der.subspan(kEd25519Prefix.size());
        return DecodedKey{KeyAlgorithm::ed25519, Bytes(seed.begin(), seed.end()), std::nullopt};
    }
    constexpr std::size_t longSize =
        kP256Prefix.size() + kScalarSize + kP256PointPrefix.size() + kPointSize;
    if (der.size() == longSize && startsWith(der, kP256Prefix)) {
        auto scalar = der.subspan(kP256Prefix.size(), kScalarSize);
        auto rest = der.subspan(kP256Prefix.size() + kScalarSize);
        if (!startsWith(rest, kP256PointPrefix)) {
            return std::nullopt;
        }
        auto point = rest.subspan(kP256PointPrefix.size());
        return DecodedKey{KeyAlgorithm::ecdsaP256, Bytes(scalar.begin(), scalar.end()),
                          Bytes(point.begin(), point.end())};
    }
    if (der.size() == kP256ShortPrefix.size() + kScalarSize && startsWith(der, kP256ShortPrefix)) {
        auto scalar = der.subspan(kP256ShortPrefix.size());
        return DecodedKey{KeyAlgorithm::ecdsaP256, Bytes(scalar.begin(), scalar.end()),
                          std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

std::string_view algorithmName(KeyAlgorithm algorithm) {
    return algorithm == KeyAlgorithm::ecdsaP256 ? "ecdsa-p256" : "ed25519";
}

std::string encodePrivateKeyFile(KeyAlgorithm algorithm, const KeyPair& key) {
    Bytes der;
    if (algorithm == KeyAlgorithm::ed25519) {
        append(der, kEd25519Prefix);
        append(der, key.privateKey);
    } else {
        append(der, kP256Prefix);
        append(der, key.privateKey);
        append(der, kP256PointPrefix);
        append(der, key.publicKey);
    }
    return toPem(der);
}

std::expected<KeyPair, Failure> readPrivateKeyFile(const std::string& path,
                                                   KeyAlgorithm algorithm) {
    auto text = readSmallFile(path, kKeyFileLimit);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto der = fromPem(*text);
    std::optional<DecodedKey> decoded;
    if (der) {
        decoded = decodeDer(*der);
    }
    if (!decoded) {
        return inputError(path +
                          " is not an unencrypted PKCS#8 ECDSA P-256 or Ed25519 private key");
    }
    if (decoded->algorithm != algorithm) {
        return inputError(path + " holds an " + std::string(algorithmName(decoded->algorithm)) +
                          " key, but this command signs with " +
                          std::string(algorithmName(algorithm)));
    }
    auto pair = algorithm == KeyAlgorithm::ecdsaP256 ? ecdsaP256FromPrivate(decoded->privateKey)
                                                     : ed25519FromPrivate(decoded->privateKey);
    if (!pair) {
        return inputError(path + " does not hold a usable private key: " + pair.error().text());
    }
    if (decoded->publicKey && *decoded->publicKey != pair->publicKey) {
        return inputError(path + " is damaged: its public key does not belong to its private key");
    }
    return *pair;
}

std::string launcherPublicKey(const KeyPair& key) {
    return base64Encode(key.publicKey);
}

}  // namespace lumivox::release
