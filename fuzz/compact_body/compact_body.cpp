// The body of a failed answer as the error report shows it: one line, white
// space runs folded, cut after a bounded number of bytes, then made safe for
// the terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/report.h"
#include "fuzz_support.h"
#include "util/display.h"
#include "util/text.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string compact = cmd::compactResponseBody(body);
    check(!compact.empty(), "an empty compact body");
    check(compact.find('\n') == std::string::npos, "a compact body over more than one line", compact);
    check(compact.size() <= util::kShownBodyBytes + 3, "a compact body over its limit", compact);
    const std::string shown = util::displayText(compact);
    check(shown.find('\n') == std::string::npos && shown.find('\x1b') == std::string::npos,
          "control characters reach the terminal", shown);
    return 0;
}
