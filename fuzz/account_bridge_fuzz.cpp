// The companion's account bridge: the record that says where its local account service
// listens and which token proves the launcher, and the service's answers. The token may only
// ever travel to the literal loopback address and the port the record names, and an answer
// reaches the page only as a JSON object or null that survives being written out.
//
// Input: one byte choosing the request and the answer's status, then the bridge record's
// plaintext and the service's answer, separated by 0x01.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/url.hpp"
#include "fuzz_support.hpp"
#include "manager/corvantis_account.hpp"

namespace {

using namespace lumivox;

class RecordFile final : public CorvantisBridgeFile {
  public:
    explicit RecordFile(std::string text) : text_(std::move(text)) {}
    Result<std::string> readPlaintext() const override { return text_; }

  private:
    std::string text_;
};

class Answer final : public HttpResponse {
  public:
    Answer(int status, std::string body) : status_(status), body_(std::move(body)) {}
    int status() const override { return status_; }
    std::int64_t contentLength() const override { return -1; }
    std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
    Result<std::size_t> read(std::span<char> buffer) override {
        // Small pieces, so that answers arrive the way a slow service sends them.
        const std::size_t count = std::min({buffer.size(), body_.size() - at_, std::size_t{7}});
        std::copy_n(body_.data() + at_, count, buffer.data());
        at_ += count;
        return count;
    }

  private:
    int status_;
    std::string body_;
    std::size_t at_ = 0;
};

class Service final : public HttpTransport {
  public:
    Service(int status, std::string body) : status_(status), body_(std::move(body)) {}
    Result<std::unique_ptr<HttpResponse>> send(const Context&,
                                               const HttpRequest& request) override {
        requests.push_back(request);
        return std::make_unique<Answer>(status_, body_);
    }
    std::vector<HttpRequest> requests;

  private:
    int status_;
    std::string body_;
};

bool digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    fuzz::Fields fields(fuzz::asText(data + 1, size - 1));
    const std::string record(fields.next());
    const std::string body(fields.rest());
    const int status = (choice & 0x40) != 0 ? 503 : 200;
    const std::string path = (choice & 0x80) != 0 ? "/api/account/login" : "/api/account";

    auto service = std::make_shared<Service>(status, body);
    CorvantisAccount account(std::make_shared<RecordFile>(record), [service] { return service; });

    auto bridge = account.readCorvantisBridge();
    if (bridge) {
        const std::size_t colon = bridge->Host.rfind(':');
        FUZZ_CHECK(colon != std::string::npos);
        FUZZ_CHECK(bridge->Host.substr(0, colon) == "127.0.0.1");
        FUZZ_CHECK(colon + 1 < bridge->Host.size());
        FUZZ_CHECK(bridge->Token.size() >= 32);
    }

    auto answer = account.corvantisAccountRequest(choice % 2 == 0 ? "GET" : "POST", path);
    FUZZ_CHECK(service->requests.size() <= 1);
    if (!bridge) {
        FUZZ_CHECK(service->requests.empty() && !answer);
        return 0;
    }
    for (const HttpRequest& request : service->requests) {
        // The token goes to the record's own loopback port, and nowhere else.
        FUZZ_CHECK(request.url == "http://" + bridge->Host + path);
        auto url = parseUrl(request.url);
        FUZZ_CHECK(url && !url->hasUserInfo && url->scheme == "http");
        FUZZ_CHECK(url->host == "127.0.0.1" && url->hasPort && digits(url->port));
        FUZZ_CHECK(url->hostAndPort() == bridge->Host);
        FUZZ_CHECK(request.url.starts_with("http://127.0.0.1:" + url->port + "/"));
        const auto token = std::ranges::find_if(request.headers, [](const auto& header) {
            return header.first == "X-Corvantis-Launcher";
        });
        FUZZ_CHECK(token != request.headers.end() && token->second == bridge->Token);
    }
    if (service->requests.empty()) {
        FUZZ_CHECK(!answer);
        FUZZ_CHECK(!digits(bridge->Host.substr(bridge->Host.rfind(':') + 1)));
        return 0;
    }
    if (!answer) {
        return 0;
    }
    FUZZ_CHECK(status == 200);
    FUZZ_CHECK(answer->is_object() || answer->is_null());
    // The page receives the answer written out; it must read back as the same value.
    const std::string written = answer->dump(-1, ' ', false, json::Value::error_handler_t::replace);
    auto reread = json::parse(written, json::Trailing::whitespaceOnly);
    FUZZ_CHECK(reread.has_value());
    if (written == answer->dump(-1, ' ', false, json::Value::error_handler_t::strict)) {
        FUZZ_CHECK(*reread == *answer);
    }
    return 0;
}
