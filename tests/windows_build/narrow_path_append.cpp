// Must not compile in the Windows build: narrow text appended to a path.
#include <filesystem>

std::filesystem::path withNarrowName(const std::filesystem::path& folder, const char* name) {
    return folder / name;
}
