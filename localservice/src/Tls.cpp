/*
 * Keeps a key and a self-signed certificate on disk and loads them into a TLS server context.
 * ensureTlsFiles tests the stored pair with usable, has makeFiles write a new one if the test
 * fails, and tests again. makeServerContext only reads the two paths it is given, so
 * ensureTlsFiles has to run first. Failures while making or loading the pair become exceptions
 * carrying OpenSSL's error text, while a failed read in the test merely counts as an unusable
 * pair.
 */
#include "Tls.h"

#include "Util.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace localservice {

namespace {

// One deleter with an overload per OpenSSL type, so that Owned frees each handle with its matching
// function on every path, exceptions included.
struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Deleter>;

// A certificate made for 730 days is replaced at the first start with 30 days or less remaining,
// so from about day 700.
constexpr long validDays = 730;
constexpr long renewBeforeDays = 30;

// Reports the oldest queued error, usually the root cause, then empties the thread's queue so that
// leftovers are not blamed on a later call. With an empty queue the text ends in "unknown error".
std::string opensslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + ": " + text;
}

// The null cipher and password leave the PEM unencrypted, so the file's mode is what guards the
// key.
std::string pemOf(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error(opensslError("cannot encode the private key"));
    char* data = nullptr;
    // The pointer leads into the BIO's own memory and the text has no terminating NUL, so it is
    // copied by length before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(X509* certificate) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        throw std::runtime_error(opensslError("cannot encode the certificate"));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject because it signs itself; the "hash" key
    // identifier is computed from the subject's public key.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        throw std::runtime_error(opensslError("cannot add a certificate extension"));
}

void makeFiles(const TlsFiles& files) {
    Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        throw std::runtime_error(opensslError("cannot make a private key"));
    Owned<X509> certificate(X509_new());
    if (!certificate)
        throw std::runtime_error(opensslError("cannot make a certificate"));
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    // A random positive serial number, so that a renewed certificate never repeats one.
    const std::string serialBytes = randomBytes(16);
    Owned<BIGNUM> serial(BN_bin2bn(reinterpret_cast<const unsigned char*>(serialBytes.data()), 16, nullptr));
    if (!serial)
        throw std::runtime_error(opensslError("cannot make a serial number"));
    // Bit 127 is the top bit of the 16 bytes. Left set, it would cost the DER integer a leading
    // zero byte, making 17.
    BN_clear_bit(serial.get(), 127);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()));
    // Starting an hour back lets the check in usable pass at once and tolerates a clock that is
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validDays * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("VARNU STEMS local service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Copies the name, so both entries must be in place by now; equal issuer and subject mark the
    // certificate as self-signed.
    X509_set_issuer_name(certificate.get(), name);
    // Must come before the extensions, since the subject key identifier hashes this key.
    X509_set_pubkey(certificate.get(), key.get());
    // A leaf that can sign nothing else: trusting it trusts this service only.
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error(opensslError("cannot sign the certificate"));

    // The key first: a certificate without its key is never left behind as the newer file.
    writeFileAtomically(files.key, pemOf(key.get()), 0600);
    // If the process stops before this write, the new key does not match the old certificate, and
    // the next start makes both again.
    writeFileAtomically(files.certificate, pemOf(certificate.get()), 0644);
}

template <typename T, typename Read> Owned<T> readPem(const std::filesystem::path& path, Read read) {
    const auto text = readSmallFile(path, 64 << 10);
    if (!text)
        return nullptr;
    // The BIO reads the string in place without copying, so the text has to outlive it.
    Owned<BIO> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio)
        return nullptr;
    Owned<T> value(read(bio.get(), nullptr, nullptr, nullptr));
    // A parse failure is reported by the null result alone; its queued errors must not surface in
    // a later message.
    ERR_clear_error();
    return value;
}

bool namesBothLoopbacks(X509* certificate) {
    Owned<GENERAL_NAMES> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return false;
    bool host = false;
    bool address = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        if (entry->type == GEN_DNS) {
            const ASN1_STRING* s = entry->d.dNSName;
            host = host || std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       static_cast<std::size_t>(ASN1_STRING_length(s))) == "localhost";
        } else if (entry->type == GEN_IPADD) {
            const ASN1_STRING* s = entry->d.iPAddress;
            static const unsigned char loopback[4] = {127, 0, 0, 1};
            // An IP entry holds raw bytes, 4 for IPv4 and 16 for IPv6; testing the length first
            // keeps the comparison inside the entry.
            address =
                address || (ASN1_STRING_length(s) == 4 && std::equal(loopback, loopback + 4, ASN1_STRING_get0_data(s)));
        }
    }
    return host && address;
}

bool usable(const TlsFiles& files) {
    const auto key = readPem<EVP_PKEY>(files.key, PEM_read_bio_PrivateKey);
    const auto certificate = readPem<X509>(files.certificate, PEM_read_bio_X509);
    if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    std::time_t soon = std::time(nullptr) + renewBeforeDays * 24 * 3600;
    // X509_cmp_time returns 0 for a date it cannot read, so the strict comparisons reject such a
    // certificate too.
    return X509_cmp_time(X509_get0_notAfter(certificate.get()), &soon) > 0 &&
           X509_cmp_current_time(X509_get0_notBefore(certificate.get())) < 0 && namesBothLoopbacks(certificate.get());
}

} // namespace

TlsFiles ensureTlsFiles(const std::filesystem::path& dir) {
    ensurePrivateDirectory(dir);
    TlsFiles files{dir / "key.pem", dir / "cert.pem"};
    if (!usable(files)) {
        makeFiles(files);
        // Reads the new pair back from disk, so a pair that still fails ends in an exception
        // instead of being remade endlessly.
        if (!usable(files))
            throw std::runtime_error("the new certificate in " + dir.string() + " cannot be used");
    }
    return files;
}

SSL_CTX* makeServerContext(const TlsFiles& files) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
        throw std::runtime_error(opensslError("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // SSL_write may return after part of the data, which suits a caller that loops and counts
    // progress, and a retry may pass the data from a different buffer address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        // The context is a raw pointer, so it is freed by hand before throwing.
        const std::string message = opensslError("cannot load the service's certificate");
        SSL_CTX_free(context);
        throw std::runtime_error(message);
    }
    return context;
}

} // namespace localservice
