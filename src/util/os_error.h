// The operating system's text for an error number, as every message of the
// program shows it.
#pragma once

#include <string>

namespace util {

// strerror's text with a lower-case first letter, so that it reads on after
// a colon: "no such file or directory", "connection refused". A first word
// that holds more capitals is a name and stays as it is ("RFS specific
// error"). Numbers the system does not know give "unknown error N".
std::string osErrorText(int errnum);

}  // namespace util
