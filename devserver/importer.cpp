#include "importer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace devserver {

namespace {

std::string lower(std::string_view s) { return util::toLower(s); }

std::string extensionOf(std::string_view name) {
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    return lower(name.substr(dot));
}

size_t lineAt(std::string_view text, size_t pos) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(pos, text.size())), '\n'));
}

// ---------------------------------------------------------------- S-expressions

struct SNode {
    bool list = false;
    std::string atom;  // text of an atom (quoted or not)
    std::vector<SNode> items;
};

constexpr size_t kMaxDepth = 200;

util::Result<SNode> parseSexpr(std::string_view text) {
    SNode root;  // holder of the top-level values
    root.list = true;
    std::vector<SNode*> stack{&root};
    std::vector<size_t> opened;  // byte offsets of the open parentheses
    size_t i = 0;
    auto atEnd = [&] { return i >= text.size(); };
    while (!atEnd()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            ++i;
        } else if (c == '(') {
            if (stack.size() > kMaxDepth) return util::fail(util::errorf("nesting deeper than {} levels on line {}", kMaxDepth, lineAt(text, i)));
            stack.back()->items.push_back(SNode{true, {}, {}});
            stack.push_back(&stack.back()->items.back());
            opened.push_back(i);
            ++i;
        } else if (c == ')') {
            if (stack.size() == 1) return util::fail(util::errorf("unexpected ')' on line {}", lineAt(text, i)));
            stack.pop_back();
            opened.pop_back();
            ++i;
        } else if (c == '"') {
            size_t start = i++;
            std::string s;
            bool closed = false;
            while (!atEnd()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && !atEnd()) {
                    char e = text[i++];
                    switch (e) {
                        case 'n': s += '\n'; break;
                        case 't': s += '\t'; break;
                        case 'r': s += '\r'; break;
                        default: s += e;
                    }
                    continue;
                }
                s += d;
            }
            if (!closed) return util::fail(util::errorf("unterminated string starting on line {}", lineAt(text, start)));
            stack.back()->items.push_back(SNode{false, std::move(s), {}});
        } else {
            size_t start = i;
            // strchr finds the terminator too: a NUL byte must count as part of
            // the atom, or an empty atom would be added at the same place forever.
            while (!atEnd() && (text[i] == '\0' || !std::strchr(" \t\r\n\f()\"", text[i]))) ++i;
            stack.back()->items.push_back(SNode{false, std::string(text.substr(start, i - start)), {}});
        }
    }
    if (stack.size() > 1) return util::fail(util::errorf("unbalanced '(' opened on line {}", lineAt(text, opened.back())));
    if (root.items.size() != 1 || !root.items[0].list)
        return util::fail("expected exactly one parenthesised expression");
    return std::move(root.items[0]);
}

const std::string& headOf(const SNode& n) {
    static const std::string none;
    if (!n.list || n.items.empty() || n.items[0].list) return none;
    return n.items[0].atom;
}

const SNode* childOf(const SNode& n, std::string_view name) {
    for (const auto& c : n.items)
        if (headOf(c) == name) return &c;
    return nullptr;
}

// The atom at position i of a list, or empty.
std::string atomAt(const SNode* n, size_t i) {
    if (!n || i >= n->items.size() || n->items[i].list) return {};
    return n->items[i].atom;
}

std::map<std::string, std::string> propertiesOf(const SNode& n) {
    std::map<std::string, std::string> props;
    for (const auto& c : n.items)
        if (headOf(c) == "property") props.emplace(atomAt(&c, 1), atomAt(&c, 2));
    return props;
}

// ---------------------------------------------------------------- CSV

std::string normaliseHeader(std::string_view h) {
    std::string out;
    for (char c : lower(util::trim(h)))
        if (c != ' ' && c != '_' && c != '-' && c != '.') out += c;
    return out;
}

char detectDelimiter(std::string_view text) {
    bool quoted = false;
    int comma = 0, semi = 0, tab = 0;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        comma += c == ',';
        semi += c == ';';
        tab += c == '\t';
    }
    if (comma > 0) return ',';
    if (semi > 0) return ';';
    if (tab > 0) return '\t';
    return ',';
}

util::Result<std::vector<std::vector<std::string>>> csvRecords(std::string_view text, char delim) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool inQuotes = false;
    bool fieldQuoted = false;
    size_t quoteStart = 0;
    auto endField = [&] {
        row.push_back(fieldQuoted ? field : std::string(util::trim(field)));
        field.clear();
        fieldQuoted = false;
    };
    auto endRow = [&] {
        endField();
        bool blank = std::all_of(row.begin(), row.end(), [](const std::string& f) { return f.empty(); });
        if (!blank) rows.push_back(std::move(row));
        row.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"' && util::trim(field).empty()) {
            field.clear();
            inQuotes = true;
            fieldQuoted = true;
            quoteStart = i;
        } else if (c == delim) {
            endField();
        } else if (c == '\n') {
            endRow();
        } else if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') endRow();
        } else {
            field += c;
        }
    }
    if (inQuotes) return util::fail(util::errorf("unterminated quoted field starting on line {}", lineAt(text, quoteStart)));
    if (!field.empty() || !row.empty()) endRow();
    return rows;
}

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
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    if (ra != rb) return ra < rb;
    return a < b;
}

bool wantsContent(std::string_view filename) {
    std::string ext = extensionOf(filename);
    return ext == ".kicad_sch" || ext == ".kicad_pcb" || ext == ".csv" || ext == ".sch" || ext == ".brd";
}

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

// ---------------------------------------------------------------- KiCad schematics

namespace {

// One reference of a symbol: the sheet path it belongs to and what the
// design calls the symbol there.
struct InstanceRef {
    std::string project;    // the project whose instance data this is; empty in older files
    std::string path;
    std::string reference;
    std::string value;      // older files keep value and footprint per instance
    std::string footprint;
};

struct SchematicSymbol {
    std::string uuid;
    bool power = false;
    bool inBom = true;
    bool dnp = false;
    std::string reference, value, footprint, description;  // its own properties
    std::vector<InstanceRef> instances;                    // from its instance data, every project
};

// A sheet symbol: where a sub-sheet file is placed.
struct SheetUse {
    std::string uuid;
    std::string file;  // as the sheet symbol names it, possibly with folders
};

struct SchematicFile {
    std::string name;
    std::string uuid;
    std::vector<SchematicSymbol> symbols;
    std::vector<SheetUse> sheets;
    // Older files keep every reference of the design in the root file, by
    // the sheet path (without the root) followed by the symbol's uuid.
    std::map<std::string, InstanceRef> legacyInstances;
};

std::string baseName(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name without folders and without its last extension: a project's
// name, which its root schematic and its instance data share.
std::string stemOf(std::string_view path) {
    std::string name = baseName(path);
    auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Every (path "..." (reference "...")) below n, wherever the file version
// nests them (directly, or per project), with the project they belong to.
void collectInstancePaths(const SNode& n, std::vector<InstanceRef>& out, const std::string& project = {}) {
    for (const auto& c : n.items) {
        if (!c.list) continue;
        if (headOf(c) == "path") {
            out.push_back(
                {project, atomAt(&c, 1), atomAt(childOf(c, "reference"), 1), atomAt(childOf(c, "value"), 1), atomAt(childOf(c, "footprint"), 1)});
            continue;
        }
        collectInstancePaths(c, out, headOf(c) == "project" ? atomAt(&c, 1) : project);
    }
}

bool isYes(const SNode* n) { return n && (n->items.size() == 1 || atomAt(n, 1) == "yes"); }

util::Result<SchematicFile> parseSchematicFile(std::string name, std::string_view text) {
    auto tree = parseSexpr(text);
    if (!tree) return util::fail(tree.error());
    const SNode& root = *tree;
    if (headOf(root) != "kicad_sch") return util::fail("not a KiCad schematic (no kicad_sch expression)");

    SchematicFile file;
    file.name = std::move(name);
    file.uuid = atomAt(childOf(root, "uuid"), 1);

    // Library descriptions and power flags, for instances that carry none of
    // their own.
    std::map<std::string, std::string> libDescriptions;
    std::set<std::string> powerSymbols;
    if (const SNode* libs = childOf(root, "lib_symbols")) {
        for (const auto& sym : libs->items) {
            if (headOf(sym) != "symbol") continue;
            auto props = propertiesOf(sym);
            libDescriptions[atomAt(&sym, 1)] = props.count("Description") ? props["Description"] : props["ki_description"];
            if (childOf(sym, "power")) powerSymbols.insert(atomAt(&sym, 1));
        }
    }
    if (const SNode* inst = childOf(root, "symbol_instances")) {
        std::vector<InstanceRef> refs;
        collectInstancePaths(*inst, refs);
        for (auto& r : refs) file.legacyInstances.emplace(r.path, std::move(r));
    }

    for (const auto& item : root.items) {
        if (headOf(item) == "sheet") {
            auto props = propertiesOf(item);
            std::string sheetFile = props.count("Sheetfile") ? props["Sheetfile"] : props["Sheet file"];
            if (!sheetFile.empty()) file.sheets.push_back({atomAt(childOf(item, "uuid"), 1), std::move(sheetFile)});
            continue;
        }
        if (headOf(item) != "symbol") continue;
        SchematicSymbol sym;
        std::string libId = atomAt(childOf(item, "lib_id"), 1);
        sym.uuid = atomAt(childOf(item, "uuid"), 1);
        sym.power = libId.starts_with("power:") || powerSymbols.count(libId);
        sym.inBom = atomAt(childOf(item, "in_bom"), 1) != "no";
        sym.dnp = isYes(childOf(item, "dnp"));
        auto props = propertiesOf(item);
        sym.reference = props["Reference"];
        sym.value = props["Value"];
        sym.footprint = props["Footprint"];
        sym.description = props.count("Description") && !props["Description"].empty() ? props["Description"] : libDescriptions[libId];
        if (const SNode* inst = childOf(item, "instances")) collectInstancePaths(*inst, sym.instances);
        file.symbols.push_back(std::move(sym));
    }
    return file;
}

// Sheet instances walked per design at most; a hierarchy that reuses sheets
// at many levels multiplies quickly.
constexpr size_t kMaxSheetVisits = 10000;
constexpr size_t kMaxSheetDepth = 64;

// The walks through the designs' sheets, each from its root file down. The
// limits hold for all designs together.
class SheetWalk {
public:
    SheetWalk(const std::map<std::string, const SchematicFile*>& byName, std::vector<std::string>& warnings)
        : byName_(byName), warnings_(warnings) {}

    // The design whose root file this is; visited collects every file read.
    SchematicDesign walkRoot(const SchematicFile& root, std::set<const SchematicFile*>& visited) {
        SchematicDesign design;
        design.root = root.name;
        out_ = &design.components;
        seen_.clear();
        visited_ = &visited;
        project_ = stemOf(root.name);
        legacy_ = &root.legacyInstances;
        stack_.clear();
        walk(root, root.uuid.empty() ? "" : "/" + root.uuid, "");
        return design;
    }

private:
    // path: the sheet path as the symbols' own instance data writes it
    // (starting with the root's uuid); legacyPath: as the root file's
    // symbol_instances writes it (without the root).
    void walk(const SchematicFile& f, const std::string& path, const std::string& legacyPath) {
        if (++visits_ > kMaxSheetVisits) {
            warnOnce(fmt::format("more than {} sheet instances; the rest was not read", kMaxSheetVisits));
            return;
        }
        stack_.push_back(&f);
        visited_->insert(&f);
        for (const auto& sym : f.symbols) {
            if (sym.power || !sym.inBom) continue;
            Component c = place(sym, path, legacyPath);
            if (c.ref.empty() || c.ref.starts_with("#")) continue;
            if (!seen_.insert(c.ref).second) continue;  // further units of a multi-unit symbol
            out_->push_back(std::move(c));
        }
        for (const auto& sheet : f.sheets) {
            auto it = byName_.find(baseName(sheet.file));
            if (it == byName_.end()) {
                warnOnce(fmt::format("{}, used by {}, was not uploaded", sheet.file, f.name));
            } else if (std::find(stack_.begin(), stack_.end(), it->second) != stack_.end()) {
                warnOnce(fmt::format("{} contains itself through its sheets; that sheet was not read again", it->second->name));
            } else if (stack_.size() >= kMaxSheetDepth) {
                warnOnce(fmt::format("sheets nested deeper than {} levels were not read", kMaxSheetDepth));
            } else {
                walk(*it->second, path + "/" + sheet.uuid, legacyPath + "/" + sheet.uuid);
            }
        }
        stack_.pop_back();
    }

    // The symbol as placed on this sheet path. A sheet shared by two
    // projects, or a project copied from another, holds the same path for
    // each project: this design's own instance data comes first.
    Component place(const SchematicSymbol& sym, const std::string& path, const std::string& legacyPath) const {
        Component c{sym.reference, sym.value, sym.footprint, sym.description, sym.dnp};
        for (bool ownProject : {true, false}) {
            for (const auto& inst : sym.instances) {
                if (inst.path == path && !inst.reference.empty() && (!ownProject || inst.project == project_)) {
                    c.ref = inst.reference;
                    return c;
                }
            }
        }
        if (auto it = legacy_->find(legacyPath + "/" + sym.uuid); it != legacy_->end() && !it->second.reference.empty()) {
            c.ref = it->second.reference;
            if (!it->second.value.empty()) c.value = it->second.value;
            if (!it->second.footprint.empty()) c.footprint = it->second.footprint;
            return c;
        }
        // Instance data that does not name this path (a file edited by
        // hand, or copied from another design): the reference the symbol
        // shows, else any reference its instance data has.
        if (c.ref.empty() || c.ref.find('?') != std::string::npos) {
            for (const auto& inst : sym.instances) {
                if (!inst.reference.empty()) {
                    c.ref = inst.reference;
                    break;
                }
            }
        }
        return c;
    }

    void warnOnce(std::string w) {
        if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end()) warnings_.push_back(std::move(w));
    }

    const std::map<std::string, const SchematicFile*>& byName_;
    std::vector<std::string>& warnings_;
    std::vector<Component>* out_ = nullptr;
    std::set<std::string> seen_;  // references already placed in this design
    std::set<const SchematicFile*>* visited_ = nullptr;
    std::string project_;
    const std::map<std::string, InstanceRef>* legacy_ = nullptr;
    std::vector<const SchematicFile*> stack_;
    size_t visits_ = 0;
};

// The designs of parsed schematic files. A design's root is the schematic
// named after an uploaded project file, or a file that no other file uses as
// a sheet; files that no root reaches (sheets that only use each other) are
// walked as roots of their own, so that every file is read.
std::vector<SchematicDesign> designsOf(const std::vector<SchematicFile>& files, const std::vector<std::string>& projects,
                                       std::vector<std::string>& warnings, std::set<const SchematicFile*>& visited) {
    std::map<std::string, const SchematicFile*> byName;
    for (const auto& f : files) byName.emplace(baseName(f.name), &f);
    std::set<const SchematicFile*> used;
    for (const auto& f : files) {
        for (const auto& sheet : f.sheets) {
            auto it = byName.find(baseName(sheet.file));
            if (it != byName.end() && it->second != &f) used.insert(it->second);
        }
    }
    std::set<std::string> projectRoots;
    for (const auto& p : projects) projectRoots.insert(stemOf(p) + ".kicad_sch");

    std::vector<SchematicDesign> designs;
    SheetWalk walk(byName, warnings);
    for (const auto& f : files)
        if (!used.count(&f) || projectRoots.count(baseName(f.name))) designs.push_back(walk.walkRoot(f, visited));
    for (const auto& f : files)
        if (!visited.count(&f)) designs.push_back(walk.walkRoot(f, visited));
    return designs;
}

// ---------------------------------------------------------------- KiCad boards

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

SchematicImport importKicadSchematics(const std::vector<NamedText>& files, const std::vector<std::string>& projects) {
    SchematicImport result;
    std::vector<SchematicFile> parsed;
    for (const auto& f : files) {
        auto file = parseSchematicFile(f.name, f.text);
        if (!file) {
            result.unreadable.push_back(fmt::format("{}: {}", f.name, file.error().text()));
            continue;
        }
        parsed.push_back(std::move(*file));
    }
    std::set<const SchematicFile*> visited;
    result.designs = designsOf(parsed, projects, result.warnings, visited);
    for (const auto& f : parsed)
        if (visited.count(&f)) result.read.push_back(f.name);
    return result;
}

util::Result<std::vector<Component>> parseKicadSchematic(std::string_view text) {
    auto file = parseSchematicFile("", text);
    if (!file) return util::fail(file.error());
    std::vector<SchematicFile> files;
    files.push_back(std::move(*file));
    std::vector<std::string> warnings;
    std::set<const SchematicFile*> visited;
    auto designs = designsOf(files, {}, warnings, visited);
    return std::move(designs.front().components);
}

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

util::Result<std::vector<Component>> parseCsvBom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto rows = csvRecords(text, detectDelimiter(text));
    if (!rows) return util::fail(rows.error());
    if (rows->empty()) return util::fail("empty table");

    static const std::set<std::string> refNames = {"reference", "references", "designator", "designators", "ref", "refs",
                                                   "refdes", "referencedesignator", "referencedesignators"};
    static const std::set<std::string> valueNames = {"value", "val", "comment"};
    static const std::set<std::string> footprintNames = {"footprint", "package"};
    static const std::set<std::string> descriptionNames = {"description", "desc"};
    int refCol = -1, valueCol = -1, footprintCol = -1, descriptionCol = -1;
    const auto& header = (*rows)[0];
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
    for (size_t r = 1; r < rows->size(); ++r) {
        const auto& row = (*rows)[r];
        for (auto& ref : splitRefs(cell(row, refCol))) {
            if (ref.starts_with("#") || !seen.insert(ref).second) continue;
            out.push_back(Component{ref, cell(row, valueCol), cell(row, footprintCol), cell(row, descriptionCol), false});
        }
    }
    return out;
}

std::vector<ImportedLine> groupComponents(const std::vector<Component>& components) {
    std::vector<const Component*> sorted;
    std::set<std::string> seen;
    for (const auto& c : components)
        if (!c.ref.starts_with("#") && seen.insert(c.ref).second) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Component* a, const Component* b) { return refLess(a->ref, b->ref); });

    std::vector<ImportedLine> lines;
    std::map<std::pair<std::string, std::string>, size_t> index;
    for (const Component* c : sorted) {
        auto key = std::pair{c->value, c->footprint};
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, lines.size()).first;
            lines.push_back(ImportedLine{c->value, c->footprint, c->description, {}, {}});
        }
        ImportedLine& line = lines[it->second];
        if (line.description.empty()) line.description = c->description;
        line.refs.push_back(c->ref);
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
    SchematicImport fromSchematics = importKicadSchematics(schematics, projects);
    notes.insert(notes.end(), fromSchematics.unreadable.begin(), fromSchematics.unreadable.end());

    std::vector<std::vector<Component>> designs;
    const std::vector<std::string>* read = nullptr;
    std::vector<std::string> warnings;
    if (!fromSchematics.read.empty()) {
        for (auto& d : fromSchematics.designs) designs.push_back(std::move(d.components));
        read = &fromSchematics.read;
        warnings = fromSchematics.warnings;
        std::set<std::string> uploaded;
        for (const auto& f : files) uploaded.insert(baseName(f.name));
        for (const auto& p : projects) {
            std::string root = stemOf(p) + ".kicad_sch";
            if (!uploaded.count(root)) warnings.push_back(fmt::format("{}, the root schematic of {}, was not uploaded", root, baseName(p)));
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
