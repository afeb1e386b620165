#pragma once

#include <string>

namespace lumivox {

// The launcher's build-time settings. The product always runs with `fromBuild()`; tests and
// the release tool's inspect command pass other values to exercise the same code against
// servers of their own.
struct Settings {
    std::string defaultServer;  // https origin without port or path
    std::string mainSite;       // https origin, which may carry a port
    std::string companionHost;  // https origin, which may carry a port
    std::string updateHost;     // host name
    std::string downloadPage;   // https address whose path is "/download"
    std::string updateKey;      // ECDSA P-256 public key, 88 characters of standard Base64
    std::string corvantisKey;   // Ed25519 public key, 44 characters of standard Base64
    std::string version;        // the launcher's own version, three dotted parts
    // The signer's subject that every suite installer and the launcher's own must carry, as
    // Windows writes a distinguished name ("CN=..., O=..., C=..."); empty for no check.
    std::string installerPublisher;

    static Settings fromBuild();
};

}  // namespace lumivox
