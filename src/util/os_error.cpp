#include "util/os_error.h"

#include <string.h>

#include "util/text.h"

namespace util {

std::string osErrorText(int errnum) {
    char buf[256];
    // The GNU strerror_r: the text may be a static string instead of buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return lowerInitial(text);
}

}  // namespace util
