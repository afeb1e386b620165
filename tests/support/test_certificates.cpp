/*
 * Builds X.509 certificates with OpenSSL for TLS tests. Constructing the authority creates a key
 * and a self-signed certificate; issueServerCertificate() then makes a new key per call and has
 * the authority's key sign its certificate. Both go through makeCertificate(), which differs for
 * them in the issuer and the extension list. OpenSSL objects are held in unique_ptr types with
 * matching deleters, so an exception from fail() at any step releases what was built so far.
 */
#include "support/test_certificates.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace lumivox::test_support {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

[[noreturn]] void fail(const std::string& step) {
    char detail[256] = {};
    // Takes the oldest entry of this thread's OpenSSL error queue, which is usually nearest to the
    // cause.
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error("test certificate: " + step + " failed: " + detail);
}

// OpenSSL calls used here report failure as 0 or a negative number; success is positive but not
// necessarily 1, as X509_sign returns the signature's size.
void check(int result, const std::string& step) {
    if (result <= 0) {
        fail(step);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("key generation");
    }
    return key;
}

bool isIpAddress(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes themselves
    // are not used.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey`. Without an issuer
// certificate it is self-signed.
Certificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                            EVP_PKEY* issuerKey, std::chrono::seconds validFor,
                            const std::vector<std::pair<int, std::string>>& extensions) {
    Certificate certificate(X509_new());
    if (!certificate) {
        fail("certificate allocation");
    }
    X509* cert = certificate.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    check(X509_set_version(cert, 2), "version");

    Bignum serial(BN_new());
    if (!serial) {
        fail("serial allocation");
    }
    // A random 64-bit serial keeps certificates of one issuer apart without a counter to maintain.
    check(BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
        fail("serial");
    }

    // Backdated an hour so clocks a little apart still accept it.
    if (X509_gmtime_adj(X509_getm_notBefore(cert), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(validFor.count())) == nullptr) {
        fail("validity");
    }
    check(X509_set_pubkey(cert, subjectKey), "public key");

    // This pointer belongs to the certificate, so entries added through it change the certificate
    // directly and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                     -1, 0),
          "subject");
    // The subject has to be filled in first, since a self-signed certificate takes it as its
    // issuer name too.
    check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject), "issuer");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Key identifier extensions read their keys from this context: "hash" uses the subject
    // certificate and "keyid" the issuer. That is why the public key is set earlier.
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        if (!extension) {
            fail("extension " + value);
        }
        // X509_add_ext stores a copy, so the extension made here is still freed at the end of each
        // pass.
        check(X509_add_ext(cert, extension.get(), -1), "extension " + value);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    check(X509_sign(cert, issuerKey, EVP_sha256()), "signature");
    return certificate;
}

std::string pemOf(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out) {
        fail("buffer");
    }
    check(PEM_write_bio_X509(out.get(), certificate), "certificate encoding");
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before out releases it.
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out) {
        fail("buffer");
    }
    check(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "key encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
    std::string certificatePem;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& name)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->certificate =
        makeCertificate(keys_->key.get(), name, nullptr, keys_->key.get(), std::chrono::hours(48),
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
    keys_->certificatePem = pemOf(keys_->certificate.get());
}

// The destructor and moves are defaulted at this point because unique_ptr needs the complete Keys
// type to delete it. A moved-from authority has null keys_ and may only be destroyed or assigned
// to.
TestCertificateAuthority::~TestCertificateAuthority() = default;
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept =
    default;

const std::string& TestCertificateAuthority::certificatePem() const {
    return keys_->certificatePem;
}

void TestCertificateAuthority::writeCertificate(const std::filesystem::path& file) const {
    // Binary mode keeps the PEM line endings as they are on platforms that translate them.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << keys_->certificatePem;
    // Flushing brings buffered write errors to light here; the stream's destructor would swallow
    // them.
    if (!out.flush()) {
        throw std::runtime_error("test certificate: cannot write " + file.string());
    }
}

CertifiedKey TestCertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& hostNames, std::chrono::seconds validFor) const {
    if (hostNames.empty()) {
        throw std::runtime_error("test certificate: a server certificate needs a host name");
    }
    std::string alternativeNames;
    for (const auto& name : hostNames) {
        alternativeNames += alternativeNames.empty() ? "" : ",";
        alternativeNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    Key key = newKey();
    // The first host name doubles as the common name, which is why an empty list is refused above.
    Certificate certificate = makeCertificate(key.get(), hostNames.front(),
                                              keys_->certificate.get(), keys_->key.get(), validFor,
                                              {{NID_basic_constraints, "critical,CA:FALSE"},
                                               {NID_key_usage, "critical,digitalSignature"},
                                               {NID_ext_key_usage, "serverAuth"},
                                               {NID_subject_alt_name, alternativeNames},
                                               {NID_subject_key_identifier, "hash"},
                                               {NID_authority_key_identifier, "keyid:always"}});
    return CertifiedKey{pemOf(certificate.get()), pemOf(key.get())};
}

}  // namespace lumivox::test_support
