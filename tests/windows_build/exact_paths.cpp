// Compiles in the Windows build: paths from wide text, char8_t literals and UTF-8 decoded by hand.
#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path fromWide(const std::wstring& text) {
    return std::filesystem::path(text) / L"downloads";
}

std::filesystem::path fromUtf8Literal(const std::filesystem::path& folder) {
    std::filesystem::path part = folder / u8"ovidra-1.4.0-setup.exe";
    part += u8".part";
    return part;
}

std::string narrowBack(const std::filesystem::path& path) {
    return path.filename().string();
}
