#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/system.hpp"

namespace lumivox::headless {

// A System whose world is a folder of JSON files that a test writes and reads (docs/testing.md
// describes them): the uninstall entries, the running programs, what programs do when run,
// and a log of every action taken. The files are read afresh at every operation and replaced
// whole when changed, so a test may change the world while the host runs. Downloaded files are
// real files of the host.
class WorldSystem final : public System {
  public:
    explicit WorldSystem(std::filesystem::path directory);

    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override;
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override;
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override;
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override;
    Status OpenURL(std::string_view link) override;
    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override;
    bool Running(std::string_view directory) override;
    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override;
    Status Start(std::string_view executable, std::string_view directory) override;

  private:
    std::filesystem::path file(std::string_view name) const { return directory_ / name; }
    // The world's JSON file, or `absent`; a broken file is reported on standard error and read
    // as absent, since the world's author must see it but the host must go on.
    json::Value read(std::string_view name, json::Value absent) const;
    void write(std::string_view name, const json::Value& document) const;
    void record(const json::Ordered& call) const;
    // The script of a program: by its full path first, then by its file name.
    json::Value scriptFor(std::string_view executable) const;
    void applyFiles(const json::Value& files) const;
    void removeRunningBelow(std::string_view directory);

    const std::filesystem::path directory_;
    // Serialises this process's changes of one file against each other; other writers (the
    // test) replace files whole. Shared with changes that land after a program has ended.
    std::shared_ptr<std::mutex> changes_ = std::make_shared<std::mutex>();
};

// The account bridge's file as the world holds it: "bridge.json" is the decrypted record.
class WorldBridgeFile final : public CorvantisBridgeFile {
  public:
    explicit WorldBridgeFile(std::filesystem::path directory);
    Result<std::string> readPlaintext() const override;

  private:
    const std::filesystem::path directory_;
};

// A System for a host started without a world: nothing is installed, nothing runs, and every
// action fails. Downloaded files are real files of the host.
class AbsentSystem final : public System {
  public:
    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override;
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override;
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override;
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override;
    Status OpenURL(std::string_view link) override;
    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override;
    bool Running(std::string_view directory) override;
    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override;
    Status Start(std::string_view executable, std::string_view directory) override;
};

// There is no bridge file.
class AbsentBridgeFile final : public CorvantisBridgeFile {
  public:
    Result<std::string> readPlaintext() const override;
};

// The uninstaller's path in a registered uninstall command, as the Windows adapter reads it:
// the text between the first pair of double quotes, else everything up to the first ".exe".
std::string unquote(std::string_view command);

}  // namespace lumivox::headless
