#include "importer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "design/csv.h"
#include "util/text.h"

namespace devserver {

namespace {

std::string lower(std::string_view s) { return util::toLower(s); }

// The last extension in lower case, with its dot: "a/Main.KICAD_SCH" gives ".kicad_sch". The
// folder part is cut off first, so a dot in a folder name is not taken for an extension.
std::string extensionOf(std::string_view name) {
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    return lower(name.substr(dot));
}

std::string normaliseHeader(std::string_view h) {
    std::string out;
    for (char c : lower(util::trim(h)))
        if (c != ' ' && c != '_' && c != '-' && c != '.') out += c;
    return out;
}

// Splits on commas, semicolons and blanks in any mixture, without empty entries: "R1, R2;R3" gives
// three references. A range such as "R1-R3" stays one entry.
std::vector<std::string> splitRefs(std::string_view cell) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < cell.size()) {
        size_t b = cell.find_first_not_of(", ;\t\r\n", i);
        if (b == std::string_view::npos) break;
        size_t e = cell.find_first_of(", ;\t\r\n", b);
        out.emplace_back(cell.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        i = e == std::string_view::npos ? cell.size() : e;
    }
    return out;
}

// A lower rank wins in importDesign. A tool that is not listed ranks after all the others, as find
// then returns the end.
int toolRank(const std::string& tool) {
    static const std::vector<std::string> order = {"KiCad", "Altium", "Eagle", "IPC-2581", "CSV"};
    auto it = std::find(order.begin(), order.end(), tool);
    return static_cast<int>(it - order.begin());
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

// Orders references by letters, then number, then the rest, so R2 comes before R10. The number
// stays a string of digits and is never converted, so its length cannot overflow anything.
bool refLess(std::string_view a, std::string_view b) {
    auto split = [](std::string_view r) {
        size_t i = 0;
        while (i < r.size() && !std::isdigit(static_cast<unsigned char>(r[i]))) ++i;
        size_t j = i;
        while (j < r.size() && std::isdigit(static_cast<unsigned char>(r[j]))) ++j;
        std::string_view digits = r.substr(i, j - i);
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        return std::tuple{r.substr(0, i), digits, r.substr(j)};
    };
    auto [pa, na, ra] = split(a);
    auto [pb, nb, rb] = split(b);
    if (pa != pb) return pa < pb;
    // Without leading zeros the longer number is the larger; at equal length text order equals
    // numeric order.
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    if (ra != rb) return ra < rb;
    // Reached for R1 and R01, which are equal in every part. The full text decides, so that only
    // identical strings compare as equal.
    return a < b;
}

// Not only the formats parsed here: for .sch and .brd the content is needed by toolOf, which tells
// two tools apart by the first bytes.
bool wantsContent(std::string_view filename) {
    std::string ext = extensionOf(filename);
    return ext == ".kicad_sch" || ext == ".kicad_pcb" || ext == ".csv" || ext == ".sch" || ext == ".brd";
}

// data may be null, in which case .sch and .brd fall back to "Eagle". For other extensions the
// content plays no part.
std::optional<std::string> toolOf(std::string_view filename, const std::string* data) {
    std::string ext = extensionOf(filename);
    if (ext.starts_with(".kicad_")) {
        static const std::set<std::string> kicad = {".kicad_pro", ".kicad_pcb", ".kicad_sch", ".kicad_mod", ".kicad_sym", ".kicad_wks"};
        if (kicad.count(ext)) return "KiCad";
        return std::nullopt;
    }
    std::string_view head = data ? std::string_view(*data).substr(0, 1024) : std::string_view();
    if (ext == ".sch") return head.starts_with("EESchema") ? "KiCad" : "Eagle";
    if (ext == ".brd") return head.starts_with("PCBNEW") ? "KiCad" : "Eagle";
    if (ext == ".pcbdoc" || ext == ".schdoc" || ext == ".prjpcb" || ext == ".pcblib" || ext == ".schlib") return "Altium";
    if (ext == ".cvg") return "IPC-2581";
    if (ext == ".csv") return "CSV";
    return std::nullopt;
}

util::Result<std::vector<Component>> parseCsvBom(std::string_view text) {
    auto rows = TF_TRY(design::readCsv(text));
    if (rows.empty()) return util::fail("empty table");

    static const std::set<std::string> refNames = {"reference", "references", "designator", "designators", "ref", "refs",
                                                   "refdes", "referencedesignator", "referencedesignators"};
    static const std::set<std::string> valueNames = {"value", "val", "comment"};
    static const std::set<std::string> footprintNames = {"footprint", "package"};
    static const std::set<std::string> descriptionNames = {"description", "desc"};
    int refCol = -1, valueCol = -1, footprintCol = -1, descriptionCol = -1;
    const auto& header = rows[0];
    for (size_t i = 0; i < header.size(); ++i) {
        std::string h = normaliseHeader(header[i]);
        auto set = [&](int& col, const std::set<std::string>& names) {
            if (col < 0 && names.count(h)) col = static_cast<int>(i);
        };
        set(refCol, refNames);
        set(valueCol, valueNames);
        set(footprintCol, footprintNames);
        set(descriptionCol, descriptionNames);
    }
    if (refCol < 0) return util::fail("no reference column in the header (expected Reference, Designator or Designators)");

    auto cell = [](const std::vector<std::string>& row, int col) -> std::string {
        if (col < 0 || static_cast<size_t>(col) >= row.size()) return {};
        return std::string(util::trim(row[static_cast<size_t>(col)]));
    };
    std::vector<Component> out;
    std::set<std::string> seen;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        for (auto& ref : splitRefs(cell(row, refCol))) {
            if (ref.starts_with("#") || !seen.insert(ref).second) continue;
            out.push_back(Component{ref, cell(row, valueCol), cell(row, footprintCol), cell(row, descriptionCol), false});
        }
    }
    return out;
}

// One line per distinct pair of value and footprint. Sorting comes first, which orders both the
// references in a line and the lines by their first reference: R1 10k, R2 4k7 and R10 10k with one
// footprint give the lines R1, R10 and then R2.
std::vector<ImportedLine> groupComponents(const std::vector<Component>& components) {
    std::vector<const Component*> sorted;
    std::set<std::string> seen;
    for (const auto& c : components)
        if (!c.ref.starts_with("#") && seen.insert(c.ref).second) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Component* a, const Component* b) { return refLess(a->ref, b->ref); });

    std::vector<ImportedLine> lines;
    // Holds positions and not pointers, since lines may move its elements as it grows.
    std::map<std::pair<std::string, std::string>, size_t> index;
    for (const Component* c : sorted) {
        // Texts are compared as written, so "10k" and "10K" form separate lines.
        auto key = std::pair{c->value, c->footprint};
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, lines.size()).first;
            lines.push_back(ImportedLine{c->value, c->footprint, c->description, {}, {}});
        }
        ImportedLine& line = lines[it->second];
        // Components of a line can differ in description; the first non-empty one in reference
        // order is kept.
        if (line.description.empty()) line.description = c->description;
        line.refs.push_back(c->ref);
        // Such a reference is in both lists, so dnpRefs is a subset of refs.
        if (c->dnp) line.dnpRefs.push_back(c->ref);
    }
    return lines;
}

ImportResult importDesign(const std::vector<SourceFile>& files) {
    ImportResult result;
    if (files.empty()) {
        result.error = "no files to import";
        return result;
    }
    // A design's BOM comes from its schematics; without any, from its
    // boards; without those, from BOM tables. Each board and each table is
    // a design of its own: two of them may use the same references.
    enum Kind { Schematic, Board, Table };
    std::vector<NamedText> schematics;
    std::vector<std::string> projects;
    std::vector<std::vector<Component>> fromBoards, fromTables;
    std::vector<std::string> readBoards, readTables, notes;
    for (const auto& f : files) {
        // KiCad's autosave beside a design (left there while it runs, or
        // after a crash) holds a copy of that design: read, it doubles it.
        if (design::baseName(f.name).starts_with("_autosave-")) {
            notes.push_back(fmt::format("{}: autosave file, not read", f.name));
            continue;
        }
        auto tool = toolOf(f.name, f.data.get());
        if (tool && (!result.tool || toolRank(*tool) < toolRank(*result.tool))) result.tool = tool;
        std::string ext = extensionOf(f.name);
        if (ext == ".kicad_pro") projects.push_back(f.name);
        std::optional<Kind> kind = ext == ".kicad_sch"   ? std::optional(Schematic)
                                   : ext == ".kicad_pcb" ? std::optional(Board)
                                   : ext == ".csv"       ? std::optional(Table)
                                                         : std::nullopt;
        if (!kind) {
            notes.push_back(tool ? fmt::format("{}: {} file, not read", f.name, *tool) : fmt::format("{}: not a design file", f.name));
            continue;
        }
        if (!f.data) {
            notes.push_back(f.size > kMaxParsedFileBytes ? fmt::format("{}: larger than {} MiB, not read", f.name, kMaxParsedFileBytes >> 20)
                                                         : fmt::format("{}: content missing", f.name));
            continue;
        }
        if (*kind == Schematic) {
            schematics.push_back({f.name, *f.data});
            continue;
        }
        auto parsed = *kind == Board ? parseKicadBoard(*f.data) : parseCsvBom(*f.data);
        if (!parsed) {
            notes.push_back(fmt::format("{}: {}", f.name, parsed.error().text()));
            continue;
        }
        (*kind == Board ? fromBoards : fromTables).push_back(std::move(*parsed));
        (*kind == Board ? readBoards : readTables).push_back(f.name);
    }
    SchematicImport fromSchematics = readKicadSchematics(schematics, projects);
    notes.insert(notes.end(), fromSchematics.unreadable.begin(), fromSchematics.unreadable.end());

    std::vector<std::vector<Component>> designs;
    const std::vector<std::string>* read = nullptr;
    std::vector<std::string> warnings;
    if (!fromSchematics.read.empty()) {
        for (auto& d : fromSchematics.designs) designs.push_back(std::move(d.components));
        read = &fromSchematics.read;
        warnings = fromSchematics.warnings;
        std::set<std::string> uploaded;
        for (const auto& f : files) uploaded.insert(design::baseName(f.name));
        for (const auto& p : projects) {
            std::string root = design::stemOf(p) + ".kicad_sch";
            if (!uploaded.count(root)) warnings.push_back(fmt::format("{}, the root schematic of {}, was not uploaded", root, design::baseName(p)));
        }
    } else if (!readBoards.empty()) {
        designs = std::move(fromBoards);
        read = &readBoards;
    } else if (!readTables.empty()) {
        designs = std::move(fromTables);
        read = &readTables;
    } else {
        result.error = "no schematic, board or BOM file could be read";
        if (!notes.empty()) result.error += " (" + join(notes, "; ") + ")";
        return result;
    }
    for (const auto& d : designs) {
        auto lines = groupComponents(d);
        result.lines.insert(result.lines.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    size_t placements = 0;
    for (const auto& l : result.lines) placements += l.refs.size();
    result.summary = fmt::format("imported {} BOM line(s) with {} placement(s) from {}", result.lines.size(), placements, join(*read, ", "));
    if (!warnings.empty()) result.summary += " (" + join(warnings, "; ") + ")";
    return result;
}

}  // namespace devserver
