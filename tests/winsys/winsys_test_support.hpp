#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/winsys/handles.hpp"

// Helpers of the Windows adapter's tests: scratch folders, the fixture programs, processes the
// test owns, uninstall entries the test writes, and waiting for things to happen.
namespace lumivox::winsys_test {

std::string utf8(const std::filesystem::path& path);

// The folder of the running test program, where the fixture programs are built.
std::filesystem::path programFolder();
// A fixture program by its file name ("winsys_echo_app.exe").
std::filesystem::path fixture(std::string_view name);

// A fresh folder under the Windows temporary folder, removed with its content at the end.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // `relative` below the folder, as UTF-8 text.
    std::string text(const std::filesystem::path& relative = {}) const;
    // Copies a fixture program to `relative` (folders made as needed); its full path.
    std::filesystem::path copyFixture(std::string_view name,
                                      const std::filesystem::path& relative) const;

  private:
    std::filesystem::path path_;
};

// A process the test started; ended by force at the end if it still runs, so that no test
// leaves programs behind.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);
    ~ChildProcess();
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;

    bool running() const;
    void terminate() const;
    // The exit code once the process has ended within `timeout`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;
    DWORD id() const { return id_; }

  private:
    winsys::UniqueHandle process_;
    DWORD id_ = 0;
};

// Sets an environment variable of the test program for as long as this object lives (nothing
// unsets it), then puts back what was there.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes; its last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::optional<std::string> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);
// The report an echo fixture wrote next to itself, once it is there.
std::optional<nlohmann::json> waitForReport(
    const std::filesystem::path& program,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", new every call: uninstall entries of one test
// never meet another test's, even in a shared Wine prefix.
std::string newGuid();

enum class RegistryView { native64, wow32 };

// An uninstall entry "<appId>_is1" written by the test and removed at the end. Each value is
// written as given: its type and its raw bytes.
class UninstallEntry {
  public:
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    // A string value stored the way applications usually store one: with its final NUL.
    static Value text(std::wstring name, std::wstring_view value, DWORD type = REG_SZ);

    UninstallEntry(HKEY root, std::string_view appId, const std::vector<Value>& values,
                   RegistryView view = RegistryView::native64);
    ~UninstallEntry();
    UninstallEntry(const UninstallEntry&) = delete;
    UninstallEntry& operator=(const UninstallEntry&) = delete;

  private:
    HKEY root_;
    std::wstring path_;
    REGSAM view_;
};

// Removes "<appId>_is1" from HKEY_CURRENT_USER if it is there (for entries a fixture wrote).
void removeUninstallEntry(std::string_view appId);

}  // namespace lumivox::winsys_test
