/*
 * Judges a file's signature in two steps: WinVerifyTrust must accept the signature and its chain,
 * then the subject of the signer's certificate must equal the expected publisher text. The second
 * step reads the state that the first leaves open in WINTRUST_DATA, so that state is closed only
 * when the check returns. A failure of either step comes back as a notVerified error with its own
 * message.
 */
#include "platform/windows/winsys/publisher_check.hpp"

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <string>

#include "platform/windows/winsys/utf16.hpp"

namespace lumivox::winsys {

namespace {

Error notVerified(std::string why) {
    return Error(std::move(why), ErrorIdentity::notVerified);
}

// Releases what WinVerifyTrust keeps for a verification that asked to keep its state.
class TrustState {
  public:
    TrustState(GUID action, WINTRUST_DATA& data) : action_(action), data_(data) {}
    ~TrustState() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

  private:
    GUID action_;
    // A reference, since the closing call must get the same structure that holds the state handle;
    // that structure has to outlive this object.
    WINTRUST_DATA& data_;
};

std::wstring subjectOf(PCCERT_CONTEXT certificate) {
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, subject, flags, nullptr, 0);
    // The size counts the terminating NUL, so 1 means an empty name; the resize below drops that
    // NUL from the text.
    if (size <= 1) {
        return {};
    }
    std::wstring text(size, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, subject, flags, text.data(), size);
    text.resize(size - 1);
    return text;
}

}  // namespace

Status checkPublisher(HANDLE file, std::wstring_view path, std::string_view publisher) {
    const std::wstring name(path);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = name.c_str();
    fileInfo.hFile = file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Built before the verdict is looked at, so that the state is closed on the failing returns as
    // well.
    TrustState state(action, data);
    // CERT_E_REVOCATION_FAILURE: nothing cached says whether a certificate was revoked.
    if (verdict != ERROR_SUCCESS && verdict != static_cast<LONG>(CERT_E_REVOCATION_FAILURE)) {
        // Printed unsigned, so a code such as 0x800B0100 reads 2148204800 instead of a negative
        // number.
        return std::unexpected(notVerified("the installer's signature is not valid (" +
                                           std::to_string(static_cast<unsigned long>(verdict)) +
                                           ")"));
    }
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
        return std::unexpected(notVerified("the installer's signer cannot be read"));
    }
    // Element 0 of the chain is the signer's own certificate. It belongs to the trust state, so
    // its subject is copied out while that state is still open.
    const std::string subject = toUtf8(subjectOf(signer->pasCertChain[0].pCert));
    if (subject != publisher) {
        return std::unexpected(notVerified("the installer is signed by " + subject));
    }
    return {};
}

}  // namespace lumivox::winsys
