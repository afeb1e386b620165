#include "manager/corvantis_account.hpp"

#include <algorithm>
#include <utility>

#include "catalog/corvantis_identity.hpp"
#include "core/context.hpp"
#include "core/http_client.hpp"
#include "core/secret_text.hpp"
#include "core/url.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr std::size_t kShortestToken = 32;
constexpr std::size_t kAnswerLimit = 256 * 1024;
constexpr std::string_view kConnectPath = "/desktop/connect";

constexpr std::string_view kBadFormat = "ログイン連携の形式が不正です";
constexpr std::string_view kBadDestination = "ログイン連携先が不正です";
constexpr std::string_view kUnreachable = "Corvantis Desktopとの接続を確認してください";
constexpr std::string_view kBadAnswer = "ログイン連携の応答を確認できません";
constexpr std::string_view kBusy = "Corvantis Desktopの作業が終了してから再試行してください";
constexpr std::string_view kNoBridgeSupport = "Corvantis Desktopを連携対応版へ更新してください";
constexpr std::string_view kBadLoginPath = "ログイン先を確認できません";

Status readBridgeRecord(const json::Value& value, corvantisAccountBridge& out) {
    json::ObjectReader reader(value, "corvantisAccountBridge");
    reader.string("host", out.Host);
    reader.string("token", out.Token);
    return reader.status();
}

// Only the literal loopback address with a port: a name or another spelling of loopback could
// be made to resolve or route somewhere the token must never go.
bool acceptableDestination(const corvantisAccountBridge& bridge) {
    auto colon = bridge.Host.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string_view host = std::string_view(bridge.Host).substr(0, colon);
    std::string_view port = std::string_view(bridge.Host).substr(colon + 1);
    return host == kLoopbackHost && !port.empty() && bridge.Token.size() >= kShortestToken;
}

// The request's address must name the bridge's host and port and nothing else: a port that is
// not a number cannot form a request, and one such as "80@elsewhere" would turn the host into
// user information and send the token to another server.
bool addressesBridge(std::string_view address, const corvantisAccountBridge& bridge) {
    auto url = parseUrl(address);
    return url && !url->hasUserInfo && url->host == kLoopbackHost && url->hasPort &&
           !url->port.empty() &&
           std::ranges::all_of(url->port, [](char c) { return c >= '0' && c <= '9'; }) &&
           url->hostAndPort() == bridge.Host;
}

// The connect page's address as the service gives it: a path on the companion web host.
bool acceptableLoginPath(std::string_view text) {
    // A reference that does not start with "/" would be glued onto the host name itself.
    if (!text.starts_with('/')) {
        return false;
    }
    auto reference = parseUrlReference(text);
    return reference && !reference->hasScheme && !reference->hasAuthority &&
           reference->decodedPath == kConnectPath;
}

}  // namespace

CorvantisAccount::CorvantisAccount(std::shared_ptr<const CorvantisBridgeFile> bridgeFile,
                                   TransportFactory newTransport)
    : bridgeFile_(std::move(bridgeFile)), newTransport_(std::move(newTransport)) {}

Result<corvantisAccountBridge> CorvantisAccount::readCorvantisBridge() const {
    auto plaintext = bridgeFile_->readPlaintext();
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    // The token is a credential: every copy of it held here is wiped before it is freed. What
    // the JSON reader copies while it reads, and what a transport makes of the request, are
    // beyond reach.
    WipeOnExit wipePlaintext(*plaintext);
    auto document = json::parse(*plaintext, json::Trailing::whitespaceOnly);
    corvantisAccountBridge bridge;
    const bool read = document && readBridgeRecord(*document, bridge);
    if (document) {
        wipeStrings(*document);
    }
    if (!read) {
        wipe(bridge.Token);
        return failure(std::string(kBadFormat));
    }
    if (!acceptableDestination(bridge)) {
        wipe(bridge.Token);
        return failure(std::string(kBadDestination));
    }
    return bridge;
}

Result<json::Value> CorvantisAccount::corvantisAccountRequest(std::string_view method,
                                                              std::string_view path) const {
    auto bridge = readCorvantisBridge();
    if (!bridge) {
        return std::unexpected(bridge.error());
    }
    WipeOnExit wipeToken(bridge->Token);
    HttpRequest request;
    request.method = std::string(method);
    request.url = "http://" + bridge->Host + std::string(path);
    request.headers = {{"Content-Type", "application/json"}};
    // Moved, not copied, and wiped once the request is done with.
    request.headers.emplace_back("X-Corvantis-Launcher", std::move(bridge->Token));
    WipeOnExit wipeHeader(request.headers.back().second);
    request.body = "{}";
    request.timeout = requestTimeout;
    if (auto buildable = HttpClient::checkRequestUrl(request.url); !buildable) {
        return std::unexpected(buildable.error());
    }
    if (!addressesBridge(request.url, *bridge)) {
        return failure("invalid request URL \"" + request.url + "\"");
    }

    // Declared first so that it is destroyed last: the answer is closed before the transport,
    // and with the transport every connection it kept.
    std::shared_ptr<HttpTransport> transport = newTransport_();
    auto response = transport->send(Context::background(), request);
    if (!response) {
        return failure(std::string(kUnreachable));
    }
    auto body = readBody(**response, kAnswerLimit);
    if (!body) {
        return failure(std::string(kBadAnswer));
    }
    // One JSON value from the front of the answer; whatever follows it is not looked at.
    auto answer = json::parse(*body, json::Trailing::ignored);
    if (!answer || !(answer->is_object() || answer->is_null())) {
        return failure(std::string(kBadAnswer));
    }
    if ((*response)->status() != 200) {
        return failure(std::string(kBusy));
    }
    return std::move(*answer);
}

Status CorvantisAccount::beginCorvantisLogin(Manager& manager) const {
    if (auto probe = corvantisAccountRequest("GET", "/api/account"); !probe) {
        if (auto started = manager.Launch(corvantis::kId); !started) {
            return started;
        }
        bool bridgeReady = false;
        for (int attempt = 0; attempt < bridgeWaitTries && !bridgeReady; ++attempt) {
            manager.clock().sleepFor(bridgeWaitStep, Context::background());
            if (auto bridge = readCorvantisBridge()) {
                wipe(bridge->Token);
                bridgeReady = true;
            }
        }
        if (!bridgeReady) {
            return failure(std::string(kNoBridgeSupport));
        }
    }
    auto answer = corvantisAccountRequest("POST", "/api/account/login");
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // The member by its exact name; anything but text counts as no path.
    std::string path;
    if (answer->is_object()) {
        if (auto member = answer->find("path"); member != answer->end() && member->is_string()) {
            path = member->get<std::string>();
        }
    }
    if (!acceptableLoginPath(path)) {
        return failure(std::string(kBadLoginPath));
    }
    return manager.System->OpenURL(manager.Client->settings.companionHost + path);
}

}  // namespace lumivox
