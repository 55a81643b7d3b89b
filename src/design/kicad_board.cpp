#include "design/kicad_board.h"

#include <optional>
#include <set>
#include <string>

#include "design/sexpr.h"

namespace design {

namespace {

// Text of a footprint field: the property of newer files, else the
// fp_text of older ones.
std::string footprintField(const SNode& fp, std::string_view property, std::optional<std::string_view> fpText) {
    for (const auto& c : fp.items) {
        if (headOf(c) == "property" && atomAt(&c, 1) == property) return atomAt(&c, 2);
    }
    if (!fpText) return {};
    for (const auto& c : fp.items) {
        if (headOf(c) == "fp_text" && atomAt(&c, 1) == *fpText) return atomAt(&c, 2);
    }
    return {};
}

}  // namespace

util::Result<std::vector<Component>> parseKicadBoard(std::string_view text) {
    auto tree = parseSexpr(text);
    if (!tree) return util::fail(tree.error());
    const SNode& root = *tree;
    if (headOf(root) != "kicad_pcb") return util::fail("not a KiCad board (no kicad_pcb expression)");
    std::vector<Component> out;
    std::set<std::string> seen;
    for (const auto& fp : root.items) {
        // "module" in files older than KiCad 6.
        if (headOf(fp) != "footprint" && headOf(fp) != "module") continue;
        bool dnp = false, excluded = false;
        if (const SNode* attr = childOf(fp, "attr")) {
            for (size_t i = 1; i < attr->items.size(); ++i) {
                const std::string& a = atomAt(attr, i);
                if (a == "exclude_from_bom" || a == "virtual") excluded = true;
                if (a == "dnp") dnp = true;
            }
        }
        if (excluded) continue;
        Component c;
        c.ref = footprintField(fp, "Reference", "reference");
        if (c.ref.empty() || c.ref.starts_with("#") || !seen.insert(c.ref).second) continue;
        c.value = footprintField(fp, "Value", "value");
        c.footprint = atomAt(&fp, 1);
        c.description = footprintField(fp, "Description", std::nullopt);
        c.dnp = dnp;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace design
