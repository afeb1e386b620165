// Connections: reuse between sequential requests, several threads at once, and the proxy choice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "transport_test_helpers.hpp"

namespace lumivox {
namespace {

using namespace transport_test;

using test_support::LoopbackServer;

// Runs a loopback server and one transport per test, with routes whose bodies reveal which
// connection or request they belong to. Members are destroyed in reverse order, so the transport
// goes first and the server second, while largeBody, which a handler reads, is still alive.
class CurlTransportConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& routes = server.routes();
        // The client's port tells the connection apart.
        routes.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        routes.Get(R"(/echo/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            // Repeats the request's own path 200 times, so an answer delivered to the wrong
            // request shows up in the comparison: "/echo/3/7" has 9 characters and gives a body of
            // 1800 bytes.
            for (int i = 0; i < 200; ++i) {
                body += req.path;
            }
            res.set_content(body, "text/plain");
        });
        routes.Get("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(largeBody, "application/octet-stream");
        });
        server.start();
    }

    // Yields the client port the server saw, as text, or a string starting with "failed: " when
    // sending or reading goes wrong. Callers must look for that prefix, since a failure is
    // otherwise just another string. The body is read to its end, which leaves the connection free
    // for the next request.
    std::string portOfNextRequest() {
        auto response = transport.send(Context::background(), getRequest(server.url("/port")));
        if (!response) {
            return "failed: " + response.error().text();
        }
        auto body = readInPieces(**response);
        return body ? *body : "failed: " + body.error().text();
    }

    const std::string largeBody = patternBytes(2 * 1024 * 1024, 13);
    LoopbackServer server;
    CurlTransport transport{loopbackOptions()};
};

TEST_F(CurlTransportConnections, SequentialRequestsShareOneConnection) {
    std::set<std::string> ports;
    for (int i = 0; i < 5; ++i) {
        ports.insert(portOfNextRequest());
    }
    // One distinct value over five requests means one connection. Five identical failures would
    // also collapse to one entry, so the next check rules that out; asserting the size first also
    // makes begin() valid to dereference.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports.begin()->find("failed"), std::string::npos) << *ports.begin();
}

TEST_F(CurlTransportConnections, ResponseDroppedUnreadClosesItsConnection) {
    const std::string before = portOfNextRequest();
    {
        // The inner scope matters: leaving it destroys the response after at most 1000 of its
        // 2,097,152 bytes were read, before the next request is sent.
        auto response = transport.send(Context::background(), getRequest(server.url("/large")));
        ASSERT_TRUE(response) << response.error().text();
        std::vector<char> some(1000);
        ASSERT_TRUE((*response)->read(some));
    }
    const std::string after = portOfNextRequest();
    // Checked separately because a failure text would also differ from the earlier port and
    // satisfy the inequality below.
    EXPECT_EQ(after.find("failed"), std::string::npos) << after;
    EXPECT_NE(before, after);
}

TEST_F(CurlTransportConnections, ThreadsShareOneTransport) {
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 25;
    std::atomic<int> wrong{0};
    // One slot per thread, sized up front, so the threads write to different elements and need no
    // lock.
    std::vector<std::string> firstProblem(kThreads);
    {
        // The jthread destructors join at the end of this scope, so the counter and the problem
        // texts are read after the last thread has finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes t while the threads
            // run.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRequestsEach; ++i) {
                    const std::string path = "/echo/" + std::to_string(t) + "/" + std::to_string(i);
                    auto response =
                        transport.send(Context::background(), getRequest(server.url(path)));
                    // Folds a failed send into the same result type as a failed read, so one check
                    // below covers both.
                    auto body = response ? readInPieces(**response)
                                         : Result<std::string>(std::unexpected(response.error()));
                    std::string expected;
                    for (int k = 0; k < 200; ++k) {
                        expected += path;
                    }
                    if (!body || *body != expected) {
                        if (wrong++ == 0 || firstProblem[t].empty()) {
                            firstProblem[t] = body ? "wrong body for " + path : body.error().text();
                        }
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& problem : firstProblem) {
        EXPECT_EQ(problem, "");
    }
}

// Sets an environment variable for one test and puts the old value back.
class EnvironmentOverride {
  public:
    // Keeps the name pointer without copying the text, so the name must outlive this object; the
    // tests pass string literals. A null value removes the variable for the test.
    EnvironmentOverride(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string at once, because changing the environment may
        // invalidate the pointer getenv returned. An empty optional records that the variable was
        // not set, which differs from being set to "".
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentOverride() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the same variable a second time.
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct ProxyCase {
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
    // failure messages instead of its raw bytes.
    friend void PrintTo(const ProxyCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    CurlTransportOptions::Proxy proxy;
    const char* expectedBody;
};

class CurlTransportProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CurlTransportProxy, FollowsTheChosenProxySetting) {
    LoopbackServer origin;
    origin.routes().Get("/where", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
    origin.start();
    // A proxy receives the whole address as its request target.
    LoopbackServer proxy;
    proxy.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("through the proxy", "text/plain");
    });
    proxy.start();

    // setenv copies the value, so the temporary string from url() may end with this statement. The
    // overrides are declared before the transport and outlive it, and an early return from an
    // assertion still restores the old values.
    EnvironmentOverride httpProxy("http_proxy", proxy.url("").c_str());
    // An exclusion list from the developer's shell could exempt the loopback address and make the
    // "System" case go direct; libcurl reads both spellings.
    EnvironmentOverride noProxy("no_proxy", nullptr);
    EnvironmentOverride noProxyUpper("NO_PROXY", nullptr);
    CurlTransportOptions options;
    options.proxy = GetParam().proxy;
    CurlTransport transport(options);
    auto response = transport.send(Context::background(), getRequest(origin.url("/where")));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readInPieces(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, GetParam().expectedBody);
}

// The last argument turns the case name into the test's suffix, so names must be unique and use
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, CurlTransportProxy,
    ::testing::Values(ProxyCase{"System", CurlTransportOptions::Proxy::system, "through the proxy"},
                      ProxyCase{"None", CurlTransportOptions::Proxy::none, "direct"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox
