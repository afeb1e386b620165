/*
 * Gives the release tool's tests a scratch folder and helpers to write input, run the tool and
 * judge the result. GoogleTest builds a new fixture object for each test, so each has its own
 * ScratchDirectory. Most helpers take a name inside that folder and resolve it through path(),
 * whereas readFile() expects the full path that path() returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "support/scratch_directory.hpp"
#include "tool_process.hpp"

namespace lumivox::test_support {

// Checks in the helpers are EXPECTs: a failure is recorded, but the calling test goes on with
// whatever the helper returned.
class ReleaseToolTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }

    std::string writeFile(const std::string& name, const std::string& content) const {
        std::string file = path(name);
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is returned. Folders within `name` must exist already.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator promises no order; sorting lets tests compare with a fixed list.
        // Subfolders are listed by name and not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes a key pair with the tool and returns the public key it printed, decoded.
    Bytes makeKey(const std::string& algorithm, const std::string& name) const {
        ToolRun run = runReleaseTool({"keygen", algorithm, path(name)});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // front() on an empty vector is undefined, hence the test for a run that printed nothing.
        auto key = base64Decode(linesOf(run.out).empty() ? "" : linesOf(run.out).front());
        EXPECT_TRUE(key.has_value()) << run.out;
        return key.value_or(Bytes{});
    }

    // A refused run prints nothing on standard output and exactly one line on standard error.
    static void expectRefused(const ToolRun& run, int exitCode) {
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        // Needed beside the count, which does not by itself show that the line was ended.
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    }

    // A catalog document with two suite apps and a launcher release whose installers live on
    // `installerHost`.
    static std::string sampleCatalog(const std::string& installerHost) {
        // Has the length of a SHA-256 digest in hex, 64 digits, but is not computed from any
        // installer.
        const std::string digest(64, 'a');
        return R"({"apps":[)"
               R"({"id":"ovidra","name":"Lumivox Ovidra","summary":"Notes",)"
               R"("app_id":"{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}",)"
               R"("executable":"QuorvaleOvidra.exe","latest":"1.4.0",)"
               R"("installer_url":"https://)" +
               installerHost + R"(/dl/ovidra-1.4.0.exe","installer_sha256":")" + digest +
               R"("},)"
               R"({"id":"pellin","name":"Lumivox Pellin",)"
               R"("app_id":"{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}",)"
               R"("executable":"QuorvalePellin.exe","latest":"2.0.0"}],)"
               R"("launcher":{"latest":"0.2.0","installer_url":"https://)" +
               installerHost + R"(/dl/launcher-0.2.0.exe","installer_sha256":")" + digest +
               R"("},"account":{"valid":true,"name":"someone"},"unknown":[1,2,3]})";
    }

  private:
    ScratchDirectory scratch_;
};

}  // namespace lumivox::test_support
