// The references of KiCad 5 schematics and Altium projects, and where they
// lead: the first byte picks the format, the rest is the file. A name that
// resolves must stay below the folder of the file that names it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "design/kicad_schematic.h"
#include "design/references.h"
#include "fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto format = data[0] % 2 == 0 ? design::ReferenceFormat::KicadLegacySchematic : design::ReferenceFormat::AltiumProject;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto refs = design::referencesOf(format, text);
    if (!refs) return 0;
    for (const auto& r : *refs) {
        check(!r.empty() && r.size() <= design::kMaxReferenceBytes, "a reference out of bounds", r);
        check(r.find('\0') == std::string::npos, "a reference with a NUL byte", r);
        for (std::string_view from : {"top.sch", "a/b/top.PrjPcb"}) {
            auto path = design::resolveReference(from, r);
            if (!path) continue;
            check(!path->empty() && !path->starts_with('/'), "a resolved path that is absolute or empty", *path);
            const std::string wrapped = "/" + *path + "/";
            check(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos &&
                      wrapped.find("//") == std::string::npos && path->find('\\') == std::string::npos,
                  "a resolved path that is not plain", *path);
        }
    }
    return 0;
}
