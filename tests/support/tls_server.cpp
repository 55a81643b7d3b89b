#include "support/tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

namespace testsupport {

namespace {

// The callback gets the open file and must return 1, OpenSSL's value for success. The file is
// closed before that result is checked, so a failed encoding does not leave it open.
void writePEM(const std::string& path, auto write) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("tls server: cannot write " + path);
    const bool ok = write(f) == 1;
    std::fclose(f);
    if (!ok) throw std::runtime_error("tls server: cannot encode " + path);
}

}  // namespace

TLSServer::TLSServer(const std::string& folder, std::map<std::string, std::string> redirects)
    : cert_(folder + "/cert.pem"), key_(folder + "/key.pem") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (key == nullptr || x == nullptr) throw std::runtime_error("tls server: cannot make a key");
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(x, key, EVP_sha256()) == 0) throw std::runtime_error("tls server: cannot sign");
    writePEM(cert_, [&](FILE* f) { return PEM_write_X509(f, x); });
    writePEM(key_, [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    hashName_ = fmt::format("{:08x}.0", X509_subject_name_hash(x));
    X509_free(x);
    EVP_PKEY_free(key);

    server_ = new httplib::SSLServer(cert_.c_str(), key_.c_str());
    if (!server_->is_valid()) throw std::runtime_error("tls server: cannot load the certificate");
    server_->Get(".*", [redirects = std::move(redirects)](const httplib::Request& req, httplib::Response& res) {
        if (auto it = redirects.find(req.path); it != redirects.end()) {
            res.status = 302;
            res.set_header("Location", it->second);
            return;
        }
        res.set_content("ok", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("tls server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TLSServer::~TLSServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    delete server_;
}

std::string TLSServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace testsupport
