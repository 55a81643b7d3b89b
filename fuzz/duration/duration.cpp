// Durations typed on the command line (--interval, --timeout and the like):
// parsed, and whatever parses is written back in the program's own form,
// which must parse to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/text.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    auto d = util::parseDuration(s);
    if (!d) return 0;
    const std::string shown = util::formatDuration(*d);
    auto back = util::parseDuration(shown);
    check(back.has_value(), "a formatted duration does not parse", shown);
    check(*back == *d, "a duration changes through its formatted form", shown);
    return 0;
}
