// The companion's release feed: the document as the network delivers it, and the release
// record behind a good signature. Mode 0 hands the input over as the document, which must
// never verify (the fuzzer does not have the key); mode 1 signs the input with the target's
// key as the release record and wraps it in a document.
//
// Input: one mode byte, then the document (mode 0) or the release record (mode 1).
#include <algorithm>
#include <array>
#include <regex>
#include <string>

#include "catalog/catalog.hpp"
#include "core/crypto.hpp"
#include "feed_support.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;
using fuzz::bytesOf;
using fuzz::integerOf;

constexpr std::string_view kUnreadable = "Corvantisの更新情報を読み込めません";
constexpr std::string_view kBadSignature = "Corvantisの更新情報の署名を確認できません";
constexpr std::string_view kMalformed = "Corvantisの更新情報の形式が不正です";
constexpr std::string_view kBadDigests = "Corvantisの更新ファイルの検証情報が不正です";

const KeyPair& signingKey() {
    static const KeyPair keys = [] {
        std::array<std::uint8_t, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) {
            seed[i] = static_cast<std::uint8_t>(0x40 + i);
        }
        auto made = ed25519FromPrivate(seed);
        FUZZ_CHECK(made.has_value());
        return *made;
    }();
    return keys;
}

std::string textOf(const json::Value* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool typed(const json::Value* value, bool wantString) {
    return value == nullptr || value->is_null() ||
           (wantString ? value->is_string() : integerOf(value).has_value());
}

// The refusal the record deserves by the feed's rules, read independently of the launcher's
// decoder; nothing when it is to be accepted.
std::optional<std::string_view> expectedRefusal(std::string_view record) {
    auto value = json::parse(record, json::Trailing::whitespaceOnly);
    if (!value || !value->is_object()) {
        return kMalformed;
    }
    const json::Value* version = json::member(*value, "version");
    const json::Value* file = json::member(*value, "file");
    const json::Value* size = json::member(*value, "size");
    const json::Value* sha256 = json::member(*value, "sha256");
    const json::Value* appSha256 = json::member(*value, "app_sha256");
    if (!typed(version, true) || !typed(file, true) || !typed(size, false) ||
        !typed(sha256, true) || !typed(appSha256, true)) {
        return kMalformed;
    }
    static const std::regex companionVersion(
        R"((0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4}))");
    static const std::regex lowerDigest("[a-f0-9]{64}");
    const std::string versionText = textOf(version);
    const std::int64_t bytes = size == nullptr || size->is_null() ? 0 : *integerOf(size);
    if (!std::regex_match(versionText, companionVersion) ||
        textOf(file) != "Corvantis-" + versionText + "-setup.exe" || bytes < 1 ||
        bytes > 512 * 1024 * 1024) {
        return kMalformed;
    }
    if (!std::regex_match(textOf(sha256), lowerDigest) ||
        !std::regex_match(textOf(appSha256), lowerDigest)) {
        return kBadDigests;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    const std::span<const std::uint8_t> key = signingKey().publicKey;

    if (data[0] % 2 == 0) {
        auto release = verifyCorvantisRelease(rest, key);
        FUZZ_CHECK(!release.has_value());
        FUZZ_CHECK(release.error().text() == kUnreadable ||
                   release.error().text() == kBadSignature);
        return 0;
    }

    auto signature = signEd25519(signingKey().privateKey, bytesOf(rest));
    FUZZ_CHECK(signature.has_value());
    const std::string document = json::Value{
        {"payload", base64Encode(bytesOf(rest))},
        {"signature",
         base64Encode(*signature)}}.dump();
    auto release = verifyCorvantisRelease(document, key);
    if (document.size() > 16'384) {
        FUZZ_CHECK(!release && release.error().text() == kUnreadable);
        return 0;
    }
    const bool deep =
        std::count_if(rest.begin(), rest.end(), [](char c) { return c == '[' || c == '{'; }) > 256;
    if (deep) {
        return 0;
    }
    auto refusal = expectedRefusal(rest);
    if (!release) {
        FUZZ_CHECK(refusal.has_value() && release.error().text() == *refusal);
        return 0;
    }
    FUZZ_CHECK(!refusal.has_value());
    FUZZ_CHECK(release->File == "Corvantis-" + release->Version + "-setup.exe");
    FUZZ_CHECK(release->File.find_first_of("/\\:") == std::string::npos);
    FUZZ_CHECK(release->Size >= 1 && release->Size <= 512 * 1024 * 1024);
    return 0;
}
