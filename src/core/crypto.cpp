#include "core/crypto.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>

namespace lumivox {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kP256ScalarSize = 32;
constexpr std::size_t kP256PointSize = 65;  // 0x04 || X || Y
constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kSignatureSize = 64;

constexpr char kBadPrivateKeyLength[] = "秘密鍵の長さが正しくありません";
constexpr char kBadPrivateKey[] = "秘密鍵が正しくありません";
constexpr char kKeyFailed[] = "鍵を作成できませんでした";
constexpr char kSignFailed[] = "署名できませんでした";

void ensureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            // Private keys reach us in ordinary memory of the caller, so a locked pool inside
            // the library would protect nothing; without it, libgcrypt stays quiet about
            // insecure memory on hosts that may not lock pages.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

template <auto Release>
struct Releaser {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Release(handle);
    }
};

template <typename Handle, auto Release>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Releaser<Release>>;

using Sexp = Owned<gcry_sexp_t, &gcry_sexp_release>;
using Mpi = Owned<gcry_mpi_t, &gcry_mpi_release>;
using EcContext = Owned<gcry_ctx_t, &gcry_ctx_release>;
using Point = Owned<gcry_mpi_point_t, &gcry_mpi_point_release>;
using MdHandle = Owned<gcry_md_hd_t, &gcry_md_close>;

template <typename... Args>
Sexp buildSexp(const char* format, Args... args) {
    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, format, args...) != 0) {
        return nullptr;
    }
    return Sexp(raw);
}

// libgcrypt takes buffer lengths as int.
std::optional<int> lengthAsInt(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<int>(size);
}

// libgcrypt copies buffers with memcpy, which wants a real address even for no bytes.
const std::uint8_t* addressOf(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

Mpi newMpi() {
    return Mpi(gcry_mpi_new(0));
}

Mpi mpiFromUnsigned(unsigned long value) {
    return Mpi(gcry_mpi_set_ui(nullptr, value));
}

// An unsigned big-endian integer.
Mpi mpiFromBytes(std::span<const std::uint8_t> bytes) {
    gcry_mpi_t raw = nullptr;
    if (gcry_mpi_scan(&raw, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) {
        return nullptr;
    }
    return Mpi(raw);
}

// Big-endian and left-padded to `width` bytes; nothing when the value does not fit.
std::optional<Bytes> mpiToFixedWidth(gcry_mpi_t value, std::size_t width) {
    std::size_t needed = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &needed, value) != 0 || needed > width) {
        return std::nullopt;
    }
    Bytes out(width, 0);
    if (needed > 0 && gcry_mpi_print(GCRYMPI_FMT_USG, out.data() + (width - needed), needed,
                                     nullptr, value) != 0) {
        return std::nullopt;
    }
    return out;
}

std::array<std::uint8_t, kDigestSize> sha256Digest(std::span<const std::uint8_t> data) {
    ensureLibrary();
    std::array<std::uint8_t, kDigestSize> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), addressOf(data), data.size());
    return digest;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// ---- P-256 ----------------------------------------------------------------------------------

struct P256 {
    EcContext context;
    Mpi p;  // field prime
    Mpi n;  // group order
};

std::optional<P256> p256() {
    ensureLibrary();
    gcry_ctx_t raw = nullptr;
    if (gcry_mpi_ec_new(&raw, nullptr, "NIST P-256") != 0) {
        return std::nullopt;
    }
    P256 curve{EcContext(raw), nullptr, nullptr};
    curve.p.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
    curve.n.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
    if (!curve.p || !curve.n) {
        return std::nullopt;
    }
    return curve;
}

// 1 <= value <= n - 1: the range of private scalars and of the signature's r and s.
bool inScalarRange(gcry_mpi_t value, const P256& curve) {
    return gcry_mpi_cmp_ui(value, 0) > 0 && gcry_mpi_cmp(value, curve.n.get()) < 0;
}

// The point is checked here rather than left to the library: coordinates must be reduced
// (below p) and satisfy the curve equation, whatever the linked libgcrypt checks itself.
bool isP256Point(std::span<const std::uint8_t> key, const P256& curve) {
    if (key.size() != kP256PointSize || key[0] != 0x04) {
        return false;
    }
    Mpi x = mpiFromBytes(key.subspan(1, 32));
    Mpi y = mpiFromBytes(key.subspan(33, 32));
    if (!x || !y || gcry_mpi_cmp(x.get(), curve.p.get()) >= 0 ||
        gcry_mpi_cmp(y.get(), curve.p.get()) >= 0) {
        return false;
    }
    Point point(gcry_mpi_point_set(nullptr, x.get(), y.get(), GCRYMPI_CONST_ONE));
    return point && gcry_mpi_ec_curve_point(point.get(), curve.context.get()) != 0;
}

Result<Mpi> p256PrivateScalar(std::span<const std::uint8_t> privateKey, const P256& curve) {
    if (privateKey.size() != kP256ScalarSize) {
        return failure(kBadPrivateKeyLength);
    }
    Mpi d = mpiFromBytes(privateKey);
    if (!d) {
        return failure(kKeyFailed);
    }
    if (!inScalarRange(d.get(), curve)) {
        return failure(kBadPrivateKey);
    }
    return d;
}

// Reads one named number of a signature s-expression as a fixed-width big-endian field.
std::optional<Bytes> signatureField(gcry_sexp_t signature, const char* name) {
    Sexp token(gcry_sexp_find_token(signature, name, 0));
    if (!token) {
        return std::nullopt;
    }
    Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
    if (!value) {
        return std::nullopt;
    }
    // r and s may be shorter than 32 bytes; r || s needs each at its full width.
    return mpiToFixedWidth(value.get(), kP256ScalarSize);
}

// ---- Ed25519 --------------------------------------------------------------------------------

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kEd25519Order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S must be below L. libgcrypt 1.10 also accepts S + L, which would let anyone turn a valid
// signature into a second, different one.
bool isCanonicalScalar(std::span<const std::uint8_t> s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] != kEd25519Order[i]) {
            return s[i] < kEd25519Order[i];
        }
    }
    return false;
}

// Arithmetic modulo p = 2^255 - 19, done with plain MPIs rather than the library's curve code.
class Field25519 {
  public:
    Field25519() : p_(newMpi()) {
        gcry_mpi_set_bit(p_.get(), 255);
        gcry_mpi_sub_ui(p_.get(), p_.get(), 19);
        // d = -121665 / 121666
        d_ = newMpi();
        Mpi denominator = mpiFromUnsigned(121666);
        gcry_mpi_invm(d_.get(), denominator.get(), p_.get());
        Mpi numerator = mpiFromUnsigned(121665);
        gcry_mpi_mulm(d_.get(), d_.get(), numerator.get(), p_.get());
        gcry_mpi_sub(d_.get(), p_.get(), d_.get());
    }

    gcry_mpi_t p() const { return p_.get(); }
    gcry_mpi_t d() const { return d_.get(); }

    Mpi mul(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi out = newMpi();
        gcry_mpi_mulm(out.get(), a, b, p_.get());
        return out;
    }
    Mpi add(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi out = newMpi();
        gcry_mpi_addm(out.get(), a, b, p_.get());
        return out;
    }
    Mpi sub(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi out = newMpi();
        gcry_mpi_subm(out.get(), a, b, p_.get());
        return out;
    }
    // Nothing for zero, which has no inverse.
    Mpi inverse(gcry_mpi_t a) const {
        Mpi out = newMpi();
        if (gcry_mpi_invm(out.get(), a, p_.get()) == 0) {
            return nullptr;
        }
        return out;
    }
    Mpi pow(gcry_mpi_t base, gcry_mpi_t exponent) const {
        Mpi out = newMpi();
        gcry_mpi_powm(out.get(), base, exponent, p_.get());
        return out;
    }

  private:
    Mpi p_;
    Mpi d_;
};

struct EdwardsPoint {
    Mpi x;
    Mpi y;
};

// RFC 8032 point decoding: nothing for a non-canonical y, a y with no matching x, or a
// "negative" zero x.
std::optional<EdwardsPoint> decodeEd25519Point(std::span<const std::uint8_t> encoded,
                                               const Field25519& field) {
    std::array<std::uint8_t, kEd25519KeySize> bigEndian{};
    std::reverse_copy(encoded.begin(), encoded.end(), bigEndian.begin());
    const bool xOdd = (bigEndian[0] & 0x80) != 0;
    bigEndian[0] &= 0x7f;
    Mpi y = mpiFromBytes(bigEndian);
    if (!y || gcry_mpi_cmp(y.get(), field.p()) >= 0) {
        return std::nullopt;
    }
    // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator never vanishes because d is not a square.
    Mpi one = mpiFromUnsigned(1);
    Mpi yy = field.mul(y.get(), y.get());
    Mpi u = field.sub(yy.get(), one.get());
    Mpi v = field.add(field.mul(field.d(), yy.get()).get(), one.get());
    Mpi vInverse = field.inverse(v.get());
    if (!vInverse) {
        return std::nullopt;
    }
    Mpi xx = field.mul(u.get(), vInverse.get());
    // Candidate root xx^((p + 3) / 8); when it squares to -xx, multiply by sqrt(-1).
    Mpi exponent = newMpi();
    gcry_mpi_add_ui(exponent.get(), field.p(), 3);
    gcry_mpi_rshift(exponent.get(), exponent.get(), 3);
    Mpi x = field.pow(xx.get(), exponent.get());
    if (gcry_mpi_cmp(field.mul(x.get(), x.get()).get(), xx.get()) != 0) {
        Mpi quarter = newMpi();
        gcry_mpi_sub_ui(quarter.get(), field.p(), 1);
        gcry_mpi_rshift(quarter.get(), quarter.get(), 2);
        Mpi two = mpiFromUnsigned(2);
        Mpi sqrtMinusOne = field.pow(two.get(), quarter.get());
        x = field.mul(x.get(), sqrtMinusOne.get());
        if (gcry_mpi_cmp(field.mul(x.get(), x.get()).get(), xx.get()) != 0) {
            return std::nullopt;
        }
    }
    const bool xIsZero = gcry_mpi_cmp_ui(x.get(), 0) == 0;
    if (xIsZero && xOdd) {
        return std::nullopt;
    }
    if (!xIsZero && (gcry_mpi_test_bit(x.get(), 0) != 0) != xOdd) {
        gcry_mpi_sub(x.get(), field.p(), x.get());
    }
    return EdwardsPoint{std::move(x), std::move(y)};
}

// Doubling on -x^2 + y^2 = 1 + d x^2 y^2; the formulas are complete, so no denominator is zero.
std::optional<EdwardsPoint> doubled(const EdwardsPoint& point, const Field25519& field) {
    Mpi xx = field.mul(point.x.get(), point.x.get());
    Mpi yy = field.mul(point.y.get(), point.y.get());
    Mpi xy = field.mul(point.x.get(), point.y.get());
    Mpi dxxyy = field.mul(field.d(), field.mul(xx.get(), yy.get()).get());
    Mpi one = mpiFromUnsigned(1);
    Mpi xDenominator = field.inverse(field.add(one.get(), dxxyy.get()).get());
    Mpi yDenominator = field.inverse(field.sub(one.get(), dxxyy.get()).get());
    if (!xDenominator || !yDenominator) {
        return std::nullopt;
    }
    Mpi x = field.mul(field.add(xy.get(), xy.get()).get(), xDenominator.get());
    Mpi y = field.mul(field.add(yy.get(), xx.get()).get(), yDenominator.get());
    return EdwardsPoint{std::move(x), std::move(y)};
}

bool hasSmallOrder(const EdwardsPoint& point, const Field25519& field) {
    std::optional<EdwardsPoint> multiple = doubled(point, field);
    for (int i = 1; i < 3 && multiple; ++i) {
        multiple = doubled(*multiple, field);
    }
    // 8 P is the neutral element (0, 1) exactly for the eight points of small order.
    return !multiple || gcry_mpi_cmp_ui(multiple->x.get(), 0) == 0;
}

// A public key is screened before libgcrypt sees it. Besides refusing keys that are not points
// of the curve, or of small order (anyone could forge signatures for those), this keeps the
// process alive: libgcrypt 1.10 aborts inside its field arithmetic when a decoded coordinate
// has fewer than four 64-bit limbs (the neutral element, the points with y = 0 or y = -1, and
// any y below 2^192 all do it). An honest key has such a coordinate with probability 2^-62.
bool isUsableEd25519Key(std::span<const std::uint8_t> key) {
    const Field25519 field;
    const std::optional<EdwardsPoint> point = decodeEd25519Point(key, field);
    if (!point) {
        return false;
    }
    constexpr unsigned kShortestSafeBits = 193;
    if (gcry_mpi_get_nbits(point->x.get()) < kShortestSafeBits ||
        gcry_mpi_get_nbits(point->y.get()) < kShortestSafeBits) {
        return false;
    }
    return !hasSmallOrder(*point, field);
}

Sexp ed25519PrivateKey(std::span<const std::uint8_t> seed) {
    return buildSexp("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                     static_cast<int>(seed.size()), seed.data());
}

std::optional<Bytes> eddsaField(gcry_sexp_t signature, const char* name) {
    Sexp token(gcry_sexp_find_token(signature, name, 0));
    if (!token) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(token.get(), 1, &length);
    if (data == nullptr || length != kSignatureSize / 2) {
        return std::nullopt;
    }
    return Bytes(data, data + length);
}

}  // namespace

// ---- SHA-256 --------------------------------------------------------------------------------

struct Sha256::Impl {
    MdHandle md;

    Impl() {
        ensureLibrary();
        gcry_md_hd_t raw = nullptr;
        // SHA-256 is always available, so opening fails only for want of memory.
        if (gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) {
            throw std::bad_alloc();
        }
        md.reset(raw);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    if (!impl_) {  // moved from: start afresh
        impl_ = std::make_unique<Impl>();
    }
    if (!data.empty()) {
        gcry_md_write(impl_->md.get(), data.data(), data.size());
    }
}

void Sha256::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The object then starts a new, empty stream.
std::array<std::uint8_t, 32> Sha256::finish() {
    if (!impl_) {
        impl_ = std::make_unique<Impl>();
    }
    std::array<std::uint8_t, 32> digest{};
    std::memcpy(digest.data(), gcry_md_read(impl_->md.get(), GCRY_MD_SHA256), digest.size());
    gcry_md_reset(impl_->md.get());
    return digest;
}

std::string Sha256::finishHex() {
    return toHex(finish());
}

std::string sha256Hex(std::span<const std::uint8_t> data) {
    return toHex(sha256Digest(data));
}

std::string sha256Hex(std::string_view data) {
    return sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// ---- Verification ---------------------------------------------------------------------------

bool verifyEcdsaP256(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
    if (publicKey.size() != kP256PointSize || publicKey[0] != 0x04 ||
        signature.size() != kSignatureSize) {
        return false;
    }
    const std::optional<P256> curve = p256();
    if (!curve || !isP256Point(publicKey, *curve)) {
        return false;
    }
    Mpi r = mpiFromBytes(signature.first(kP256ScalarSize));
    Mpi s = mpiFromBytes(signature.subspan(kP256ScalarSize));
    if (!r || !s || !inScalarRange(r.get(), *curve) || !inScalarRange(s.get(), *curve)) {
        return false;
    }
    const auto digest = sha256Digest(message);
    Mpi e = mpiFromBytes(digest);
    if (!e) {
        return false;
    }
    // The digest goes in as the number to verify ("raw"): gcry_pk_verify hashes nothing itself.
    Sexp key = buildSexp("(public-key (ecc (curve \"NIST P-256\") (q %b)))",
                         static_cast<int>(publicKey.size()), publicKey.data());
    Sexp data = buildSexp("(data (flags raw) (value %m))", e.get());
    Sexp sig = buildSexp("(sig-val (ecdsa (r %m) (s %m)))", r.get(), s.get());
    return key && data && sig && gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != kEd25519KeySize || signature.size() != kSignatureSize) {
        return false;
    }
    const std::optional<int> messageLength = lengthAsInt(message.size());
    if (!messageLength || !isCanonicalScalar(signature.subspan(32))) {
        return false;
    }
    ensureLibrary();
    if (!isUsableEd25519Key(publicKey)) {
        return false;
    }
    Sexp key = buildSexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                         static_cast<int>(publicKey.size()), publicKey.data());
    // Pure Ed25519: the whole message goes in, and libgcrypt hashes it with SHA-512 itself.
    Sexp data = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))", *messageLength,
                          addressOf(message));
    Sexp sig = buildSexp("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                         signature.data() + 32);
    return key && data && sig && gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

// ---- Keys and signing -----------------------------------------------------------------------

Result<KeyPair> ecdsaP256FromPrivate(std::span<const std::uint8_t> privateKey) {
    const std::optional<P256> curve = p256();
    if (!curve) {
        return failure(kKeyFailed);
    }
    Result<Mpi> d = p256PrivateScalar(privateKey, *curve);
    if (!d) {
        return std::unexpected(d.error());
    }
    Sexp key = buildSexp("(private-key (ecc (curve \"NIST P-256\") (d %m)))", d->get());
    gcry_ctx_t raw = nullptr;
    if (!key || gcry_mpi_ec_new(&raw, key.get(), nullptr) != 0) {
        return failure(kKeyFailed);
    }
    EcContext context(raw);
    // Asked for q while holding only d, the context computes d G.
    Mpi q(gcry_mpi_ec_get_mpi("q", context.get(), 1));
    std::optional<Bytes> point = q ? mpiToFixedWidth(q.get(), kP256PointSize) : std::nullopt;
    if (!point || (*point)[0] != 0x04) {
        return failure(kKeyFailed);
    }
    return KeyPair{Bytes(privateKey.begin(), privateKey.end()), std::move(*point)};
}

Result<KeyPair> ed25519FromPrivate(std::span<const std::uint8_t> privateKey) {
    if (privateKey.size() != kEd25519KeySize) {
        return failure(kBadPrivateKeyLength);
    }
    ensureLibrary();
    Sexp key = ed25519PrivateKey(privateKey);
    gcry_ctx_t raw = nullptr;
    if (!key || gcry_mpi_ec_new(&raw, key.get(), nullptr) != 0) {
        return failure(kKeyFailed);
    }
    EcContext context(raw);
    Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", context.get(), 1));
    if (!q || gcry_mpi_get_flag(q.get(), GCRYMPI_FLAG_OPAQUE) == 0) {
        return failure(kKeyFailed);
    }
    unsigned int bits = 0;
    const auto* encoded = static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(q.get(), &bits));
    std::span<const std::uint8_t> point(encoded, encoded == nullptr ? 0 : (bits + 7) / 8);
    // Some versions mark the compact form with a leading 0x40.
    if (point.size() == kEd25519KeySize + 1 && point[0] == 0x40) {
        point = point.subspan(1);
    }
    if (point.size() != kEd25519KeySize) {
        return failure(kKeyFailed);
    }
    return KeyPair{Bytes(privateKey.begin(), privateKey.end()), Bytes(point.begin(), point.end())};
}

Result<KeyPair> generateEcdsaP256() {
    const std::optional<P256> curve = p256();
    if (!curve) {
        return failure(kKeyFailed);
    }
    // A random 256-bit number lies outside [1, n - 1] with probability about 2^-32; drawing
    // again keeps the scalar uniform.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Bytes d(kP256ScalarSize);
        gcry_randomize(d.data(), d.size(), GCRY_VERY_STRONG_RANDOM);
        if (p256PrivateScalar(d, *curve)) {
            return ecdsaP256FromPrivate(d);
        }
    }
    return failure(kKeyFailed);
}

Result<KeyPair> generateEd25519() {
    ensureLibrary();
    Bytes seed(kEd25519KeySize);
    gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
    return ed25519FromPrivate(seed);
}

Result<Bytes> signEcdsaP256(std::span<const std::uint8_t> privateKey,
                            std::span<const std::uint8_t> message) {
    const std::optional<P256> curve = p256();
    if (!curve) {
        return failure(kSignFailed);
    }
    Result<Mpi> d = p256PrivateScalar(privateKey, *curve);
    if (!d) {
        return std::unexpected(d.error());
    }
    const auto digest = sha256Digest(message);
    Sexp key = buildSexp("(private-key (ecc (curve \"NIST P-256\") (d %m)))", d->get());
    // Deterministic nonces (RFC 6979): a signature never depends on the random generator of
    // the moment, and a weak one cannot leak the key.
    Sexp data = buildSexp("(data (flags rfc6979) (hash sha256 %b))",
                          static_cast<int>(digest.size()), digest.data());
    gcry_sexp_t raw = nullptr;
    if (!key || !data || gcry_pk_sign(&raw, data.get(), key.get()) != 0) {
        return failure(kSignFailed);
    }
    Sexp signature(raw);
    std::optional<Bytes> r = signatureField(signature.get(), "r");
    std::optional<Bytes> s = signatureField(signature.get(), "s");
    if (!r || !s) {
        return failure(kSignFailed);
    }
    r->insert(r->end(), s->begin(), s->end());
    return std::move(*r);
}

Result<Bytes> signEd25519(std::span<const std::uint8_t> privateKey,
                          std::span<const std::uint8_t> message) {
    if (privateKey.size() != kEd25519KeySize) {
        return failure(kBadPrivateKeyLength);
    }
    const std::optional<int> messageLength = lengthAsInt(message.size());
    if (!messageLength) {
        return failure(kSignFailed);
    }
    ensureLibrary();
    Sexp key = ed25519PrivateKey(privateKey);
    Sexp data = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))", *messageLength,
                          addressOf(message));
    gcry_sexp_t raw = nullptr;
    if (!key || !data || gcry_pk_sign(&raw, data.get(), key.get()) != 0) {
        return failure(kSignFailed);
    }
    Sexp signature(raw);
    std::optional<Bytes> r = eddsaField(signature.get(), "r");
    std::optional<Bytes> s = eddsaField(signature.get(), "s");
    if (!r || !s) {
        return failure(kSignFailed);
    }
    r->insert(r->end(), s->begin(), s->end());
    return std::move(*r);
}

}  // namespace lumivox
