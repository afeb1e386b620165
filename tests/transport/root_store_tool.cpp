// Adds a certificate authority to the current user's trusted roots, or takes it out again:
//   root_store_tool add|remove AUTHORITY.pem
// The TLS tests run it as a process of its own: a Windows process reads the trusted roots once,
// so a change made inside the test process itself would go unseen there.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kUserRoots[] = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";

std::vector<BYTE> derOf(const char* pemFile) {
    std::ifstream in(pemFile, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                             &size, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                         nullptr);
    der.resize(size);
    return der;
}

bool add(const std::vector<BYTE>& der) {
    HCERTSTORE roots =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (roots == nullptr) {
        return false;
    }
    const bool added = CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(roots, 0);
    return added;
}

// The user's roots live in the registry under the certificate's SHA-1 thumbprint.
bool remove(const std::vector<BYTE>& der) {
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (certificate == nullptr) {
        return false;
    }
    BYTE thumbprint[20];
    DWORD size = sizeof thumbprint;
    const bool hashed =
        CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint, &size);
    CertFreeCertificateContext(certificate);
    if (!hashed) {
        return false;
    }
    std::wstring key = kUserRoots;
    for (DWORD i = 0; i < size; ++i) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02X", thumbprint[i]);
        key += hex;
    }
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: root_store_tool add|remove AUTHORITY.pem\n", stderr);
        return 2;
    }
    const std::vector<BYTE> der = derOf(argv[2]);
    if (der.empty()) {
        std::fprintf(stderr, "root_store_tool: no certificate in %s\n", argv[2]);
        return 1;
    }
    const std::string action = argv[1];
    const bool done = action == "add" ? add(der) : action == "remove" ? remove(der) : false;
    if (!done) {
        std::fprintf(stderr, "root_store_tool: %s failed (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    return 0;
}
