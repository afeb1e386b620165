// Every single-bit change of a signed suite feed and of a signed companion record: of the
// signed bytes, of the signature and of the document that carries them. Each is refused with
// the message its kind of fault has. The one change a document survives is the letter case of
// a member's name, which by the reading rule of every document names the same member: the
// signed bytes are then untouched, and what is accepted is exactly what was signed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "feed_documents.hpp"

namespace lumivox {
namespace {

using namespace feed_test;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kSuiteRefused = "予備の更新情報の署名・有効期限を確認できません";
constexpr std::string_view kCompanionUnreadable = "Corvantisの更新情報を読み込めません";
constexpr std::string_view kCompanionBadSignature = "Corvantisの更新情報の署名を確認できません";

std::string withBitFlipped(std::string_view text, std::size_t bit) {
    std::string flipped(text);
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1u << (bit % 8)));
    return flipped;
}

Bytes withBitFlipped(const Bytes& bytes, std::size_t bit) {
    Bytes flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return flipped;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The member of a document named `name` by the reading rule of every document (exact name,
// else the same name in other letter case). Null when there is none.
const json::Value* memberNamed(const json::Value& object, std::string_view name) {
    if (auto exact = object.find(name); exact != object.end()) {
        return &*exact;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (sameNameIgnoringCase(it.key(), name)) {
            return &it.value();
        }
    }
    return nullptr;
}

// Whether a changed document still carries exactly the original text in each named member:
// the only change then is the letter case of a member's name, which names the same member.
bool carriesTheSameMembers(std::string_view document, const json::Value& original,
                           std::initializer_list<std::string_view> names) {
    auto parsed = json::Value::parse(document, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return false;
    }
    for (std::string_view name : names) {
        const json::Value* member = memberNamed(parsed, name);
        if (member == nullptr || *member != original.at(std::string(name))) {
            return false;
        }
    }
    return true;
}

class SuiteFeedTamper : public ::testing::Test {
  protected:
    KeyPair keys = freshEcdsaKeys();
    // Small on purpose: every bit is tried, each try a signature check.
    std::string payload =
        updatePayload(kNow - 60, kNow + 3600, {{"apps", {{{"id", "ovidra"}, {"latest", "4.2.0"}}}}})
            .dump();
    Bytes signature = ecdsaSign(keys, bytesOf(payload));

    std::string envelopeOf(std::string_view signedPayload, const Bytes& signatureBytes) const {
        return updateEnvelope(base64UrlEncode(bytesOf(signedPayload)) + "." +
                              base64UrlEncode(signatureBytes));
    }
    Result<Catalog> verify(std::string_view body) const {
        return verifyUpdateCatalog(body, keys.publicKey, kNow);
    }
    void expectRefused(std::string_view body, const std::string& what) const {
        auto result = verify(body);
        ASSERT_FALSE(result) << what << " was accepted";
        EXPECT_EQ(result.error().text(), kSuiteRefused) << what;
    }
};

TEST_F(SuiteFeedTamper, TheUntouchedFeedIsAccepted) {
    auto catalog = verify(envelopeOf(payload, signature));
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].Latest, "4.2.0");
}

TEST_F(SuiteFeedTamper, EveryBitOfThePayload) {
    for (std::size_t bit = 0; bit < payload.size() * 8; ++bit) {
        expectRefused(envelopeOf(withBitFlipped(payload, bit), signature),
                      "payload bit " + std::to_string(bit));
    }
}

TEST_F(SuiteFeedTamper, EveryBitOfTheSignature) {
    ASSERT_EQ(signature.size(), 64u);
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
        expectRefused(envelopeOf(payload, withBitFlipped(signature, bit)),
                      "signature bit " + std::to_string(bit));
    }
}

TEST_F(SuiteFeedTamper, EveryBitOfTheEnvelope) {
    const std::string envelope = envelopeOf(payload, signature);
    const json::Value original = json::Value::parse(envelope);
    std::size_t acceptedUnchanged = 0;
    for (std::size_t bit = 0; bit < envelope.size() * 8; ++bit) {
        const std::string body = withBitFlipped(envelope, bit);
        const std::string what = "envelope bit " + std::to_string(bit);
        if (carriesTheSameMembers(body, original, {"signed_update"})) {
            // "signed_update" in other letter case: the same signed text, the same catalog.
            auto catalog = verify(body);
            ASSERT_TRUE(catalog) << what;
            ASSERT_EQ(catalog->Apps.size(), 1u) << what;
            EXPECT_EQ(catalog->Apps[0].Latest, "4.2.0") << what;
            ++acceptedUnchanged;
            continue;
        }
        expectRefused(body, what);
    }
    // Only the letters of the one member name can change case.
    EXPECT_EQ(acceptedUnchanged, std::string_view("signedupdate").size());
}

class CompanionRecordTamper : public ::testing::Test {
  protected:
    KeyPair keys = freshEd25519Keys();
    std::string record = corvantisRecord("1.4.2").dump();
    Bytes signature = ed25519Sign(keys, bytesOf(record));

    std::string documentOf(std::string_view signedRecord, const Bytes& signatureBytes) const {
        return json::Value{{"payload", base64Encode(bytesOf(signedRecord))},
                           {"signature", base64Encode(signatureBytes)}}
            .dump();
    }
    Result<CorvantisRelease> verify(std::string_view document) const {
        return verifyCorvantisRelease(document, keys.publicKey);
    }
    void expectRefused(std::string_view document, std::string_view message,
                       const std::string& what) const {
        auto result = verify(document);
        ASSERT_FALSE(result) << what << " was accepted";
        EXPECT_EQ(result.error().text(), message) << what;
    }
};

TEST_F(CompanionRecordTamper, TheUntouchedRecordIsAccepted) {
    auto release = verify(documentOf(record, signature));
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->Version, "1.4.2");
    EXPECT_EQ(release->Size, 48'213'504);
}

TEST_F(CompanionRecordTamper, EveryBitOfThePayload) {
    for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
        expectRefused(documentOf(withBitFlipped(record, bit), signature), kCompanionBadSignature,
                      "payload bit " + std::to_string(bit));
    }
}

TEST_F(CompanionRecordTamper, EveryBitOfTheSignature) {
    ASSERT_EQ(signature.size(), 64u);
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
        expectRefused(documentOf(record, withBitFlipped(signature, bit)), kCompanionBadSignature,
                      "signature bit " + std::to_string(bit));
    }
}

TEST_F(CompanionRecordTamper, EveryBitOfTheDocument) {
    const std::string document = documentOf(record, signature);
    const json::Value original = json::Value::parse(document);
    std::size_t acceptedUnchanged = 0;
    std::size_t unreadable = 0;
    for (std::size_t bit = 0; bit < document.size() * 8; ++bit) {
        const std::string changed = withBitFlipped(document, bit);
        const std::string what = "document bit " + std::to_string(bit);
        if (carriesTheSameMembers(changed, original, {"payload", "signature"})) {
            auto release = verify(changed);
            ASSERT_TRUE(release) << what;
            EXPECT_EQ(release->Version, "1.4.2") << what;
            ++acceptedUnchanged;
            continue;
        }
        // A document that is no longer a JSON object of text members cannot be read; one that
        // is has lost or changed a member, and then the signature no longer holds.
        auto parsed = json::Value::parse(changed, nullptr, false);
        bool readable = !parsed.is_discarded() && parsed.is_object();
        for (std::string_view name : {"payload", "signature"}) {
            const json::Value* member = readable ? memberNamed(parsed, name) : nullptr;
            if (member != nullptr && !member->is_string() && !member->is_null()) {
                readable = false;
            }
        }
        if (!readable) {
            ++unreadable;
        }
        expectRefused(changed, readable ? kCompanionBadSignature : kCompanionUnreadable, what);
    }
    EXPECT_EQ(acceptedUnchanged, std::string_view("payloadsignature").size());
    // Both kinds of refusal were met.
    EXPECT_GT(unreadable, 0u);
    EXPECT_LT(unreadable + acceptedUnchanged, document.size() * 8);
}

}  // namespace
}  // namespace lumivox
