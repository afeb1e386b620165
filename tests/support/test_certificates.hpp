#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumivox::test_support {

// A certificate and its private key, both PEM.
struct CertifiedKey {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A certificate authority made in memory for one test run (ECDSA P-256 keys, SHA-256
// signatures). Failures throw std::runtime_error: they are faults of the test machine.
class TestCertificateAuthority {
  public:
    explicit TestCertificateAuthority(const std::string& name = "Lumivox Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

    const std::string& certificatePem() const;
    // Writes the authority's certificate, for a client told to trust exactly this authority.
    void writeCertificate(const std::filesystem::path& file) const;

    // A server certificate for `hostNames`, signed by this authority. Names that are IPv4 or
    // IPv6 addresses become IP entries of the certificate, all others DNS entries.
    CertifiedKey issueServerCertificate(
        const std::vector<std::string>& hostNames,
        std::chrono::seconds validFor = std::chrono::hours(24)) const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

}  // namespace lumivox::test_support
