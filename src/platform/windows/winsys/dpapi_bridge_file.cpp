#include "platform/windows/winsys/dpapi_bridge_file.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <optional>
#include <vector>

#include "catalog/corvantis_identity.hpp"
#include "platform/windows/winsys/environment.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/utf16.hpp"

namespace lumivox::winsys {

namespace {

constexpr std::string_view kUndecryptable = "ログイン連携を確認できません";
constexpr std::string_view kNoLocalAppData =
    "ローカルアプリケーションデータフォルダ（%LocalAppData%）が見つかりません";

std::optional<std::wstring> localAppData() {
    std::optional<std::wstring> value = environmentVariable(L"LOCALAPPDATA");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

// The whole file when it holds 1 to kLargestBridgeFile bytes; nothing otherwise. Reads one
// byte past the limit rather than trusting the size, which the companion may be changing.
std::optional<std::vector<BYTE>> readBridgeBytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(kLargestBridgeFile + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled),
                      &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled == 0 || filled > kLargestBridgeFile) {
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

Result<std::string> DpapiBridgeFile::readPlaintext() const {
    auto folder = localAppData();
    if (!folder) {
        return failure(std::string(kNoLocalAppData));
    }
    std::wstring path = *folder;
    path.append(L"\\")
        .append(corvantis::kDataFolderWide)
        .append(L"\\")
        .append(corvantis::kBridgeFileWide);
    auto sealed = readBridgeBytes(path);
    if (!sealed) {
        return failure(std::string(kBridgeFileMissing));
    }

    DATA_BLOB input{static_cast<DWORD>(sealed->size()), sealed->data()};
    DATA_BLOB output{};
    const BOOL decrypted = CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                              CRYPTPROTECT_UI_FORBIDDEN, &output);
    LocalMemory release(output.pbData);
    if (!decrypted) {
        return failure(std::string(kUndecryptable));
    }
    // The token is a credential: the decrypted bytes are zeroed before they are freed, and the
    // one copy made of them moves to the caller, who wipes it once it is read.
    std::string plaintext;
    try {
        plaintext.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    } catch (...) {
        SecureZeroMemory(output.pbData, output.cbData);
        throw;
    }
    SecureZeroMemory(output.pbData, output.cbData);
    return plaintext;
}

}  // namespace lumivox::winsys
