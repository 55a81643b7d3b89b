// Timestamps from the platform shown in tables: RFC 3339 text becomes
// "YYYY-MM-DD hh:mm:ss UTC", anything else is shown as it came.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/helpers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view t(reinterpret_cast<const char*>(data), size);
    const std::string shown = cmd::formatTime(t);
    // A converted time is always in UTC, and converting it again is not
    // possible (it is no longer RFC 3339); an unconverted text is unchanged.
    if (shown != t) fuzzsupport::check(shown.ends_with(" UTC"), "a converted time not in UTC", shown);
    return 0;
}
