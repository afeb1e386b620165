/*
 * Turns System operations into JSON requests to a shared WineBridge and checks the shape of a
 * reply before using its fields. Host paths are translated first in a round trip of their own,
 * unless the request sets hostPaths and leaves that to the bridge. Look-ups first ask answerer()
 * who may reply, so with a rest they can end without a request; what the bridge then answers is
 * handed back to the rest through remember() and looked(). Operations that act on programs or
 * links skip that question and go to the bridge.
 */
#include "platform/linux/wine/wine_bridge_system.hpp"

#include <algorithm>
#include <utility>

#include "core/ascii_text.hpp"
#include "core/base64.hpp"
#include "platform/linux/posix_files.hpp"

namespace lumivox {

namespace {

constexpr std::string_view kUnreadable = "winsys-bridge gave an answer that cannot be read";
// The adapter's own message for an app that did not start; it reaches the user as it stands.
constexpr std::string_view kNotStarted = "アプリを起動できませんでした";
// The installer switch that carries a folder: the companion's update keeps its install folder.
constexpr std::string_view kDirectorySwitch = "/DIR=";

// A missing key and a value of another type both read as empty text. windowsPath() turns that into
// an error, while Installed() keeps it as an empty field.
std::string textOf(const json::Value& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flagOf(const json::Value& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_boolean() && found->get<bool>();
}

// The leading slash alone decides: "/home/a" is a host path, "C:\a" and empty text are not.
bool isHostPath(std::string_view path) {
    return path.starts_with('/');
}

// For requests whose success is all that counts: the reply's value is dropped, its error kept.
Status done(const Result<json::Value>& reply) {
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

}  // namespace

WineBridgeSystem::WineBridgeSystem(std::shared_ptr<WineBridge> bridge,
                                   std::shared_ptr<WineSessionRest> rest)
    : bridge_(std::move(bridge)), rest_(std::move(rest)) {}

// Without a rest the answer is always the bridge, so code that got any other answer may use rest_
// without a null check.
WineSessionRest::Answerer WineBridgeSystem::answerer() const {
    return rest_ ? rest_->answerer() : WineSessionRest::Answerer::bridge;
}

// The translation is a request without a context, so inside Close() and Run() it is bounded by the
// bridge's quick limit and not by the caller's context.
Result<std::string> WineBridgeSystem::windowsPath(std::string_view path) const {
    if (!isHostPath(path)) {
        return std::string(path);
    }
    auto reply = bridge_->request({{"op", "windowsPath"}, {"path", std::string(path)}});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    std::string translated = textOf(*reply, "path");
    if (translated.empty()) {
        return failure(std::string(kUnreadable));
    }
    return translated;
}

Result<std::vector<std::string>> WineBridgeSystem::runArguments(
    const std::vector<std::string>& arguments) const {
    std::vector<std::string> translated;
    translated.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        // substr() stops at the end of a shorter argument, so "/S" gives the name "/S" and an
        // empty folder, and crosses unchanged. "/dir=/opt/app" splits into "/dir=" and "/opt/app";
        // only the folder is replaced, and the switch keeps the caller's spelling.
        const std::string_view name = std::string_view(argument).substr(0, kDirectorySwitch.size());
        const std::string_view folder = std::string_view(argument).substr(name.size());
        if (!equalIgnoringAsciiCase(name, kDirectorySwitch) || !isHostPath(folder)) {
            translated.push_back(argument);
            continue;
        }
        auto windows = windowsPath(folder);
        if (!windows) {
            return std::unexpected(windows.error());
        }
        translated.push_back(std::string(name) + *windows);
    }
    return translated;
}

Status WineBridgeSystem::Close(const Context& context, std::string_view directory,
                               std::string_view executable) {
    auto folder = windowsPath(directory);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // Only the directory is translated; the executable crosses as given.
    return done(bridge_->request(
        context,
        {{"op", "close"}, {"directory", *folder}, {"executable", std::string(executable)}}));
}

Result<std::unique_ptr<NewFile>> WineBridgeSystem::CreateNew(std::string_view path) {
    return createNewPosixFile(path);
}

Result<std::unique_ptr<HeldFile>> WineBridgeSystem::Hold(std::string_view path) {
    return holdPosixFile(path);
}

std::pair<Installed, bool> WineBridgeSystem::Installed(std::string_view appId) {
    // Leaving the switch means that the chosen source had no answer for this appId. The question
    // then goes to the bridge, which is started if none runs.
    switch (answerer()) {
        case WineSessionRest::Answerer::files:
            if (auto found = rest_->files().installed(appId)) {
                return std::move(*found);
            }
            break;
        case WineSessionRest::Answerer::lastAnswers:
            if (auto last = rest_->lastAnswer(appId)) {
                return std::move(*last);
            }
            break;
        case WineSessionRest::Answerer::bridge:
            break;
    }
    // The bridge translates the paths itself: one round trip for the whole record.
    auto reply =
        bridge_->request({{"op", "installed"}, {"appId", std::string(appId)}, {"hostPaths", true}});
    if (!reply) {
        // Returned before remember(), so a failed request never replaces an answer the bridge
        // really gave.
        return {{}, false};
    }
    // Inside this class the plain name Installed means the method, so the type needs its
    // namespace.
    std::pair<lumivox::Installed, bool> answer;
    if (flagOf(*reply, "found")) {
        answer.first.Version = textOf(*reply, "version");
        answer.first.Location = textOf(*reply, "location");
        answer.first.Uninstall = textOf(*reply, "uninstall");
        answer.second = true;
    }
    // A "not found" reply is handed over too, as an empty record with false.
    if (rest_) {
        rest_->remember(appId, answer);
    }
    return answer;
}

Status WineBridgeSystem::OpenURL(std::string_view link) {
    return done(bridge_->request({{"op", "openUrl"}, {"link", std::string(link)}}));
}

Result<std::int64_t> WineBridgeSystem::Run(const Context& context, std::string_view executable,
                                           const std::vector<std::string>& arguments) {
    auto program = windowsPath(executable);
    if (!program) {
        return std::unexpected(program.error());
    }
    auto switches = runArguments(arguments);
    if (!switches) {
        return std::unexpected(switches.error());
    }
    auto reply = bridge_->request(
        context, {{"op", "run"}, {"executable", *program}, {"arguments", *switches}});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // A reply without an integer exit code is an error, not a default of 0 that would pass for the
    // program's own result. Windows exit codes are unsigned 32-bit numbers, and 64 bits hold them
    // all.
    const auto code = reply->find("exitCode");
    if (code == reply->end() || !code->is_number_integer()) {
        return failure(std::string(kUnreadable));
    }
    return code->get<std::int64_t>();
}

bool WineBridgeSystem::Running(std::string_view directory) {
    const std::string directories[] = {std::string(directory)};
    // front() is valid because runningEach() returns one element per directory on every path,
    // failures included.
    return runningEach(directories, false).front();
}

std::vector<bool> WineBridgeSystem::RunningEach(std::span<const std::string> directories) {
    return runningEach(directories, true);
}

// mayRest changes nothing in the answers; it only decides whether the rest is told of them.
std::vector<bool> WineBridgeSystem::runningEach(std::span<const std::string> directories,
                                                bool mayRest) {
    std::vector<bool> none(directories.size(), false);
    if (directories.empty() || answerer() != WineSessionRest::Answerer::bridge) {
        return none;
    }
    // One round trip: the bridge translates the host paths and takes one process snapshot.
    auto reply = bridge_->request(
        {{"op", "runningEach"},
         {"directories", std::vector<std::string>(directories.begin(), directories.end())},
         {"hostPaths", true}});
    if (!reply) {
        return none;
    }
    const auto running = reply->find("running");
    // Answers are matched to directories by position, so a reply with two flags for three
    // directories is discarded whole and gives three times false.
    if (running == reply->end() || !running->is_array() || running->size() != directories.size()) {
        return none;
    }
    std::vector<bool> answers;
    answers.reserve(directories.size());
    for (const json::Value& each : *running) {
        answers.push_back(each.is_boolean() && each.get<bool>());
    }
    // Reached only with a usable reply, so a failed look is not reported as one that found nothing
    // running. One true among the answers is enough to report true.
    if (rest_ && mayRest) {
        rest_->looked(std::find(answers.begin(), answers.end(), true) != answers.end());
    }
    return answers;
}

// Unlike in Run(), the arguments are not translated, a "/DIR=" folder included, and no exit code
// is read from the reply.
Status WineBridgeSystem::Spawn(std::string_view executable,
                               const std::vector<std::string>& arguments) {
    auto program = windowsPath(executable);
    if (!program) {
        return std::unexpected(program.error());
    }
    return done(
        bridge_->request({{"op", "spawn"}, {"executable", *program}, {"arguments", arguments}}));
}

Status WineBridgeSystem::Start(std::string_view executable, std::string_view directory) {
    auto program = windowsPath(executable);
    auto folder = windowsPath(directory);
    // The order matters: the request dereferences both translations, and is not sent when either
    // failed.
    if (!program || !folder ||
        !bridge_->request({{"op", "start"}, {"executable", *program}, {"directory", *folder}})) {
        return failure(std::string(kNotStarted));
    }
    return {};
}

WineBridgeFile::WineBridgeFile(std::shared_ptr<WineBridge> bridge,
                               std::shared_ptr<WineSessionRest> rest)
    : bridge_(std::move(bridge)), rest_(std::move(rest)) {}

Result<std::string> WineBridgeFile::readPlaintext() const {
    // The file itself is the host's: whether it is there needs no Wine, only decrypting it does.
    if (rest_ && rest_->answerer() != WineSessionRest::Answerer::bridge &&
        rest_->files().bridgeFileMissing()) {
        return failure(std::string(kBridgeFileMissing));
    }
    auto reply = bridge_->request({{"op", "readBridgeFile"}});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // JSON strings hold Unicode text, so arbitrary bytes need the base64 form to cross intact.
    const auto encoded = reply->find("plaintextBase64");
    if (encoded == reply->end() || !encoded->is_string()) {
        return failure(std::string(kUnreadable));
    }
    auto plaintext = base64Decode(encoded->get<std::string>());
    if (!plaintext) {
        return failure(std::string(kUnreadable));
    }
    // Built from the iterator range, so a zero byte in the plaintext does not cut it short.
    return std::string(plaintext->begin(), plaintext->end());
}

}  // namespace lumivox
