// The libcurl set-up that every HTTP exchange of the program shares: the API
// client's transport and the release download make their handles here, so
// that proxies, certificates, protocols and compression are configured once.
#pragma once

#include <memory>

typedef void CURL;

namespace http {

struct HandleCloser {
    void operator()(CURL* curl) const;
};
using Handle = std::unique_ptr<CURL, HandleCloser>;

// A new easy handle, or an empty one when libcurl cannot make it. Set on it:
// - compressed answers asked for and unpacked (every encoding libcurl has);
// - HTTP/2 where a TLS server offers it, HTTP/1.1 otherwise;
// - http and https only;
// - redirects not followed: each caller follows them hop by hop, as its own
//   rules say (who gets the token, which hops are allowed);
// - TLS verified against the system's store, or against the certificates
//   that SSL_CERT_FILE / SSL_CERT_DIR name;
// - proxies from the usual environment variables (libcurl's own default).
Handle openHandle();

}  // namespace http
