#include "support/loopback_server.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <chrono>
#include <stdexcept>

namespace lumivox::test_support {

namespace {

// Enough workers that idle keep-alive connections of a few clients never starve new ones.
constexpr std::size_t kWorkerThreads = 32;
// Generous, so tests can observe one connection carrying many requests.
constexpr std::size_t kRequestsPerConnection = 1000;

// Turns the PEM texts into OpenSSL objects and hands them to the server, throwing at the first
// step that fails. The owning pointers free what was already created on each of those exits.
std::unique_ptr<httplib::Server> tlsServer(const CertifiedKey& identity) {
    struct BioFree {
        void operator()(BIO* bio) const { BIO_free(bio); }
    };
    struct CertificateFree {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    // The BIO reads the PEM text in place without copying it, so `identity` has to outlive the
    // parsing below.
    std::unique_ptr<BIO, BioFree> certificateText(BIO_new_mem_buf(
        identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
    std::unique_ptr<BIO, BioFree> keyText(BIO_new_mem_buf(
        identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())));
    if (!certificateText || !keyText) {
        throw std::runtime_error("loopback server: out of memory");
    }
    std::unique_ptr<X509, CertificateFree> certificate(
        PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    if (!certificate || !key) {
        throw std::runtime_error("loopback server: unreadable certificate or key");
    }
    // The server context takes its own references to both.
    auto server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
    if (!server->is_valid()) {
        throw std::runtime_error("loopback server: TLS context rejected the certificate");
    }
    return server;
}

void configure(httplib::Server& server) {
    // The server owns the pool returned here and deletes it when listening ends.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_keep_alive_max_count(kRequestsPerConnection);
}

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    configure(*server_);
}

LoopbackServer::LoopbackServer(const CertifiedKey& identity)
    : server_(tlsServer(identity)), tls_(true) {
    configure(*server_);
}

// Destroying a std::thread that is still joinable would terminate the process.
LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::start() {
    if (thread_.joinable()) {
        return;
    }
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("loopback server: cannot bind to 127.0.0.1");
    }
    // The port is bound before the thread exists, so a failure to bind reaches the caller as an
    // exception and the port number is already known.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A stop() that came before the server was running would have nothing to stop, and its join
    // would then wait for a server that goes on listening.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            throw std::runtime_error("loopback server: did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Does nothing before start() or when called again, as the thread is joinable only in between.
// Calling it from a request handler would deadlock: listening ends only once the workers have
// finished.
void LoopbackServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

// Gives the host:port:host:port form of curl's connect-to option: "example.test:443" is redirected
// here while the request keeps its own host name.
std::string LoopbackServer::connectTo(std::string_view hostAndPort) const {
    return std::string(hostAndPort) + ":127.0.0.1:" + std::to_string(port_);
}

}  // namespace lumivox::test_support
