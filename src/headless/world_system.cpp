#include "headless/world_system.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "core/ascii_text.hpp"
#include "core/base64.hpp"
#include "headless/world_files.hpp"
#include "platform/linux/posix_files.hpp"

namespace lumivox::headless {

namespace {

constexpr std::string_view kRegistry = "registry.json";
constexpr std::string_view kRunning = "running.json";
constexpr std::string_view kPrograms = "programs.json";
constexpr std::string_view kBehaviour = "behaviour.json";
constexpr std::string_view kCalls = "calls.jsonl";
constexpr std::string_view kBridge = "bridge.json";

constexpr std::string_view kCannotStartApp = "アプリを起動できませんでした";
constexpr std::string_view kNoSystem =
    "this host has no system to act on; start it with --world DIR";

// A folder or program path in the form the running list is compared in: "." and ".." resolved,
// no trailing separator, letter case folded as Windows does.
std::string comparable(std::string_view path) {
    std::string normal = utf8FromPath(pathFromUtf8(path).lexically_normal());
    while (normal.size() > 1 && normal.ends_with('/')) {
        normal.pop_back();
    }
    return lowerAscii(normal);
}

bool liesIn(std::string_view path, std::string_view directory) {
    if (directory.empty() || path.empty()) {
        return false;
    }
    std::string folder = comparable(directory);
    std::string candidate = comparable(path);
    if (folder == "/") {
        return true;
    }
    return candidate == folder || candidate.starts_with(folder + "/");
}

std::string textMember(const json::Value& object, std::string_view key) {
    const json::Value* value = json::member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t numberMember(const json::Value& object, std::string_view key, std::int64_t absent) {
    const json::Value* value = json::member(object, key);
    return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : absent;
}

std::string fileNameOf(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool exists(std::string_view path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(pathFromUtf8(path), error);
}

json::Value readWorldFile(const std::filesystem::path& file, json::Value absent) {
    auto document = readJsonFile(file, absent);
    if (!document) {
        std::cerr << "lumivox-headless: world file ignored: " << document.error().text() << "\n";
        return absent;
    }
    return std::move(*document);
}

void writeWorldFile(const std::filesystem::path& file, const json::Value& document) {
    if (auto written = replaceFile(file, document.dump(2) + "\n"); !written) {
        std::cerr << "lumivox-headless: " << written.error().text() << "\n";
    }
}

// Writes or (for null) removes uninstall entries; an app id matches without regard to case, as
// registry key names do.
void applyRegistry(const std::filesystem::path& file, std::mutex& changes,
                   const json::Value& entries) {
    if (!entries.is_object()) {
        return;
    }
    std::lock_guard lock(changes);
    json::Value registry = readWorldFile(file, json::Value::object());
    if (!registry.is_object()) {
        registry = json::Value::object();
    }
    for (const auto& [appId, entry] : entries.items()) {
        for (auto it = registry.begin(); it != registry.end();) {
            it = lowerAscii(it.key()) == lowerAscii(appId) ? registry.erase(it) : std::next(it);
        }
        if (!entry.is_null()) {
            registry[appId] = entry;
        }
    }
    writeWorldFile(file, registry);
}

Status contextEnded(const Context& context) {
    return std::unexpected(context.err().value_or(cancelledError()));
}

}  // namespace

std::string unquote(std::string_view command) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = command.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view text = command.substr(first, command.find_last_not_of(space) - first + 1);
    if (text.starts_with('"')) {
        if (auto closing = text.find('"', 1); closing != std::string_view::npos) {
            return std::string(text.substr(1, closing - 1));
        }
    }
    std::string lowered = lowerAscii(text);
    if (auto extension = lowered.find(".exe"); extension != std::string::npos) {
        return std::string(text.substr(0, extension + 4));
    }
    return std::string(text);
}

WorldSystem::WorldSystem(std::filesystem::path directory) : directory_(std::move(directory)) {}

json::Value WorldSystem::read(std::string_view name, json::Value absent) const {
    return readWorldFile(file(name), std::move(absent));
}

void WorldSystem::write(std::string_view name, const json::Value& document) const {
    writeWorldFile(file(name), document);
}

void WorldSystem::record(const json::Ordered& call) const {
    if (auto appended = appendLine(file(kCalls), call.dump()); !appended) {
        std::cerr << "lumivox-headless: " << appended.error().text() << "\n";
    }
}

json::Value WorldSystem::scriptFor(std::string_view executable) const {
    json::Value programs = read(kPrograms, json::Value::object());
    for (const std::string& key : {std::string(executable), fileNameOf(executable)}) {
        if (const json::Value* script = json::member(programs, key);
            script != nullptr && script->is_object()) {
            return *script;
        }
    }
    return nullptr;
}

void WorldSystem::applyFiles(const json::Value& files) const {
    if (!files.is_object()) {
        return;
    }
    for (const auto& [name, content] : files.items()) {
        std::filesystem::path target = directory_ / pathFromUtf8(name);
        std::error_code error;
        if (content.is_null()) {
            std::filesystem::remove(target, error);
            continue;
        }
        std::string bytes;
        if (content.is_string()) {
            bytes = content.get<std::string>();
        } else if (auto decoded = base64Decode(textMember(content, "base64"))) {
            bytes.assign(decoded->begin(), decoded->end());
        }
        if (auto written = replaceFile(target, bytes); !written) {
            std::cerr << "lumivox-headless: " << written.error().text() << "\n";
        }
    }
}

void WorldSystem::removeRunningBelow(std::string_view directory) {
    std::lock_guard lock(*changes_);
    json::Value running = read(kRunning, json::Value::array());
    json::Value remaining = json::Value::array();
    for (const json::Value& entry : running) {
        if (!entry.is_string() || !liesIn(entry.get<std::string>(), directory)) {
            remaining.push_back(entry);
        }
    }
    write(kRunning, remaining);
}

Status WorldSystem::Close(const Context& context, std::string_view directory,
                          std::string_view executable) {
    record({{"op", "close"}, {"directory", directory}, {"executable", executable}});
    std::filesystem::path folder = pathFromUtf8(directory).lexically_normal();
    if (directory.empty() || folder == folder.parent_path()) {
        return failure("invalid application directory");
    }
    json::Value behaviour = read(kBehaviour, json::Value::object());
    if (const json::Value* refused = json::member(behaviour, "refuseClose");
        refused != nullptr && refused->is_array()) {
        for (const json::Value& entry : *refused) {
            if (entry.is_string() &&
                comparable(entry.get<std::string>()) == comparable(directory)) {
                // The app ignores the request: only the caller's deadline ends the wait.
                context.wait();
                return contextEnded(context);
            }
        }
    }
    auto delay = std::chrono::milliseconds(numberMember(behaviour, "closeDelayMs", 0));
    if (delay.count() > 0 && context.waitFor(delay)) {
        return contextEnded(context);
    }
    removeRunningBelow(directory);
    return {};
}

Result<std::unique_ptr<NewFile>> WorldSystem::CreateNew(std::string_view path) {
    return createNewPosixFile(path);
}

Result<std::unique_ptr<HeldFile>> WorldSystem::Hold(std::string_view path) {
    return holdPosixFile(path);
}

std::pair<lumivox::Installed, bool> WorldSystem::Installed(std::string_view appId) {
    json::Value registry = read(kRegistry, json::Value::object());
    const json::Value* entry = json::member(registry, appId);
    if (entry == nullptr || entry->is_null()) {
        return {{}, false};
    }
    return {lumivox::Installed{
                .Version = textMember(*entry, "DisplayVersion"),
                .Location = textMember(*entry, "InstallLocation"),
                .Uninstall = unquote(textMember(*entry, "UninstallString")),
            },
            true};
}

Status WorldSystem::OpenURL(std::string_view link) {
    record({{"op", "openUrl"}, {"link", link}});
    json::Value behaviour = read(kBehaviour, json::Value::object());
    if (std::string refusal = textMember(behaviour, "openUrlError"); !refusal.empty()) {
        return failure(refusal);
    }
    return {};
}

Result<std::int64_t> WorldSystem::Run(const Context& context, std::string_view executable,
                                      const std::vector<std::string>& arguments) {
    record({{"op", "run"}, {"executable", executable}, {"arguments", arguments}});
    json::Value script = scriptFor(executable);
    if (script.is_null()) {
        if (!exists(executable)) {
            return failure("cannot start " + std::string(executable) + ": no such program");
        }
        return 0;
    }
    if (std::string refusal = textMember(script, "startError"); !refusal.empty()) {
        return failure(refusal);
    }
    auto delay = std::chrono::milliseconds(numberMember(script, "delayMs", 0));
    if (delay.count() > 0 && context.waitFor(delay)) {
        // Ending the context ends the program before it has done anything.
        return std::unexpected(context.err().value_or(cancelledError()));
    }
    if (const json::Value* files = json::member(script, "files")) {
        applyFiles(*files);
    }
    if (const json::Value* entries = json::member(script, "registry")) {
        auto later = std::chrono::milliseconds(numberMember(script, "registryDelayMs", 0));
        if (later.count() > 0) {
            // Like an uninstaller whose helper removes the entry after the main process ended.
            std::thread([registry = file(kRegistry), changes = changes_, entries = *entries,
                         later] {
                std::this_thread::sleep_for(later);
                applyRegistry(registry, *changes, entries);
            }).detach();
        } else {
            applyRegistry(file(kRegistry), *changes_, *entries);
        }
    }
    return numberMember(script, "exitCode", 0);
}

bool WorldSystem::Running(std::string_view directory) {
    json::Value running = read(kRunning, json::Value::array());
    if (!running.is_array()) {
        return false;
    }
    for (const json::Value& entry : running) {
        if (entry.is_string() && liesIn(entry.get<std::string>(), directory)) {
            return true;
        }
    }
    return false;
}

Status WorldSystem::Spawn(std::string_view executable, const std::vector<std::string>& arguments) {
    record({{"op", "spawn"}, {"executable", executable}, {"arguments", arguments}});
    json::Value script = scriptFor(executable);
    if (std::string refusal = textMember(script, "startError"); !refusal.empty()) {
        return failure(refusal);
    }
    if (!exists(executable)) {
        return failure("cannot start " + std::string(executable) + ": no such program");
    }
    return {};
}

Status WorldSystem::Start(std::string_view executable, std::string_view directory) {
    record({{"op", "start"}, {"executable", executable}, {"directory", directory}});
    json::Value script = scriptFor(executable);
    if (!textMember(script, "startError").empty() || !exists(executable)) {
        return failure(std::string(kCannotStartApp));
    }
    std::lock_guard lock(*changes_);
    json::Value running = read(kRunning, json::Value::array());
    if (!running.is_array()) {
        running = json::Value::array();
    }
    running.push_back(executable);
    write(kRunning, running);
    return {};
}

WorldBridgeFile::WorldBridgeFile(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

Result<std::string> WorldBridgeFile::readPlaintext() const {
    auto content = readWholeFile(directory_ / kBridge);
    if (!content || !*content || (*content)->empty() || (*content)->size() > kLargestBridgeFile) {
        return failure(std::string(kBridgeFileMissing));
    }
    return std::move(**content);
}

Status AbsentSystem::Close(const Context&, std::string_view, std::string_view) {
    return failure(std::string(kNoSystem));
}

Result<std::unique_ptr<NewFile>> AbsentSystem::CreateNew(std::string_view path) {
    return createNewPosixFile(path);
}

Result<std::unique_ptr<HeldFile>> AbsentSystem::Hold(std::string_view path) {
    return holdPosixFile(path);
}

std::pair<lumivox::Installed, bool> AbsentSystem::Installed(std::string_view) {
    return {{}, false};
}

Status AbsentSystem::OpenURL(std::string_view) {
    return failure(std::string(kNoSystem));
}

Result<std::int64_t> AbsentSystem::Run(const Context&, std::string_view,
                                       const std::vector<std::string>&) {
    return failure(std::string(kNoSystem));
}

bool AbsentSystem::Running(std::string_view) {
    return false;
}

Status AbsentSystem::Spawn(std::string_view, const std::vector<std::string>&) {
    return failure(std::string(kNoSystem));
}

Status AbsentSystem::Start(std::string_view, std::string_view) {
    return failure(std::string(kCannotStartApp));
}

Result<std::string> AbsentBridgeFile::readPlaintext() const {
    return failure(std::string(kBridgeFileMissing));
}

}  // namespace lumivox::headless
