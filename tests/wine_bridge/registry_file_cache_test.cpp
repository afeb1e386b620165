/*
 * Checks that a cached registry lookup keeps following the file on disk as it is replaced,
 * rewritten in place, removed or left alone. Each test puts registry text into a scratch file and
 * asks the fixture's one cache through versionIn, which folds failure, absence and value into one
 * comparable string. The cache lives through the whole test, so a later answer can go stale if a
 * change goes unnoticed.
 */
#include "platform/linux/wine/registry_file_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "Software\\Lumivox\\Ovidra";

// The file text carries doubled backslashes, written as four in C++, while kKey has single ones:
// the lookup has to match the unescaped name.
std::string registryWith(std::string_view version) {
    return "WINE REGISTRY Version 2\n\n[Software\\\\Lumivox\\\\Ovidra] 1797334601\n"
           "\"DisplayVersion\"=\"" +
           std::string(version) + "\"\n";
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Two levels are tested in turn: a false outer result means the file could not be read, an empty
// inner one that it was read but lacks the key.
std::string versionIn(RegistryFileCache& cache, const fs::path& file) {
    auto read = cache.key(file, kKey);
    if (!read) {
        return "(unreadable)";
    }
    return *read ? registryString(**read, "DisplayVersion") : "(no key)";
}

class RegistryFileCacheTest : public testing::Test {
  protected:
    test_support::ScratchDirectory scratch;
    const fs::path file = scratch.path() / "user.reg";
    RegistryFileCache cache;
};

// Wine writes the file whole under another name and renames it over the old one.
TEST_F(RegistryFileCacheTest, SeesAFileThatWineReplacedByRenaming) {
    write(file, registryWith("1.0.0"));
    EXPECT_EQ(versionIn(cache, file), "1.0.0");
    EXPECT_EQ(versionIn(cache, file), "1.0.0");

    write(scratch.path() / "reg1234.tmp", registryWith("1.1.0"));
    fs::rename(scratch.path() / "reg1234.tmp", file);
    EXPECT_EQ(versionIn(cache, file), "1.1.0");
}

// The same size in the same file: only the modification time tells the versions apart.
TEST_F(RegistryFileCacheTest, SeesAFileRewrittenInPlaceToTheSameSize) {
    write(file, registryWith("1.0.0"));
    EXPECT_EQ(versionIn(cache, file), "1.0.0");
    const auto written = fs::last_write_time(file);

    write(file, registryWith("1.0.1"));
    // Set by hand, because two quick writes could otherwise carry the same timestamp.
    fs::last_write_time(file, written + 2s);
    EXPECT_EQ(versionIn(cache, file), "1.0.1");
}

TEST_F(RegistryFileCacheTest, TellsAMissingFileFromAMissingKey) {
    EXPECT_EQ(versionIn(cache, file), "(unreadable)");
    write(file, "WINE REGISTRY Version 2\n\n[Software\\\\Other] 1797334601\n");
    EXPECT_EQ(versionIn(cache, file), "(no key)");
    write(scratch.path() / "reg1234.tmp", registryWith("2.0.0"));
    fs::rename(scratch.path() / "reg1234.tmp", file);
    EXPECT_EQ(versionIn(cache, file), "2.0.0") << "a key missing from the old version";
    fs::remove(file);
    EXPECT_EQ(versionIn(cache, file), "(unreadable)") << "answered from a file that is gone";
}

}  // namespace
}  // namespace lumivox
