// libcurl, opened on first use. The executable does not link libcurl: the
// curl_* functions the program calls are defined in curl_library.cpp, which
// opens libcurl.so.4 the first time any of them is called and hands each call
// on to the library's own function. Call sites use the plain libcurl API.
// A function newly called anywhere needs its line in that file's table (the
// link fails without it; tests/linkage_test.sh checks the table holds
// nothing the program does not call).
#pragma once

#include "util/error.h"

namespace http {

// Opens libcurl (once per process) and looks up every function of the
// table. The error, a util::LibraryMissingError, names the Debian package.
const util::Status& loadCurlLibrary();

}  // namespace http
