// The Wine bridge's replies: whatever lines the bridge writes, a request takes the first
// reply that carries its id and reads it by the reply rules ("ok" true: its "value", an
// object when absent; "ok" false: its "error" text; anything else cannot be read). The bridge
// here is bridge_peer, which answers with the input's lines.
//
// Input: the lines the bridge writes back; "@ID@" stands for the request's id.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "platform/linux/wine/wine_bridge.hpp"

namespace {

using namespace lumivox;
namespace fs = std::filesystem;

constexpr std::string_view kUnreadable = "winsys-bridge gave an answer that cannot be read";

struct Peer {
    fs::path script;
    std::unique_ptr<WineBridge> bridge;

    Peer() {
        std::string pattern = (fs::temp_directory_path() / "lumivox-fuzz-bridge-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        script = pattern;
        WineBridgeOptions options;
        options.command = {
            (fs::read_symlink("/proc/self/exe").parent_path() / "bridge_peer").string(),
            script.string()};
        options.quickLimit = std::chrono::seconds(10);
        bridge = std::make_unique<WineBridge>(std::move(options));
    }
    ~Peer() {
        bridge.reset();
        std::error_code ignored;
        fs::remove(script, ignored);
    }
};

Peer& peer() {
    static Peer running;
    return running;
}

// The reply the request must settle on, read from the lines as the peer writes them; nothing
// when a line with the request's id nests deeper than the launcher's JSON limit, whose
// treatment is the bridge's own choice.
std::optional<Result<json::Value>> expectedReply(const std::string& written, std::uint64_t id) {
    std::size_t start = 0;
    while (start < written.size()) {
        std::size_t end = written.find('\n', start);
        std::string_view line = std::string_view(written).substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        auto reply = json::Value::parse(line, nullptr, false);
        if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number_unsigned() ||
            reply["id"].get<std::uint64_t>() != id) {
            continue;
        }
        if (!json::parse(line, json::Trailing::whitespaceOnly)) {
            return std::nullopt;
        }
        if (!reply.contains("ok") || !reply["ok"].is_boolean()) {
            return failure(std::string(kUnreadable));
        }
        if (reply["ok"].get<bool>()) {
            return reply.contains("value") ? reply["value"] : json::Value::object();
        }
        if (!reply.contains("error") || !reply["error"].is_string()) {
            return failure(std::string(kUnreadable));
        }
        return failure(reply["error"].get<std::string>());
    }
    FUZZ_CHECK(!"the peer's own reply always settles the request");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string script(fuzz::asText(data, size));
    // The bridge's replies are single lines of at most a few kilobytes; long lines only slow
    // the run down.
    if (script.size() > 8192) {
        return 0;
    }
    Peer& running = peer();
    {
        std::ofstream file(running.script, std::ios::binary | std::ios::trunc);
        file << script;
    }
    auto reply = running.bridge->request({{"op", "probe"}});
    // The ids go 1, 2, 3... for the requests of one session; the peer names the one it saw.
    // Learn it from the peer's own last reply rather than guess.
    static std::uint64_t requests = 0;
    ++requests;
    std::string written = script;
    for (std::size_t at = 0; (at = written.find("@ID@", at)) != std::string::npos;) {
        written.replace(at, 4, std::to_string(requests));
    }
    written += "\n{\"id\":" + std::to_string(requests) + ",\"ok\":false,\"error\":\"peer: end\"}\n";
    auto expected = expectedReply(written, requests);
    if (!expected) {
        return 0;
    }
    FUZZ_CHECK(reply.has_value() == expected->has_value());
    if (reply) {
        FUZZ_CHECK(*reply == **expected);
    } else {
        FUZZ_CHECK(reply.error().text() == expected->error().text());
    }
    return 0;
}
