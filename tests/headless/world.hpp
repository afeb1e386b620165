#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox::headless_test {

// A scripted world for the host's --world option, and a home folder beside it.
class World {
  public:
    World() {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(home());
    }

    std::filesystem::path root() const { return scratch_.path() / "world"; }
    std::filesystem::path home() const { return scratch_.path() / "home"; }
    std::filesystem::path downloads() const { return home() / "downloads"; }
    std::string path(std::string_view relative) const {
        return (root() / relative).lexically_normal().string();
    }

    // Replaces a world file whole, as the host expects of every writer.
    void write(std::string_view name, const json::Value& document) const {
        writeFile(root() / name, document.dump(2));
    }

    json::Value read(std::string_view name) const {
        std::ifstream in(root() / name);
        if (!in) {
            return nullptr;
        }
        std::stringstream text;
        text << in.rdbuf();
        return json::Value::parse(text.str());
    }

    // Every action the host took, in order.
    std::vector<json::Value> calls() const {
        std::vector<json::Value> lines;
        std::ifstream in(root() / "calls.jsonl");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(json::Value::parse(line));
        }
        return lines;
    }
    std::vector<json::Value> callsOf(std::string_view op) const {
        std::vector<json::Value> matching;
        for (json::Value& call : calls()) {
            if (call["op"] == op) {
                matching.push_back(std::move(call));
            }
        }
        return matching;
    }

    // An uninstall entry as an Inno Setup installer writes it, for an app in apps/FOLDER.
    json::Value entry(std::string_view version, std::string_view folder) const {
        std::string location = path("apps/" + std::string(folder));
        return {{"DisplayVersion", version},
                {"InstallLocation", location},
                {"UninstallString", "\"" + location + "/unins000.exe\" /SILENT"}};
    }

    static void writeFile(const std::filesystem::path& file, std::string_view content) {
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::path temporary = file;
        temporary += ".writing";
        std::ofstream(temporary, std::ios::binary) << content;
        std::filesystem::rename(temporary, file);
    }

  private:
    test_support::ScratchDirectory scratch_;
};

inline std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

// The seven switches every suite installer gets.
inline const std::vector<std::string> kInstallerSwitches = {
    "/VERYSILENT",          "/SUPPRESSMSGBOXES",     "/NORESTART", "/SP-", "/NOCANCEL",
    "/NOCLOSEAPPLICATIONS", "/NORESTARTAPPLICATIONS"};

}  // namespace lumivox::headless_test
