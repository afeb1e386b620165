// The signed suite feed: the envelope as the network delivers it, and the payload behind a
// good signature. Mode 0 hands the input over as the envelope, which must never verify (the
// fuzzer does not have the key). Mode 1 hands it to the steps after the signature check, as
// a verified payload. Mode 2 signs it with the target's key and sends it through the whole
// verification, which must agree with mode 1 (signing and verifying take milliseconds, so
// that mode has one byte value of the 256).
//
// Input: one mode byte (2 signs; other even bytes are mode 0, odd ones mode 1), then the
// envelope (mode 0) or the payload (modes 1 and 2).
#include <algorithm>
#include <array>
#include <string>

#include "catalog/catalog.hpp"
#include "catalog_oracle.hpp"
#include "core/crypto.hpp"
#include "feed_support.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;
using fuzz::bytesOf;
using fuzz::integerOf;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kRefused = "予備の更新情報の署名・有効期限を確認できません";

const KeyPair& signingKey() {
    static const KeyPair keys = [] {
        std::array<std::uint8_t, 32> scalar{};
        for (std::size_t i = 0; i < scalar.size(); ++i) {
            scalar[i] = static_cast<std::uint8_t>(i + 1);
        }
        auto made = ecdsaP256FromPrivate(scalar);
        FUZZ_CHECK(made.has_value());
        return *made;
    }();
    return keys;
}

std::string envelopeFor(std::string_view payload) {
    auto signature = signEcdsaP256(signingKey().privateKey, bytesOf(payload));
    FUZZ_CHECK(signature.has_value());
    const std::string signedText =
        base64UrlEncode(bytesOf(payload)) + "." + base64UrlEncode(*signature);
    return json::Value{{"signed_update", signedText}}.dump();
}

// The rules a payload must meet, read independently of the launcher's decoder: the purpose,
// a window that has begun (five minutes' lead allowed), has not ended and spans at most seven
// days, and a catalog that decodes.
bool acceptable(std::string_view payload) {
    auto value = json::parse(payload, json::Trailing::whitespaceOnly);
    if (!value || !value->is_object()) {
        return false;
    }
    const json::Value* purpose = json::member(*value, "purpose");
    if (purpose == nullptr || !purpose->is_string() ||
        purpose->get<std::string>() != "quorvale-updates/1") {
        return false;
    }
    auto issued = integerOf(json::member(*value, "issued_at"));
    auto expires = integerOf(json::member(*value, "expires_at"));
    if (!issued || !expires) {
        return false;
    }
    const __int128 window = __int128{*expires} - __int128{*issued};
    if (*issued > kNow + 300 || *expires <= kNow || window > 604'800) {
        return false;
    }
    Catalog catalog;
    const json::Value* carried = json::member(*value, "catalog");
    return carried == nullptr || carried->is_null() || readCatalog(*carried, catalog).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    const std::span<const std::uint8_t> key = signingKey().publicKey;

    const int mode = data[0] == 2 ? 2 : data[0] % 2;
    if (mode == 0) {
        // Verifying a well-formed signature takes milliseconds; most envelopes are checked
        // against a key that is no point of the curve, which is refused at once, and only the
        // byte 0 against the real key.
        static const std::array<std::uint8_t, 65> notAPoint = {0x04};
        auto verified = verifyUpdateCatalog(rest, data[0] == 0 ? key : notAPoint, kNow);
        FUZZ_CHECK(!verified.has_value());
        FUZZ_CHECK(verified.error().text() == kRefused);
        return 0;
    }

    auto verified = updateCatalogFromPayload(bytesOf(rest), kNow);
    if (mode == 2) {
        auto whole = verifyUpdateCatalog(envelopeFor(rest), key, kNow);
        FUZZ_CHECK(whole.has_value() == verified.has_value());
        if (whole) {
            FUZZ_CHECK(toJson(*whole).dump() == toJson(*verified).dump());
        }
    }
    // Hostile nesting is refused by the parser's depth limit; the reading rules are only
    // compared on documents of an ordinary depth.
    const bool deep =
        std::count_if(rest.begin(), rest.end(), [](char c) { return c == '[' || c == '{'; }) > 256;
    if (!verified) {
        FUZZ_CHECK(verified.error().text() == kRefused);
        FUZZ_CHECK(deep || !acceptable(rest));
        return 0;
    }
    FUZZ_CHECK(acceptable(rest));
    FUZZ_CHECK(verified->verifiedFallback);
    FUZZ_CHECK(!verified->Account.has_value());
    FUZZ_CHECK(verified->warnings.empty());

    // The same catalog through the sanitiser, as the default server's client takes it.
    Client client = NewClient("https://catalog.lumivox.example", ClientEnvironment{});
    if (auto sanitised = client.checked(std::move(*verified))) {
        FUZZ_CHECK(sanitised->verifiedFallback);
        fuzz::checkSanitised(client, *sanitised);
    }
    return 0;
}
