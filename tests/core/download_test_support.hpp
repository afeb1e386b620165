#pragma once

// What the installer download tests share: installer bytes, files, the user's messages and the
// catalog entry that names an installer.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace lumivox::download_test {

inline constexpr std::string_view kUnreachable = "更新ファイルの配信先に接続できません";
inline constexpr std::string_view kMismatch =
    "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました";
inline constexpr std::string_view kTooLarge = "インストーラーが大きすぎます";

// Deterministic bytes that do not repeat in any short period.
inline std::string installerBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2'654'435'761u + 1;
    for (char& byte : bytes) {
        state = state * 1'664'525u + 1'013'904'223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A suite app of the catalog at version 1.4.0 whose installer lies at `installerUrl`.
inline json::Value catalogApp(const std::string& id, const std::string& installerUrl,
                              const std::string& digest) {
    return {{"id", id},
            {"name", "Lumivox " + id},
            {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
            {"executable", "Lumivox" + id + ".exe"},
            {"latest", "1.4.0"},
            {"installer_url", installerUrl},
            {"installer_sha256", digest}};
}

}  // namespace lumivox::download_test
