#include "platform/windows/winsys/bridge/bridge_operations.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "platform/windows/winsys/bridge/wine_paths.hpp"

namespace lumivox::winsys {

namespace {

using Operation =
    std::function<Result<json::Ordered>(const json::Value&, BridgeServices&, const Context&)>;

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
    if (!found->is_array()) {
        return wrongType();
    }
    std::vector<std::string> texts;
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
    if (!*timeout) {
        return body(context);
    }
    auto [limited, cancel] = Context::withTimeout(context, **timeout);
    auto result = body(limited);
    cancel();
    return result;
}

Result<json::Ordered> installed(const json::Value& request, BridgeServices& services,
                                const Context&) {
    auto appId = textField(request, "appId");
    if (!appId) {
        return std::unexpected(appId.error());
    }
    auto [record, found] = services.system.Installed(*appId);
    return json::Ordered{{"found", found},
                         {"version", record.Version},
                         {"location", record.Location},
                         {"uninstall", record.Uninstall}};
}

Result<json::Ordered> running(const json::Value& request, BridgeServices& services,
                              const Context&) {
    auto directory = textField(request, "directory");
    if (!directory) {
        return std::unexpected(directory.error());
    }
    return json::Ordered{{"running", services.system.Running(*directory)}};
}

Result<json::Ordered> close(const json::Value& request, BridgeServices& services,
                            const Context& context) {
    auto directory = textField(request, "directory");
    auto executable = textField(request, "executable");
    if (!directory || !executable) {
        return std::unexpected(!directory ? directory.error() : executable.error());
    }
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
        if (!code) {
            return std::unexpected(code.error());
        }
        return json::Ordered{{"exitCode", *code}};
    });
}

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
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext->data());
    return json::Ordered{
        {"plaintextBase64", base64Encode(std::span<const std::uint8_t>(bytes, plaintext->size()))}};
}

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

const std::map<std::string, Operation, std::less<>>& operations() {
    static const std::map<std::string, Operation, std::less<>> table = {
        {"installed", installed},
        {"running", running},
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
