// The release's checksum list as a server may send it: the entry for this
// build's target is found, or nothing, never more than one field of one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/update.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    const std::string sum = update::findChecksum(list, update::kTargetOS, update::kTargetArch);
    if (sum.empty()) return 0;
    check(list.find(sum) != std::string_view::npos, "a checksum that is not in the list", sum);
    check(sum.find_first_of(" \t\r\n") == std::string::npos, "a checksum with white space or a line break", sum);
    return 0;
}
