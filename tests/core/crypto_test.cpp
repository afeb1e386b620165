/*
 * Checks SHA-256 hashing and Ed25519 and ECDSA P-256 key derivation, signing and verification
 * against published values, altered inputs and the openssl command line. Vectors are kept as hex
 * or plain text and turned into Bytes by small helpers, which also build damaged copies of valid
 * keys and signatures. Raw signatures are 64 bytes, two 32-byte halves, so the openssl part needs
 * DER converters for ECDSA and key prefixes for both algorithms. Tests share only constant tables;
 * each openssl test works in a temporary directory of its own, which is removed afterwards.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/utf8_path.hpp"

namespace lumivox {
namespace {

// ---- helpers ----------------------------------------------------------------------------------

Bytes fromHex(std::string_view hex) {
    // Maps one hex digit of either case to 0..15, and anything else to -1 so that the caller can
    // tell a bad digit from a zero.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // ADD_FAILURE marks the test as failed but does not stop it, so callers go on with an empty
    // result after a mistyped constant. The check also keeps hex[i + 1] below within range.
    if (hex.size() % 2 != 0) {
        ADD_FAILURE() << "odd hex length";
        return out;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            ADD_FAILURE() << "bad hex digit near " << i;
            // Returns the bytes decoded so far; the test has already been marked as failed.
            return out;
        }
        // The shift binds tighter than the OR: "a7" gives 10 << 4 | 7 = 167.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

// Copies exactly the characters of the view, including embedded zeros, and adds no terminator.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Takes the first operand by value, so it can be extended in place and returned while the caller's
// own vector stays as it was.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Works on a copy, so one valid vector can serve many negative cases. Bit 0 is the lowest: bit 3
// toggles 0x08. An index past the end throws from at() instead of silently leaving the input
// unaltered.
Bytes withBitFlipped(Bytes bytes, std::size_t index, int bit) {
    bytes.at(index) ^= static_cast<std::uint8_t>(1u << bit);
    return bytes;
}

// Does no range check: offset + length must not exceed bytes.size(). Tests that slice openssl
// output therefore assert its size first.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// ---- SHA-256 ----------------------------------------------------------------------------------

struct DigestVector {
    // The message is hashed as plain text, not decoded from hex as in the Ed25519 vectors.
    std::string message;
    std::string digest;
};

// FIPS 180-2 appendix B and the NIST example values.
std::vector<DigestVector> digestVectors() {
    // Order matters: the stream tests below pick index 0 as the empty message and index 1 as
    // "abc".
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
}

TEST(Sha256, HashesPublishedVectorsInOneGo) {
    for (const DigestVector& v : digestVectors()) {
        // The text overload, the byte overload and the incremental hasher must all agree on the
        // same digest.
        EXPECT_EQ(sha256Hex(v.message), v.digest) << '"' << v.message << '"';
        EXPECT_EQ(sha256Hex(bytesOf(v.message)), v.digest) << '"' << v.message << '"';

        Sha256 hasher;
        hasher.update(v.message);
        const auto digest = hasher.finish();
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), fromHex(v.digest));
    }
}

TEST(Sha256, StreamsOneMillionLettersFedInUnevenPieces) {
    const std::string million(1'000'000, 'a');
    // SHA-256 works on 64-byte blocks, so these sizes probe its buffering: 1 + 63 fills a block
    // exactly, 64 is a whole block, 65 spills one byte and 0 must change nothing. One round feeds
    // 104,301 bytes.
    const std::size_t pieces[] = {1, 63, 64, 65, 7, 4096, 0, 100'003, 2};
    Sha256 hasher;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < million.size(); ++i) {
        // Clips the last piece: after nine full rounds and seven more pieces 56,995 letters are
        // left, fewer than the 100,003 asked for. Without the limit the span below would reach
        // past the string.
        const std::size_t length = std::min(pieces[i % std::size(pieces)], million.size() - offset);
        // Alternates between the text and byte overloads on one stream. The table has nine sizes,
        // an odd number, so a size that went through one overload in this round goes through the
        // other in the next.
        if (i % 2 == 0) {
            hasher.update(std::string_view(million).substr(offset, length));
        } else {
            hasher.update(
                std::span(reinterpret_cast<const std::uint8_t*>(million.data()) + offset, length));
        }
        offset += length;
    }
    EXPECT_EQ(hasher.finishHex(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishStartsAFreshStream) {
    Sha256 hasher;
    hasher.update("something else entirely");
    // The digest is dropped on purpose; the call is here for its side effect of resetting the
    // hasher.
    hasher.finishHex();
    hasher.update("abc");
    EXPECT_EQ(hasher.finishHex(), digestVectors()[1].digest);
    // With no update since the last finish, the result must be the digest of the empty message,
    // not the previous digest again.
    EXPECT_EQ(hasher.finishHex(), digestVectors()[0].digest);
}

TEST(Sha256, MovedHasherKeepsItsStream) {
    Sha256 first;
    first.update("ab");
    // The two bytes fed so far must travel with the move, so that "c" completes "abc" in the new
    // object.
    Sha256 second(std::move(first));
    second.update("c");
    EXPECT_EQ(second.finishHex(), digestVectors()[1].digest);

    // Move assignment has to discard the target's pending "unrelated" and take over the source's
    // state. The source has just been finished and so holds an empty stream, which leaves "abc" as
    // the only input.
    Sha256 third;
    third.update("unrelated");
    third = std::move(second);
    third.update("abc");
    EXPECT_EQ(third.finishHex(), digestVectors()[1].digest);
}

// ---- Ed25519 ----------------------------------------------------------------------------------

struct Ed25519Vector {
    // Shown through SCOPED_TRACE, so a failure inside a loop names its vector.
    const char* name;
    // This field and the ones after it are hex. The seed is the 32-byte private key, and the
    // signature is R followed by S, 32 bytes each.
    std::string seed;
    std::string publicKey;
    std::string message;
    std::string signature;
};

// RFC 8032 section 7.1.
std::vector<Ed25519Vector> ed25519Vectors() {
    // Later tests select by position: index 0 must keep its empty message, because they pass {} in
    // its place.
    return {
        {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
         "39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f"
         "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67"
         "f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
         "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
         "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50"
         "f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb"
         "26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89"
         "ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a82"
         "1a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39c"
         "e767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206b"
         "e6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd8435"
         "9d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
         "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf"
         "2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e694"
         "85bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5"
         "555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22"
         "f04d83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec960"
         "31dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb751fb73e666c6c655ade82972"
         "97d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c"
         "4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
         "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a6504"
         "0cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276c"
         "d419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc56"
         "00a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a4"
         "3dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989"
         "f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa9"
         "33a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c"
         "4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
         "c60c905c15fc910840b94c00a0b9d0",
         "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ec"
         "ea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
        {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
         "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7"
         "c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
}

TEST(Ed25519, DerivesSignsAndVerifiesPublishedVectors) {
    for (const Ed25519Vector& v : ed25519Vectors()) {
        SCOPED_TRACE(v.name);
        const Bytes seed = fromHex(v.seed);
        const Bytes publicKey = fromHex(v.publicKey);
        const Bytes message = fromHex(v.message);
        const Bytes signature = fromHex(v.signature);

        const Result<KeyPair> pair = ed25519FromPrivate(seed);
        // Must be an ASSERT, since the lines below dereference the result. It leaves the whole
        // test, so the remaining vectors are not tried after such a failure.
        ASSERT_TRUE(pair.has_value()) << pair.error().text();
        EXPECT_EQ(pair->privateKey, seed);
        EXPECT_EQ(pair->publicKey, publicKey);

        // Ed25519 derives its nonce from the key and the message, so a correct signer reproduces
        // the published bytes exactly and equality can be demanded.
        const Result<Bytes> signed_ = signEd25519(seed, message);
        ASSERT_TRUE(signed_.has_value()) << signed_.error().text();
        EXPECT_EQ(*signed_, signature);

        EXPECT_TRUE(verifyEd25519(publicKey, message, signature));
    }
}

TEST(Ed25519, RejectsAFlippedBitOfMessageSignatureOrKey) {
    for (const Ed25519Vector& v : ed25519Vectors()) {
        SCOPED_TRACE(v.name);
        const Bytes publicKey = fromHex(v.publicKey);
        const Bytes message = fromHex(v.message);
        const Bytes signature = fromHex(v.signature);

        // An empty message has no bit to flip, so a single zero byte takes its place. Otherwise
        // the middle byte changes: for "af82" that is index 1, where 0x82 becomes 0x8a.
        const Bytes otherMessage =
            message.empty() ? Bytes{0x00} : withBitFlipped(message, message.size() / 2, 3);
        EXPECT_FALSE(verifyEd25519(publicKey, otherMessage, signature));
        // Bytes 0 and 31 are the ends of R; 32 and 50 lie in S. Both halves must be bound by the
        // check.
        for (const std::size_t index : {0u, 31u, 32u, 50u}) {
            EXPECT_FALSE(verifyEd25519(publicKey, message, withBitFlipped(signature, index, 1)))
                << "signature byte " << index;
        }
        // These two bytes belong to the y coordinate; the sign bit is tried separately below.
        for (const std::size_t index : {0u, 17u}) {
            EXPECT_FALSE(verifyEd25519(withBitFlipped(publicKey, index, 0), message, signature))
                << "key byte " << index;
        }
        // The top bit of the key only chooses the sign of x.
        EXPECT_FALSE(verifyEd25519(withBitFlipped(publicKey, 31, 7), message, signature));
    }
}

TEST(Ed25519, RejectsSignatureWhoseScalarIsNotReduced) {
    const Ed25519Vector v = ed25519Vectors()[0];
    const Bytes publicKey = fromHex(v.publicKey);
    const Bytes signature = fromHex(v.signature);
    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    const Bytes order = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Adding L to S leaves [S]B unchanged, because the base point B has order L. The verification
    // equation still holds for the new value, so only an explicit check that S is below L can
    // reject it.
    Bytes malleated = signature;
    unsigned carry = 0;
    // Adds from the least significant byte upwards. The first step is 0x5f + 0xed = 0x14c, which
    // stores 0x4c and carries 1. A sum is at most 255 + 255 + 1 = 511, so the carry never exceeds
    // 1.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A carry out of the top byte would mean the sum had wrapped modulo 2^256 and was no longer S
    // + L, so the case would test something else.
    ASSERT_EQ(carry, 0u) << "S + L must still fit in 32 bytes for this case";
    // The reduced form has to pass first, which ties the rejection after it to the size of S
    // alone.
    EXPECT_TRUE(verifyEd25519(publicKey, {}, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, {}, malleated));
}

// The eight points of small order, each in its canonical encoding.
const char* const kSmallOrderKeys[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // neutral element
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
};

TEST(Ed25519, RejectsKeysOfSmallOrder) {
    // The signature is a genuine one made by another key. The next test goes further and pairs a
    // small-order key with a signature that does satisfy the equation.
    const Ed25519Vector v = ed25519Vectors()[1];
    const Bytes message = fromHex(v.message);
    const Bytes signature = fromHex(v.signature);
    for (const char* key : kSmallOrderKeys) {
        EXPECT_FALSE(verifyEd25519(fromHex(key), message, signature)) << key;
    }
}

TEST(Ed25519, RejectsSignatureForgedWithoutPrivateKeyForSmallOrderKey) {
    // With a key A of order 8, R = neutral element and S = 0 satisfy [S]B = R + [k]A whenever
    // k = SHA-512(R || A || M) is a multiple of 8; this message was picked offline so that it
    // is. A verifier that accepts such a key accepts this signature made without any secret.
    const Bytes key = fromHex(kSmallOrderKeys[4]);
    // The array's order matters here: entry 0 encodes the neutral element and entry 4 a point of
    // order 8. R is the former and S is 32 zero bytes. The message text must stay exactly as it
    // is, since k is computed from it.
    const Bytes forged = concat(fromHex(kSmallOrderKeys[0]), Bytes(32, 0));
    EXPECT_FALSE(verifyEd25519(key, bytesOf("forged 4"), forged));
}

TEST(Ed25519, RejectsKeysThatAreNotCanonicalCurvePoints) {
    const Ed25519Vector v = ed25519Vectors()[0];
    const Bytes signature = fromHex(v.signature);
    // Keys hold y in little-endian order, with the sign of x in the top bit of the last byte. The
    // field prime p is 2^255 - 19, so p and p + 1 would turn into the valid values y = 0 and y = 1
    // if a decoder reduced them instead of refusing them.
    const std::pair<const char*, const char*> keys[] = {
        {"0200000000000000000000000000000000000000000000000000000000000000", "y = 2 has no x"},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "y = p"},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "y = p + 1"},
        {"0100000000000000000000000000000000000000000000000000000000000080", "x = -0"},
        // Points of the curve whose y is short; libgcrypt 1.10 aborts the process on these.
        {"0300000000000000000000000000000000000000000000000000000000000000", "y = 3"},
        {"0300000000000000000000000000000001000000000000000000000000000000", "y = 2^128 + 3"},
    };
    for (const auto& [key, why] : keys) {
        EXPECT_FALSE(verifyEd25519(fromHex(key), {}, signature)) << why;
    }
}

TEST(Ed25519, RejectsWrongLengths) {
    const Ed25519Vector v = ed25519Vectors()[2];
    const Bytes publicKey = fromHex(v.publicKey);
    const Bytes message = fromHex(v.message);
    const Bytes signature = fromHex(v.signature);
    // Shows that the untouched inputs verify, so each rejection below comes from the changed
    // length.
    ASSERT_TRUE(verifyEd25519(publicKey, message, signature));

    EXPECT_FALSE(verifyEd25519(slice(publicKey, 0, 31), message, signature));
    // Here {0} is a list holding one zero byte. A verifier that merely read the first 32 bytes of
    // the key would accept this case.
    EXPECT_FALSE(verifyEd25519(concat(publicKey, {0}), message, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, message, slice(signature, 0, 63)));
    EXPECT_FALSE(verifyEd25519(publicKey, message, concat(signature, {0})));
    EXPECT_FALSE(verifyEd25519({}, message, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, message, {}));
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
    const Result<KeyPair> first = generateEd25519();
    const Result<KeyPair> second = generateEd25519();
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(first->privateKey.size(), 32u);
    EXPECT_EQ(first->publicKey.size(), 32u);
    // Two calls must give different keys; a generator with a fixed starting state would fail here.
    EXPECT_NE(first->privateKey, second->privateKey);
    // The returned private key must be enough to derive the same public key again, so storing the
    // 32 bytes suffices.
    EXPECT_EQ(ed25519FromPrivate(first->privateKey)->publicKey, first->publicKey);

    const Bytes message = bytesOf("{\"version\":\"1.2.3\"}");
    const Result<Bytes> signature = signEd25519(first->privateKey, message);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(verifyEd25519(first->publicKey, message, *signature));
    // The second key is just as well formed, so the rejection comes from the signature being bound
    // to the first one.
    EXPECT_FALSE(verifyEd25519(second->publicKey, message, *signature));
}

TEST(Ed25519, PrivateKeyOfWrongLengthIsAnError) {
    // A private key is the bare 32-byte seed. The 64-byte case covers the form used by some
    // libraries, seed followed by public key, which must be refused and not cut short.
    for (const std::size_t length : {0u, 31u, 33u, 64u}) {
        const Bytes key(length, 0x42);
        EXPECT_FALSE(ed25519FromPrivate(key).has_value()) << length;
        // Signing has to check the length itself, because callers can reach it without deriving
        // the key pair first.
        EXPECT_FALSE(signEd25519(key, bytesOf("message")).has_value()) << length;
    }
}

// ---- ECDSA P-256 ------------------------------------------------------------------------------

// RFC 6979 appendix A.2.5: the P-256 key and its SHA-256 signatures.
const char kRfc6979Private[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// Uncompressed point: the prefix byte 04, then X and Y as 32 big-endian bytes each, 65 bytes in
// all.
const char kRfc6979Public[] =
    "04"
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// The message is plain text, while r and s are big-endian hex padded to 64 digits. Because of that
// fixed width, r + s as strings decodes straight into the 64-byte raw signature.
struct EcdsaVector {
    std::string message;
    std::string r;
    std::string s;
};

std::vector<EcdsaVector> rfc6979Vectors() {
    // Both entries belong to the same key, so the message of index 1 serves as a wrong message for
    // the signature of index 0.
    return {
        {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
}

// The order n and the field prime p of P-256.
const char kP256Order[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char kP256Prime[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

TEST(EcdsaP256, DerivesPublishedPublicKey) {
    const Result<KeyPair> pair = ecdsaP256FromPrivate(fromHex(kRfc6979Private));
    ASSERT_TRUE(pair.has_value()) << pair.error().text();
    EXPECT_EQ(pair->privateKey, fromHex(kRfc6979Private));
    EXPECT_EQ(pair->publicKey, fromHex(kRfc6979Public));
}

TEST(EcdsaP256, SignsAndVerifiesPublishedVectors) {
    for (const EcdsaVector& v : rfc6979Vectors()) {
        SCOPED_TRACE(v.message);
        const Bytes expected = fromHex(v.r + v.s);
        const Result<Bytes> signature = signEcdsaP256(fromHex(kRfc6979Private), bytesOf(v.message));
        ASSERT_TRUE(signature.has_value()) << signature.error().text();
        // Byte equality works only because the signer derives its nonce from the key and the
        // message, as RFC 6979 prescribes. A signer with random nonces would give valid but
        // different bytes and fail here.
        EXPECT_EQ(*signature, expected);
        EXPECT_TRUE(verifyEcdsaP256(fromHex(kRfc6979Public), bytesOf(v.message), expected));
    }
}

TEST(EcdsaP256, RejectsAlteredMessageSignatureOrKey) {
    const EcdsaVector v = rfc6979Vectors()[0];
    const Bytes publicKey = fromHex(kRfc6979Public);
    const Bytes message = bytesOf(v.message);
    const Bytes signature = fromHex(v.r + v.s);

    EXPECT_FALSE(verifyEcdsaP256(publicKey, bytesOf("samplf"), signature));
    EXPECT_FALSE(verifyEcdsaP256(publicKey, bytesOf(rfc6979Vectors()[1].message), signature));
    // Byte 5 is part of r. Byte 40 in the next line is part of s, which starts at 32.
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, withBitFlipped(signature, 5, 0)));
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, withBitFlipped(signature, 40, 6)));
    // r and s swapped
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, fromHex(v.s + v.r)));
    // Signed over the Base64 text instead of the bytes it stands for.
    EXPECT_FALSE(verifyEcdsaP256(publicKey, bytesOf(base64UrlEncode(message)), signature));

    // A freshly generated key is a valid curve point, so this rejection comes from the signature
    // equation and not from decoding the key.
    const Result<KeyPair> other = generateEcdsaP256();
    ASSERT_TRUE(other.has_value()) << other.error().text();
    EXPECT_FALSE(verifyEcdsaP256(other->publicKey, message, signature));
}

TEST(EcdsaP256, RejectsSignatureValuesOutsideTheGroupOrder) {
    const EcdsaVector v = rfc6979Vectors()[0];
    const Bytes publicKey = fromHex(kRfc6979Public);
    const Bytes message = bytesOf(v.message);
    const Bytes r = fromHex(v.r);
    const Bytes s = fromHex(v.s);
    // Valid r and s lie in 1..n-1. These three values probe both edges of the range and the
    // largest number that fits in 32 bytes.
    const Bytes zero(32, 0);
    const Bytes n = fromHex(kP256Order);
    const Bytes allOnes(32, 0xff);
    ASSERT_TRUE(verifyEcdsaP256(publicKey, message, concat(r, s)));

    // Apart from the "both 0" case, one half stays genuine, so each half's range check is tested
    // without help from the other.
    const std::pair<Bytes, const char*> cases[] = {
        {concat(zero, s), "r = 0"},    {concat(r, zero), "s = 0"}, {concat(zero, zero), "both 0"},
        {concat(n, s), "r = n"},       {concat(r, n), "s = n"},    {concat(allOnes, s), "r > n"},
        {concat(r, allOnes), "s > n"},
    };
    for (const auto& [signature, why] : cases) {
        EXPECT_FALSE(verifyEcdsaP256(publicKey, message, signature)) << why;
    }
}

TEST(EcdsaP256, RejectsKeysThatAreNotUncompressedCurvePoints) {
    const EcdsaVector v = rfc6979Vectors()[0];
    const Bytes publicKey = fromHex(kRfc6979Public);
    const Bytes message = bytesOf(v.message);
    const Bytes signature = fromHex(v.r + v.s);
    ASSERT_TRUE(verifyEcdsaP256(publicKey, message, signature));

    // Returns a changed copy on each call, so the valid key stays available for the other cases.
    auto withFirstByte = [&](std::uint8_t first) {
        Bytes key = publicKey;
        key[0] = first;
        return key;
    };
    // In the 65-byte key, index 0 is the prefix, 1 to 32 hold X and 33 to 64 hold Y. Flipping
    // index 64 therefore changes the last byte of Y, and index 10 falls inside X. The remaining
    // cases alter the prefix, the length or the point itself.
    const std::pair<Bytes, const char*> cases[] = {
        {withFirstByte(0x00), "first byte 0x00"},
        {withFirstByte(0x02), "first byte 0x02"},
        {withFirstByte(0x03), "first byte 0x03"},
        {withFirstByte(0x05), "first byte 0x05"},
        {withFirstByte(0x06), "hybrid form"},
        {withBitFlipped(publicKey, 64, 0), "Y changed: off the curve"},
        {withBitFlipped(publicKey, 10, 4), "X changed: off the curve"},
        {concat({0x04}, Bytes(64, 0)), "(0, 0)"},
        // (0, sqrt(b)) lies on the curve; X = p names the same x without being reduced.
        {concat(concat({0x04}, fromHex(kP256Prime)),
                fromHex("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4")),
         "X = p"},
        {slice(publicKey, 1, 64), "no prefix byte"},
        {concat({0x02}, slice(publicKey, 1, 32)), "compressed form"},
        {concat(publicKey, {0}), "66 bytes"},
        {Bytes{}, "empty"},
    };
    for (const auto& [key, why] : cases) {
        EXPECT_FALSE(verifyEcdsaP256(key, message, signature)) << why;
    }
}

TEST(EcdsaP256, RejectsSignaturesOfWrongLength) {
    const EcdsaVector v = rfc6979Vectors()[0];
    const Bytes publicKey = fromHex(kRfc6979Public);
    const Bytes message = bytesOf(v.message);
    const Bytes signature = fromHex(v.r + v.s);
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, slice(signature, 0, 63)));
    // The extra byte is tried behind and then in front: a verifier reading only the first 64 bytes
    // would accept this one, and one reading only the last 64 would accept the next.
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, concat(signature, {0})));
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, concat({0}, signature)));
    EXPECT_FALSE(verifyEcdsaP256(publicKey, message, {}));
}

TEST(EcdsaP256, GeneratedKeysSignAndVerify) {
    const Result<KeyPair> first = generateEcdsaP256();
    const Result<KeyPair> second = generateEcdsaP256();
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(first->privateKey.size(), 32u);
    // Public keys come out in the uncompressed form, prefix byte included, which is also the form
    // the verifier accepts.
    EXPECT_EQ(first->publicKey.size(), 65u);
    EXPECT_NE(first->privateKey, second->privateKey);
    EXPECT_EQ(ecdsaP256FromPrivate(first->privateKey)->publicKey, first->publicKey);

    const Bytes message = bytesOf("{\"purpose\":\"quorvale-updates/1\"}");
    const Result<Bytes> signature = signEcdsaP256(first->privateKey, message);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(verifyEcdsaP256(first->publicKey, message, *signature));
    EXPECT_FALSE(verifyEcdsaP256(second->publicKey, message, *signature));
}

// Signatures are deterministic, so a search over numbered messages finds, repeatably, one
// whose r or s has a zero leading byte and must be padded to keep r || s at 64 bytes.
std::optional<std::pair<Bytes, Bytes>> signatureWithShortHalf(const Bytes& privateKey) {
    // Each half starts with a zero byte about once in 256 signatures, so roughly one message in
    // 128 qualifies. With 5000 tries, finding none is practically impossible for a working signer.
    for (int i = 0; i < 5000; ++i) {
        const Bytes message = bytesOf("message " + std::to_string(i));
        const Result<Bytes> signature = signEcdsaP256(privateKey, message);
        // A signer that dropped the padding would return fewer than 64 bytes. The search then
        // stops empty-handed, and the tests that assert a result fail.
        if (!signature || signature->size() != 64) {
            return std::nullopt;
        }
        // The halves are big-endian, so index 0 is the top byte of r and index 32 the top byte of
        // s.
        if ((*signature)[0] == 0 || (*signature)[32] == 0) {
            return std::make_pair(message, *signature);
        }
    }
    return std::nullopt;
}

TEST(EcdsaP256, PadsShortHalvesOfTheSignature) {
    const auto found = signatureWithShortHalf(fromHex(kRfc6979Private));
    // This also fails when the signer returns an error or a signature of the wrong length, not
    // only when the search runs out.
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(verifyEcdsaP256(fromHex(kRfc6979Public), found->first, found->second));
}

TEST(EcdsaP256, InvalidPrivateKeysAreErrors) {
    // Private keys must be exactly 32 bytes with a value in 1..n-1. Bytes(31, 1) means 31 bytes of
    // value 1, so the first two cases are wrong in length only.
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes(31, 1), "31 bytes"}, {Bytes(33, 1), "33 bytes"}, {Bytes{}, "empty"},
        {Bytes(32, 0), "zero"},     {fromHex(kP256Order), "n"}, {Bytes(32, 0xff), "above n"},
    };
    for (const auto& [key, why] : cases) {
        EXPECT_FALSE(ecdsaP256FromPrivate(key).has_value()) << why;
        const Result<Bytes> signature = signEcdsaP256(key, bytesOf("message"));
        // Must hold before error() is read in the next line, as that needs a result without a
        // value.
        ASSERT_FALSE(signature.has_value()) << why;
        // An error without text would leave the caller with nothing to report.
        EXPECT_FALSE(signature.error().text().empty()) << why;
    }
}

// ---- cross-check with the openssl command line ----------------------------------------------

const char kP256SpkiPrefix[] = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
// The raw public key follows its prefix directly to form the DER structure openssl reads: 12 + 32
// = 44 bytes here and 26 + 65 = 91 for P-256. The tests below check the same sizes when they read
// openssl's own keys.
const char kEd25519SpkiPrefix[] = "302a300506032b6570032100";

// Encodes an unsigned big-endian number as a DER INTEGER, which must be as short as possible and
// is signed. The input must not be empty, since the first byte is inspected. For example, 00 00 7f
// becomes 02 01 7f.
Bytes derInteger(const Bytes& bigEndian) {
    std::size_t start = 0;
    // Stops one byte before the end, so the number zero still keeps one byte and encodes as 02 01
    // 00.
    while (start + 1 < bigEndian.size() && bigEndian[start] == 0) {
        ++start;
    }
    Bytes value(bigEndian.begin() + static_cast<std::ptrdiff_t>(start), bigEndian.end());
    // A set top bit would make the number negative in DER, so a zero byte goes in front. An r
    // beginning with ef therefore takes 33 bytes.
    if (value[0] & 0x80) {
        value.insert(value.begin(), 0);
    }
    // One length byte is enough for sizes below 128; a 32-byte half needs at most 33.
    Bytes out{0x02, static_cast<std::uint8_t>(value.size())};
    return concat(out, value);
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
Bytes derSignature(const Bytes& rs) {
    // Each encoded half takes at most 35 bytes, so the body is at most 70 and its length also fits
    // the one-byte form.
    const Bytes body = concat(derInteger(slice(rs, 0, 32)), derInteger(slice(rs, 32, 32)));
    return concat({0x30, static_cast<std::uint8_t>(body.size())}, body);
}

// Reverses derInteger and widens the number to 32 bytes again. On success the position is left
// just behind the integer, so that the next call can continue from there.
std::optional<Bytes> readDerInteger(const Bytes& der, std::size_t& at) {
    // The order of the conditions matters: the first ensures that the tag and length bytes exist
    // before the other two read them. The last keeps the content within the buffer.
    if (at + 2 > der.size() || der[at] != 0x02 || at + 2 + der[at + 1] > der.size()) {
        return std::nullopt;
    }
    Bytes value = slice(der, at + 2, der[at + 1]);
    // Has to come before the zeros are stripped, while value.size() is still the encoded length;
    // otherwise the next integer would be looked for too early.
    at += 2 + value.size();
    // Drops the sign byte that DER adds. A value of 33 bytes starting with 00 ef shrinks to the 32
    // bytes the raw form needs.
    while (!value.empty() && value[0] == 0) {
        value.erase(value.begin());
    }
    if (value.size() > 32) {
        return std::nullopt;
    }
    // Pads on the left, which keeps the big-endian value: a 31-byte number gets one zero byte in
    // front.
    return concat(Bytes(32 - value.size(), 0), value);
}

std::optional<Bytes> rsFromDer(const Bytes& der) {
    // The sequence must fill the input exactly. Only the one-byte length form is understood, which
    // covers the 70 content bytes a P-256 signature can have.
    if (der.size() < 2 || der[0] != 0x30 || der[1] + 2u != der.size()) {
        return std::nullopt;
    }
    std::size_t at = 2;
    const std::optional<Bytes> r = readDerInteger(der, at);
    // Continues at the position the first call left behind, so r must be read before s. If r
    // failed, whatever this call returns is discarded below.
    const std::optional<Bytes> s = readDerInteger(der, at);
    // Bytes left over after s make the signature invalid as well.
    if (!r || !s || at != der.size()) {
        return std::nullopt;
    }
    return concat(*r, *s);
}

std::string pemPublicKey(const Bytes& spki) {
    const std::string body = base64Encode(spki);
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    // PEM bodies are broken into lines of 64 characters, and substr shortens the last one by
    // itself. A 124-character body gives lines of 64 and 60.
    for (std::size_t i = 0; i < body.size(); i += 64) {
        pem += body.substr(i, 64) + "\n";
    }
    return pem + "-----END PUBLIC KEY-----\n";
}

// Base for the tests that exchange files with openssl. The test framework creates a new object for
// each test, so files written by one test are never seen by another.
class OpensslCrossCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a working openssl the tests are skipped, not failed. The skip happens before a
        // directory is made, so dir_ stays empty and TearDown has nothing to remove.
        if (std::system("openssl version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "openssl is not installed";
        }
        std::random_device random;
        for (int attempt = 0; attempt < 10 && dir_.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   lumivox::utf8Path("lumivox-crypto-" + std::to_string(random()));
            // Returns false when the directory already exists, in which case another random number
            // is tried, up to ten times. Only a directory created here is kept, so TearDown cannot
            // delete somebody else's.
            if (std::filesystem::create_directory(candidate)) {
                dir_ = candidate;
            }
        }
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override {
        if (!dir_.empty()) {
            // With an error code, remove_all reports a failure there instead of throwing, so
            // leftovers in the temporary directory do not fail the test.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    // Gives a file's path in single quotes for use in shell commands, so that spaces in it do not
    // split the argument. File access in write and read builds the unquoted path from dir_
    // instead.
    std::string path(const char* name) const {
        return "'" + (dir_ / lumivox::utf8Path(name)).string() + "'";
    }

    // Binary mode keeps each byte as it is, which matters because signatures are made over the
    // exact file content. The ASSERT inside returns from this helper only; the calling test
    // continues, marked as failed.
    void write(const char* name, const Bytes& data) const {
        std::ofstream out(dir_ / lumivox::utf8Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(out.good()) << name;
    }

    void write(const char* name, const std::string& text) const { write(name, bytesOf(text)); }

    // A missing file gives empty Bytes instead of an error. Callers notice through their size
    // assertions or because rsFromDer refuses the empty input.
    Bytes read(const char* name) const {
        std::ifstream in(dir_ / lumivox::utf8Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // True when the command exits with status 0.
    static bool run(const std::string& command) {
        // Output is thrown away, so the exit status is the only result. That suits the verify
        // commands, which exit with a non-zero status when a signature does not match.
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool opensslVerifiesEcdsa(const Bytes& publicKey, const Bytes& message,
                              const Bytes& signature) const {
        // The files are overwritten on each call, so one test can check several signatures in a
        // row.
        write("pub.pem", pemPublicKey(concat(fromHex(kP256SpkiPrefix), publicKey)));
        write("msg.bin", message);
        // For ECDSA, openssl dgst expects the DER form, not the raw 64 bytes, hence the
        // conversion.
        write("sig.der", derSignature(signature));
        return run("openssl dgst -sha256 -verify " + path("pub.pem") + " -signature " +
                   path("sig.der") + " " + path("msg.bin"));
    }

    bool opensslVerifiesEd25519(const Bytes& publicKey, const Bytes& message,
                                const Bytes& signature) const {
        write("pub.pem", pemPublicKey(concat(fromHex(kEd25519SpkiPrefix), publicKey)));
        write("msg.bin", message);
        // Ed25519 signatures have no DER wrapper; openssl takes the raw 64 bytes.
        write("sig.bin", signature);
        // The -rawin option hands over the message itself instead of a digest, because Ed25519
        // does its own hashing.
        return run("openssl pkeyutl -verify -pubin -inkey " + path("pub.pem") + " -rawin -in " +
                   path("msg.bin") + " -sigfile " + path("sig.bin"));
    }

    // Empty until SetUp has created the directory; TearDown relies on that to know whether there
    // is anything to delete.
    std::filesystem::path dir_;
};

Bytes crossCheckMessage() {
    Bytes message = bytesOf("Lumivox cross-check ");
    // Adds each byte value once, including zero and line ends, so that any text conversion or
    // early stop at a zero byte on either side would break the signatures. The message is 276
    // bytes long.
    for (int i = 0; i < 256; ++i) {
        message.push_back(static_cast<std::uint8_t>(i));
    }
    return message;
}

TEST_F(OpensslCrossCheck, OpensslVerifiesOurEcdsaSignatures) {
    const Result<KeyPair> pair = generateEcdsaP256();
    ASSERT_TRUE(pair.has_value()) << pair.error().text();
    const Bytes message = crossCheckMessage();
    const Result<Bytes> signature = signEcdsaP256(pair->privateKey, message);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();

    EXPECT_TRUE(opensslVerifiesEcdsa(pair->publicKey, message, *signature));
    // One added byte must make openssl refuse, which shows that the command really checks the
    // message and that the success above means something.
    EXPECT_FALSE(opensslVerifiesEcdsa(pair->publicKey, concat(message, {0}), *signature));

    // Covers the case where the raw form is padded but DER must drop the zero byte, so both
    // encodings are tested where they differ in length.
    const auto padded = signatureWithShortHalf(pair->privateKey);
    ASSERT_TRUE(padded.has_value());
    EXPECT_TRUE(opensslVerifiesEcdsa(pair->publicKey, padded->first, padded->second));
}

TEST_F(OpensslCrossCheck, WeVerifyOpensslEcdsaSignaturesAndDeriveItsPublicKey) {
    // The key file must exist before the next commands, which export its private and public parts
    // as DER for the comparison below.
    ASSERT_TRUE(run("openssl ecparam -name prime256v1 -genkey -noout -out " + path("key.pem")));
    ASSERT_TRUE(run("openssl ec -in " + path("key.pem") + " -outform DER -out " + path("key.der")));
    ASSERT_TRUE(
        run("openssl ec -in " + path("key.pem") + " -pubout -outform DER -out " + path("pub.der")));
    const Bytes message = crossCheckMessage();
    write("msg.bin", message);
    ASSERT_TRUE(run("openssl dgst -sha256 -sign " + path("key.pem") + " -out " + path("sig.der") +
                    " " + path("msg.bin")));

    // ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET STRING (32), ... }
    const Bytes privateDer = read("key.der");
    // The private key starts at offset 7 and is 32 bytes long, so at least 39 bytes are needed
    // before the slices below are in range.
    ASSERT_GE(privateDer.size(), 39u);
    // Skips the two-byte sequence header and checks the next five bytes: the version and the
    // header of a 32-byte octet string. This confirms that offset 7 is where the key begins.
    ASSERT_EQ(slice(privateDer, 2, 5), fromHex("0201010420"));
    const Bytes privateKey = slice(privateDer, 7, 32);
    const Bytes spki = read("pub.der");
    ASSERT_EQ(spki.size(), 91u);
    ASSERT_EQ(slice(spki, 0, 26), fromHex(kP256SpkiPrefix));
    const Bytes publicKey = slice(spki, 26, 65);

    const Result<KeyPair> derived = ecdsaP256FromPrivate(privateKey);
    ASSERT_TRUE(derived.has_value()) << derived.error().text();
    // Both sides must compute the same point from the same private key, in the same uncompressed
    // encoding.
    EXPECT_EQ(derived->publicKey, publicKey);

    // Brings openssl's signature into the raw form. Its halves vary in length from run to run,
    // which the padding in readDerInteger evens out.
    const std::optional<Bytes> signature = rsFromDer(read("sig.der"));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(verifyEcdsaP256(publicKey, message, *signature));
    EXPECT_FALSE(verifyEcdsaP256(publicKey, concat(message, {0}), *signature));
}

TEST_F(OpensslCrossCheck, OpensslVerifiesOurEd25519Signatures) {
    const Result<KeyPair> pair = generateEd25519();
    ASSERT_TRUE(pair.has_value()) << pair.error().text();
    const Bytes message = crossCheckMessage();
    const Result<Bytes> signature = signEd25519(pair->privateKey, message);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();

    EXPECT_TRUE(opensslVerifiesEd25519(pair->publicKey, message, *signature));
    // The negative case guards against a command that succeeds whatever it is given.
    EXPECT_FALSE(opensslVerifiesEd25519(pair->publicKey, concat(message, {0}), *signature));
}

TEST_F(OpensslCrossCheck, WeVerifyAndReproduceOpensslEd25519Signatures) {
    // The key is written as DER straight away, so the seed can be cut out at a fixed offset.
    ASSERT_TRUE(run("openssl genpkey -algorithm ed25519 -outform DER -out " + path("key.der")));
    ASSERT_TRUE(run("openssl pkey -inform DER -in " + path("key.der") +
                    " -pubout -outform DER -out " + path("pub.der")));
    const Bytes message = crossCheckMessage();
    write("msg.bin", message);
    ASSERT_TRUE(run("openssl pkeyutl -sign -inkey " + path("key.der") +
                    " -keyform DER -rawin -in " + path("msg.bin") + " -out " + path("sig.bin")));

    // PKCS #8 for Ed25519: the seed is the last 32 bytes, wrapped in an inner OCTET STRING.
    const Bytes privateDer = read("key.der");
    // The 48 bytes are 16 of header and 32 of seed. The exact size is asserted because the offsets
    // below hold only for this layout.
    ASSERT_EQ(privateDer.size(), 48u);
    // The two bytes before the seed are the inner octet string's tag and its length, 0x20 = 32.
    ASSERT_EQ(slice(privateDer, 14, 2), fromHex("0420"));
    const Bytes seed = slice(privateDer, 16, 32);
    const Bytes spki = read("pub.der");
    ASSERT_EQ(spki.size(), 44u);
    ASSERT_EQ(slice(spki, 0, 12), fromHex(kEd25519SpkiPrefix));
    const Bytes publicKey = slice(spki, 12, 32);
    const Bytes signature = read("sig.bin");
    ASSERT_EQ(signature.size(), 64u);

    const Result<KeyPair> derived = ed25519FromPrivate(seed);
    ASSERT_TRUE(derived.has_value()) << derived.error().text();
    EXPECT_EQ(derived->publicKey, publicKey);
    EXPECT_TRUE(verifyEd25519(publicKey, message, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, concat(message, {0}), signature));
    // Ed25519 is deterministic, so our own signature must be byte for byte openssl's.
    EXPECT_EQ(signEd25519(seed, message).value_or(Bytes{}), signature);
}

}  // namespace
}  // namespace lumivox
