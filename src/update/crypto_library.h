// libcrypto, opened on first use, as libcurl is (see http/curl_library.h):
// the EVP_* functions the checksum code calls are defined in
// crypto_library.cpp and hand each call on to libcrypto.so.3.
#pragma once

#include "util/error.h"

namespace update {

// Opens libcrypto (once per process) and looks up every function of the
// table. The error, a util::LibraryMissingError, names the Debian package.
const util::Status& loadCryptoLibrary();

}  // namespace update
