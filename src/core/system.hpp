#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace lumivox {

// What the system reports of one installed app; empty text where the entry lacks the value.
struct Installed {
    std::string Version;    // "DisplayVersion"
    std::string Location;   // "InstallLocation"
    std::string Uninstall;  // the uninstaller's path, from "UninstallString"
};

// A file that the launcher has just created for writing. Where the system can refuse it
// (Windows), nobody else may write to it, rename it or delete it while it is open.
class NewFile {
  public:
    virtual ~NewFile() = default;
    // Writes all of `bytes`; false when the system took less (for example a full disk).
    virtual bool write(std::span<const char> bytes) = 0;
    // Closes the file; false when what was written could not be stored.
    virtual bool close() = 0;
};

// An existing file opened for reading and held until this object goes. Where the system can
// refuse it (Windows), nobody may write to the file, rename it or delete it meanwhile, so a
// program started from it runs the bytes that were read through it.
class HeldFile {
  public:
    virtual ~HeldFile() = default;
    // Reads the next bytes into `into`: how many, 0 at the end of the file, or an error.
    virtual Result<std::size_t> read(std::span<char> into) = 0;
};

// Everything the launcher needs from the operating system. Paths are the system's own
// (Windows paths in UTF-8). Implementations keep no mutable state and are called from the
// window thread and job tasks at the same time.
class System {
  public:
    virtual ~System() = default;

    // Asks every process that runs from `directory` to end (never by force), then waits until
    // none runs or the context ends (the context's error).
    virtual Status Close(const Context& context, std::string_view directory,
                         std::string_view executable) = 0;
    // Creates `path` as a new, empty file for writing, with permissions 0666 before the
    // process's mask where the system has them. Fails when anything holds the name already,
    // a link or a dangling link included: nothing planted there is followed.
    virtual Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) = 0;
    // Opens the regular file at `path` for reading and holds it (see HeldFile). A link at the
    // name is refused, not followed.
    virtual Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) = 0;
    // The uninstall entry of the app with this installer id, and whether there is one.
    virtual std::pair<lumivox::Installed, bool> Installed(std::string_view appId) = 0;
    // Hands a link to the user's browser.
    virtual Status OpenURL(std::string_view link) = 0;
    // Runs a program hidden, each argument passed as one, in the program's own folder, and
    // waits for it; the process is ended when the context ends. The exit code, or an error
    // when it could not be started or waited for.
    virtual Result<std::int64_t> Run(const Context& context, std::string_view executable,
                                     const std::vector<std::string>& arguments) = 0;
    // Runs the program that `image` holds, from its path `executable`, as Run does. Where the
    // system can tell which file a process was started from (Windows), a process whose program
    // is any other file is ended before it runs, with an error of identity notVerified.
    // Elsewhere the hold's re-read of the bytes is all the check there is, and the path runs.
    // When `publisher` is not empty, the held file must also carry a valid Authenticode
    // signature whose signer's subject is exactly `publisher`, or nothing runs (notVerified);
    // a system that cannot check signatures runs nothing then.
    virtual Result<std::int64_t> RunHeld(const Context& context, const HeldFile& /*image*/,
                                         std::string_view publisher, std::string_view executable,
                                         const std::vector<std::string>& arguments) {
        if (!publisher.empty()) {
            return std::unexpected(unsignedHere());
        }
        return Run(context, executable, arguments);
    }
    // Whether any process runs from `directory` or a folder below it.
    virtual bool Running(std::string_view directory) = 0;
    // Running for each of `directories`, in their order. A system that can answer all of them
    // from one look at its processes does so, which costs one walk of the process list however
    // many apps are installed, and gives answers that hold for the same moment.
    virtual std::vector<bool> RunningEach(std::span<const std::string> directories) {
        std::vector<bool> running;
        running.reserve(directories.size());
        for (const std::string& directory : directories) {
            running.push_back(Running(directory));
        }
        return running;
    }
    // Starts a program with its window shown and lets go of it at once.
    virtual Status Spawn(std::string_view executable,
                         const std::vector<std::string>& arguments) = 0;
    // Spawn for the program that `image` holds, with the same checks as RunHeld.
    virtual Status SpawnHeld(const HeldFile& /*image*/, std::string_view publisher,
                             std::string_view executable,
                             const std::vector<std::string>& arguments) {
        if (!publisher.empty()) {
            return std::unexpected(unsignedHere());
        }
        return Spawn(executable, arguments);
    }
    // Starts an app in its folder; returns once it has started.
    virtual Status Start(std::string_view executable, std::string_view directory) = 0;

  private:
    static Error unsignedHere() {
        return Error("this system cannot check the publisher's signature",
                     ErrorIdentity::notVerified);
    }
};

// The companion's account bridge file: the user's message when it is missing, unreadable,
// empty or too large, and the largest file that is read.
inline constexpr std::string_view kBridgeFileMissing =
    "連携対応版のCorvantis Desktopを起動してください";
inline constexpr std::size_t kLargestBridgeFile = 16 * 1024;

// Reads the companion's account bridge file and decrypts it for the current user. Errors carry
// the user's message: "連携対応版のCorvantis Desktopを起動してください" when the file is missing,
// unreadable, empty or over 16,384 bytes, "ログイン連携を確認できません" when it cannot be
// decrypted, or the platform's own error when the local application-data folder is unknown.
// The text holds a credential: the caller wipes it (core/secret_text.hpp) once it is read.
class CorvantisBridgeFile {
  public:
    virtual ~CorvantisBridgeFile() = default;
    virtual Result<std::string> readPlaintext() const = 0;
};

}  // namespace lumivox
