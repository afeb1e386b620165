/*
 * Gives a test its own directory for the lifetime of one object: the constructor creates it or
 * throws, and the destructor deletes the tree.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumivox::test_support {

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory() {
#ifdef _WIN32
        // No mkdtemp on Windows: a random name, taken only if nobody has it yet.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             (L"lumivox-test-" + std::to_wstring(random()));
            std::error_code error;
            // Returns false when the name already exists, so a collision leads to another random
            // name instead of sharing a directory.
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
            }
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot create a scratch directory");
        }
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumivox-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards pattern holds the real path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch directory");
        }
        path_ = pattern;
#endif
    }
    ~ScratchDirectory() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time, perhaps while the other object still
    // uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace lumivox::test_support
