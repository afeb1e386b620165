// Must not compile in the Windows build: a path from a narrow std::string.
#include <filesystem>
#include <string>

std::filesystem::path fromNarrow(const std::string& text) {
    return std::filesystem::path(text);
}
