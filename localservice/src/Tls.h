#pragma once

// The service's own TLS identity: a private key and a self-signed certificate valid only for
// "localhost" and 127.0.0.1, made on first start and renewed when it is about to run out.

#include <openssl/ssl.h>

#include <filesystem>

namespace localservice {

struct TlsFiles {
    std::filesystem::path key;         // PEM, mode 0600
    std::filesystem::path certificate; // PEM: what the application trusts for loopback hosts
};

// Loads the key and certificate from `dir`, making new ones when they are missing, unreadable,
// mismatched, not for both loopback names, or valid for less than 30 more days. Throws
// std::runtime_error when that fails.
TlsFiles ensureTlsFiles(const std::filesystem::path& dir);

// A server context with that identity: TLS 1.2 or newer, no renegotiation, no compression.
// The caller owns the result (SSL_CTX_free).
SSL_CTX* makeServerContext(const TlsFiles& files);

} // namespace localservice
