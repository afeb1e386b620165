#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_certificates.hpp"

namespace lumivox::test_support {

// A cpp-httplib server on 127.0.0.1 and a free port, over HTTP or HTTPS. Register handlers
// through routes(), then start(); the destructor stops the server and waits for its threads.
// Handlers that block must be released before then (see Gate).
class LoopbackServer {
  public:
    // Plain HTTP.
    LoopbackServer();
    // HTTPS presenting `identity` (for example from TestCertificateAuthority).
    explicit LoopbackServer(const CertifiedKey& identity);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& routes() { return *server_; }

    void start();
    void stop();

    bool isTls() const { return tls_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, or https for a TLS server.
    std::string url(std::string_view path = "/") const;
    // A curl connect-to mapping ("HOST:PORT:127.0.0.1:OURPORT") that sends a client's requests
    // for `hostAndPort` ("catalog.lumivox.example:443") to this server.
    std::string connectTo(std::string_view hostAndPort) const;

  private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace lumivox::test_support
