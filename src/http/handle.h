// The libcurl set-up that every HTTP exchange of the program shares: the API
// client's transport and the release download make their handles here, so
// that proxies, certificates, protocols and compression are configured once.
#pragma once

#include <memory>

#include "util/cert_env.h"
#include "util/error.h"

typedef void CURL;

namespace http {

struct HandleCloser {
    void operator()(CURL* curl) const;
};
using Handle = std::unique_ptr<CURL, HandleCloser>;

// The system's certificates, one file per certificate under its subject's
// hash, as OpenSSL looks them up.
inline constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

// A new easy handle, or an empty one when libcurl cannot make it (see
// openFailure). Set on it:
// - compressed answers asked for and unpacked (every encoding libcurl has);
// - HTTP/2 where a TLS server offers it, HTTP/1.1 otherwise;
// - http and https only;
// - redirects not followed: each caller follows them hop by hop, as its own
//   rules say (who gets the token, which hops are allowed);
// - TLS verified as setTrustStore says;
// - proxies from the usual environment variables (libcurl's own default).
Handle openHandle(const util::CertificateEnvironment& certs);

// Why openHandle gave an empty handle: libcurl could not be loaded (the
// error names its package), or it could not make a handle.
util::Error openFailure();

// The certificates a TLS peer is verified against. The system's are looked
// up by hash in kSystemCertificateFolder, so that a connection reads only
// the few certificates its chain needs instead of parsing the whole bundle
// at every start. SSL_CERT_FILE's bundle replaces the system's bundle (the
// system's folder stays); SSL_CERT_DIR's folders (a list separated by ":")
// are trusted beside the system's certificates.
void setTrustStore(CURL* curl, const util::CertificateEnvironment& certs);

}  // namespace http
