// CSV BOM tables from anyone: read within the limits, no blank record kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "design/csv.h"
#include "fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rows = design::readCsv(text, {.maxFields = 4096});
    if (!rows) return 0;
    size_t fields = 0;
    for (const auto& row : *rows) {
        check(!std::all_of(row.begin(), row.end(), [](const auto& f) { return f.empty(); }), "a blank record kept");
        fields += row.size();
    }
    check(fields <= 4096 + 1, "more fields than the limit");
    return 0;
}
