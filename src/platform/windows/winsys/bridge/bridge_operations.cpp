/*
 * Turns one parsed request into a call on the bridge's services, and the outcome into a JSON value
 * or an error. performOperation reads the field "op", finds its function in a fixed table and
 * hands it the request, the services and the context. A function that needs fields reads them
 * first through the small helpers and returns the first error, so a malformed request starts
 * nothing. Only close and run pass the context on, through withTimeout; the others take no notice
 * of cancellation. No state is kept between calls except the table, which is built once and then
 * only read.
 */
#include "platform/windows/winsys/bridge/bridge_operations.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "platform/windows/winsys/bridge/wine_paths.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_paths.hpp"

namespace lumivox::winsys {

namespace {

using Operation =
    std::function<Result<json::Ordered>(const json::Value&, BridgeServices&, const Context&)>;

// A missing field and one of another type give the same error. An empty text passes, so an
// operation that cannot take one has to rely on the service it calls to refuse it.
Result<std::string> textField(const json::Value& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_string()) {
        return failure(std::string("the request needs the text field \"") + key + "\"");
    }
    return found->get<std::string>();
}

// A list of texts; a missing field is an empty list.
Result<std::vector<std::string>> textsField(const json::Value& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end()) {
        return std::vector<std::string>();
    }
    const auto wrongType = [&] {
        return failure(std::string("the field \"") + key + "\" must be a list of texts");
    };
    // A null counts as the wrong type, not as a missing field: only leaving the field out gives
    // the empty list.
    if (!found->is_array()) {
        return wrongType();
    }
    std::vector<std::string> texts;
    // One wrong element refuses the whole list: ["a", 1] gives the error, not a list of one.
    for (const json::Value& element : *found) {
        if (!element.is_string()) {
            return wrongType();
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

// The request's own time limit, "timeoutMs", a whole number of milliseconds, if it has one.
Result<std::optional<std::chrono::milliseconds>> timeoutField(const json::Value& request) {
    // Far beyond any wait of the launcher, and far from overflowing a clock.
    constexpr std::int64_t kLongest = 0x7fffffff;
    auto found = request.find("timeoutMs");
    if (found == request.end()) {
        return std::nullopt;
    }
    // 0 and 2147483647 pass; -1, 2147483648 and 1.5 are refused. The type is tested first because
    // the comparisons read the value as an integer.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0 ||
        found->get<std::int64_t>() > kLongest) {
        return failure("the field \"timeoutMs\" must be a whole number of milliseconds");
    }
    return std::chrono::milliseconds(found->get<std::int64_t>());
}

// Runs `body` under the request's context, shortened by its "timeoutMs" when it has one.
template <typename Body>
Result<json::Ordered> withTimeout(const json::Value& request, const Context& context, Body body) {
    auto timeout = timeoutField(request);
    if (!timeout) {
        return std::unexpected(timeout.error());
    }
    // This tests whether a limit was given, not its size: "timeoutMs": 0 goes on to a context with
    // no time at all, while a missing field leaves the caller's context as it is.
    if (!*timeout) {
        return body(context);
    }
    auto [limited, cancel] = Context::withTimeout(context, **timeout);
    auto result = body(limited);
    // Ends the limited context once the body is back, whether or not its time ran out, so the body
    // must leave nothing running that still relies on it.
    cancel();
    return result;
}

// Whether the request asks for host paths ("hostPaths": true) in place of Windows paths.
bool wantsHostPaths(const json::Value& request) {
    auto found = request.find("hostPaths");
    return found != request.end() && found->is_boolean() && found->get<bool>();
}

// A Windows path as the host names it: empty text stays empty, and a path Wine cannot
// translate is handed over as it stands.
std::string asHostPath(const std::string& windowsPath) {
    if (windowsPath.empty()) {
        return windowsPath;
    }
    // An empty translation counts as a failed one, so a path that was there never turns into empty
    // text in the reply.
    auto translated = hostPathOf(windowsPath);
    return translated && !translated->empty() ? *translated : windowsPath;
}

// An app that is not installed is no error: the reply succeeds with "found" false, and the other
// fields carry whatever the record holds.
Result<json::Ordered> installed(const json::Value& request, BridgeServices& services,
                                const Context&) {
    auto appId = textField(request, "appId");
    if (!appId) {
        return std::unexpected(appId.error());
    }
    auto [record, found] = services.system.Installed(*appId);
    if (wantsHostPaths(request)) {
        record.Location = asHostPath(record.Location);
        record.Uninstall = asHostPath(record.Uninstall);
    }
    return json::Ordered{{"found", found},
                         {"version", record.Version},
                         {"location", record.Location},
                         {"uninstall", record.Uninstall}};
}

// The directory is passed on exactly as given; unlike runningEach, this does not look at
// "hostPaths".
Result<json::Ordered> running(const json::Value& request, BridgeServices& services,
                              const Context&) {
    auto directory = textField(request, "directory");
    if (!directory) {
        return std::unexpected(directory.error());
    }
    return json::Ordered{{"running", services.system.Running(*directory)}};
}

// Several directories from one look at the processes, each answered as Running answers it.
// With "hostPaths", an absolute host path is translated first, and one that cannot be matches
// nothing; anything else is taken as given.
Result<json::Ordered> runningEach(const json::Value& request, BridgeServices& services,
                                  const Context&) {
    auto directories = textsField(request, "directories");
    if (!directories) {
        return std::unexpected(directories.error());
    }
    // The prefixes as the adapter's Running makes them; a directory that is not UTF-8 matches
    // nothing there either.
    std::vector<std::wstring> prefixes;
    // positions[k] is the index in the request of the directory behind prefixes[k]. Skipped
    // directories get no entry, so both lists can be shorter than the request. With two
    // directories of which the first cannot be translated, positions is {1}; if the look then
    // answers {true}, the reply is [false, true].
    std::vector<std::size_t> positions;
    const bool hostPaths = wantsHostPaths(request);
    for (std::size_t i = 0; i < directories->size(); ++i) {
        std::string directory = (*directories)[i];
        if (hostPaths && directory.starts_with('/')) {
            auto translated = windowsPathOf(directory);
            if (!translated) {
                continue;
            }
            directory = *translated;
        }
        // Both lists grow together or not at all, because the answers are matched up by their
        // shared index.
        if (auto wide = toUtf16(directory)) {
            prefixes.push_back(directoryPrefix(*wide));
            positions.push_back(i);
        }
    }
    const std::vector<bool> below = services.processes.below(prefixes);
    // False is the answer left for the directories skipped above, so the reply keeps the length
    // and order of the request.
    std::vector<bool> running(directories->size(), false);
    for (std::size_t i = 0; i < positions.size() && i < below.size(); ++i) {
        running[positions[i]] = below[i];
    }
    return json::Ordered{{"running", running}};
}

// When both fields are missing, the directory is the one reported. Success has no data of its own,
// so the value is an empty object.
Result<json::Ordered> close(const json::Value& request, BridgeServices& services,
                            const Context& context) {
    auto directory = textField(request, "directory");
    auto executable = textField(request, "executable");
    if (!directory || !executable) {
        return std::unexpected(!directory ? directory.error() : executable.error());
    }
    // The lambda borrows the fields by reference, which holds because withTimeout calls it before
    // returning and does not keep it.
    return withTimeout(request, context, [&](const Context& limited) -> Result<json::Ordered> {
        auto closed = services.system.Close(limited, *directory, *executable);
        if (!closed) {
            return std::unexpected(closed.error());
        }
        return json::Ordered::object();
    });
}

Result<json::Ordered> run(const json::Value& request, BridgeServices& services,
                          const Context& context) {
    auto executable = textField(request, "executable");
    auto arguments = textsField(request, "arguments");
    if (!executable || !arguments) {
        return std::unexpected(!executable ? executable.error() : arguments.error());
    }
    return withTimeout(request, context, [&](const Context& limited) -> Result<json::Ordered> {
        auto code = services.system.Run(limited, *executable, *arguments);
        // Tests the result, not the number: exit code 0 goes on to the reply, and a program that
        // ends with 3 still gives a successful reply, with "exitCode" 3. An error means that Run
        // itself failed.
        if (!code) {
            return std::unexpected(code.error());
        }
        return json::Ordered{{"exitCode", *code}};
    });
}

// The context is left unnamed and "timeoutMs" is not read, so neither a time limit nor a
// cancellation reaches the call. The empty object says only that Start reported no error.
Result<json::Ordered> start(const json::Value& request, BridgeServices& services, const Context&) {
    auto executable = textField(request, "executable");
    auto directory = textField(request, "directory");
    if (!executable || !directory) {
        return std::unexpected(!executable ? executable.error() : directory.error());
    }
    if (auto started = services.system.Start(*executable, *directory); !started) {
        return std::unexpected(started.error());
    }
    return json::Ordered::object();
}

// Takes the same fields as run, but answers as soon as Spawn returns, with no exit code and no
// time limit.
Result<json::Ordered> spawn(const json::Value& request, BridgeServices& services, const Context&) {
    auto executable = textField(request, "executable");
    auto arguments = textsField(request, "arguments");
    if (!executable || !arguments) {
        return std::unexpected(!executable ? executable.error() : arguments.error());
    }
    if (auto spawned = services.system.Spawn(*executable, *arguments); !spawned) {
        return std::unexpected(spawned.error());
    }
    return json::Ordered::object();
}

// Hands the text on unchanged; the reply is OpenURL's error or an empty object.
Result<json::Ordered> openUrl(const json::Value& request, BridgeServices& services,
                              const Context&) {
    auto link = textField(request, "link");
    if (!link) {
        return std::unexpected(link.error());
    }
    if (auto opened = services.system.OpenURL(*link); !opened) {
        return std::unexpected(opened.error());
    }
    return json::Ordered::object();
}

// The plaintext travels in Base64: it is the companion's bytes, not necessarily UTF-8.
Result<json::Ordered> readBridgeFile(const json::Value&, BridgeServices& services, const Context&) {
    auto plaintext = services.bridgeFile.readPlaintext();
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    // The span borrows the bytes of plaintext, which therefore has to live until base64Encode has
    // read them.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext->data());
    return json::Ordered{
        {"plaintextBase64", base64Encode(std::span<const std::uint8_t>(bytes, plaintext->size()))}};
}

// The translating function is a template argument, so each instance is a plain function of the
// Operation shape and fits in the table. A path that cannot be translated is an error here,
// whereas asHostPath falls back to the original text and runningEach answers false.
template <Result<std::string> (*translate)(std::string_view)>
Result<json::Ordered> translatePath(const json::Value& request, BridgeServices&, const Context&) {
    auto path = textField(request, "path");
    if (!path) {
        return std::unexpected(path.error());
    }
    auto translated = translate(*path);
    if (!translated) {
        return std::unexpected(translated.error());
    }
    return json::Ordered{{"path", *translated}};
}

// C++ lets only one thread build a local static, and nothing changes the table afterwards, so
// threads can look names up without a lock. An operation added here gets a thread of its own
// unless isQuick in the server lists it too. "cancel" is absent because the server handles it
// before it gets this far.
const std::map<std::string, Operation, std::less<>>& operations() {
    static const std::map<std::string, Operation, std::less<>> table = {
        {"installed", installed},
        {"running", running},
        {"runningEach", runningEach},
        {"close", close},
        {"run", run},
        {"start", start},
        {"spawn", spawn},
        {"openUrl", openUrl},
        {"readBridgeFile", readBridgeFile},
        {"hostPath", translatePath<hostPathOf>},
        {"windowsPath", translatePath<windowsPathOf>},
    };
    return table;
}

}  // namespace

// The server calls this from its reading thread and from one thread per longer request, so calls
// can overlap on the same services, and what those refer to must stand that.
Result<json::Ordered> performOperation(const json::Value& request, BridgeServices& services,
                                       const Context& context) {
    auto op = textField(request, "op");
    if (!op) {
        return std::unexpected(op.error());
    }
    const auto& table = operations();
    auto found = table.find(*op);
    if (found == table.end()) {
        return failure("unknown operation \"" + *op + "\"");
    }
    return found->second(request, services, context);
}

}  // namespace lumivox::winsys
