// A local HTTPS server with a self-signed certificate made on the spot (for
// 127.0.0.1), to test which certificates the client trusts and where it may
// be sent from there. A GET of a path given in redirects answers 302 to its
// location; every other GET answers 200 "ok".
#pragma once

#include <map>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace testsupport {

class TLSServer {
public:
    // Writes the certificate and key as PEM under folder; throws when the
    // certificate cannot be made or the server cannot start.
    explicit TLSServer(const std::string& folder, std::map<std::string, std::string> redirects = {});
    ~TLSServer();
    TLSServer(const TLSServer&) = delete;
    TLSServer& operator=(const TLSServer&) = delete;

    std::string url() const;                              // "https://127.0.0.1:PORT"
    const std::string& certFile() const { return cert_; }  // PEM of the certificate
    std::string hashName() const { return hashName_; }    // "<subject hash>.0", as a CA folder names it

private:
    std::string cert_, key_, hashName_;
    httplib::SSLServer* server_ = nullptr;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace testsupport
