#include "design/kicad_schematic.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "design/references.h"
#include "design/sexpr.h"

namespace design {

std::string baseName(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stemOf(std::string_view path) {
    std::string name = baseName(path);
    auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

namespace {

// The text of a property: the one of this name, else (when id is given)
// the one whose (id N) is id. KiCad 6 wrote the names of some mandatory
// fields in the user's language; the ids stayed the same.
std::optional<std::string> propertyOf(const SNode& n, std::initializer_list<std::string_view> names, std::optional<int> id) {
    for (std::string_view name : names) {
        for (const auto& c : n.items)
            if (headOf(c) == "property" && atomAt(&c, 1) == name) return atomAt(&c, 2);
    }
    if (!id) return std::nullopt;
    const std::string want = std::to_string(*id);
    for (const auto& c : n.items) {
        if (headOf(c) != "property") continue;
        if (atomAt(childOf(c, "id"), 1) == want) return atomAt(&c, 2);
    }
    return std::nullopt;
}

std::string propertyText(const SNode& n, std::initializer_list<std::string_view> names, std::optional<int> id = std::nullopt) {
    return propertyOf(n, names, id).value_or("");
}

util::Status isSchematic(const SNode& expression) {
    if (headOf(expression) != "kicad_sch") return util::fail("not a KiCad schematic (no kicad_sch expression)");
    return {};
}

util::Result<SNode> parseSchematicTree(std::string_view text) {
    auto tree = parseSexpr(text);
    if (!tree) return util::fail(tree.error());
    TF_TRY(isSchematic(*tree));
    return tree;
}

std::optional<std::string> sheetFileOf(const SNode& sheet) {
    return propertyOf(sheet, {"Sheetfile", "Sheet file"}, 1);
}

// One reference of a symbol: the sheet path it belongs to and what the
// design calls the symbol there.
struct InstanceRef {
    std::string project;  // the project whose instance data this is; empty in older files
    std::string path;
    std::string reference;
    std::string value;  // older files keep value and footprint per instance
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

// Every (path "..." (reference "...")) below n, wherever the file version
// nests them (directly, or per project), with the project they belong to.
void collectInstancePaths(const SNode& n, std::vector<InstanceRef>& out, const std::string& project = {}) {
    for (const auto& c : n.items) {
        if (!c.list) continue;
        if (headOf(c) == "path") {
            out.push_back({project, atomAt(&c, 1), atomAt(childOf(c, "reference"), 1), atomAt(childOf(c, "value"), 1),
                           atomAt(childOf(c, "footprint"), 1)});
            continue;
        }
        collectInstancePaths(c, out, headOf(c) == "project" ? atomAt(&c, 1) : project);
    }
}

bool isYes(const SNode* n) { return n && (n->items.size() == 1 || atomAt(n, 1) == "yes"); }

util::Result<SchematicFile> parseSchematicFile(std::string name, std::string_view text) {
    auto tree = parseSchematicTree(text);
    if (!tree) return util::fail(tree.error());
    const SNode& root = *tree;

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
            libDescriptions[atomAt(&sym, 1)] = propertyText(sym, {"Description", "ki_description"});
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
            std::string sheetFile = sheetFileOf(item).value_or("");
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
        sym.reference = propertyText(item, {"Reference"}, 0);
        sym.value = propertyText(item, {"Value"}, 1);
        sym.footprint = propertyText(item, {"Footprint"}, 2);
        std::string description = propertyText(item, {"Description"});
        sym.description = !description.empty() ? description : libDescriptions[libId];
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
    SheetWalk(const std::map<std::string, const SchematicFile*>& byPath, const std::map<std::string, const SchematicFile*>& byName,
              std::vector<std::string>& warnings)
        : byPath_(byPath), byName_(byName), warnings_(warnings) {}

    // The sheet file that f places as file, or nullptr.
    static const SchematicFile* find(const std::map<std::string, const SchematicFile*>& byPath,
                                     const std::map<std::string, const SchematicFile*>& byName, const SchematicFile& f,
                                     const std::string& file) {
        if (auto joined = resolveReference(f.name, file)) {
            if (auto it = byPath.find(*joined); it != byPath.end()) return it->second;
        }
        auto it = byName.find(baseName(file));
        return it == byName.end() ? nullptr : it->second;
    }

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
            const SchematicFile* next = find(byPath_, byName_, f, sheet.file);
            if (next == nullptr) {
                warnOnce(fmt::format("{}, used by {}, was not uploaded", sheet.file, f.name));
            } else if (std::find(stack_.begin(), stack_.end(), next) != stack_.end()) {
                warnOnce(fmt::format("{} contains itself through its sheets; that sheet was not read again", next->name));
            } else if (stack_.size() >= kMaxSheetDepth) {
                warnOnce(fmt::format("sheets nested deeper than {} levels were not read", kMaxSheetDepth));
            } else {
                walk(*next, path + "/" + sheet.uuid, legacyPath + "/" + sheet.uuid);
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

    const std::map<std::string, const SchematicFile*>& byPath_;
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
// named after a project file, or a file that no other file uses as a sheet;
// files that no root reaches (sheets that only use each other) are walked
// as roots of their own, so that every file is read.
std::vector<SchematicDesign> designsOf(const std::vector<SchematicFile>& files, const std::vector<std::string>& projects,
                                       std::vector<std::string>& warnings, std::set<const SchematicFile*>& visited) {
    std::map<std::string, const SchematicFile*> byPath, byName;
    for (const auto& f : files) {
        byPath.emplace(resolveReference("", f.name).value_or(f.name), &f);
        byName.emplace(baseName(f.name), &f);
    }
    std::set<const SchematicFile*> used;
    for (const auto& f : files) {
        for (const auto& sheet : f.sheets) {
            const SchematicFile* s = SheetWalk::find(byPath, byName, f, sheet.file);
            if (s != nullptr && s != &f) used.insert(s);
        }
    }
    std::set<std::string> projectRoots;
    for (const auto& p : projects) projectRoots.insert(stemOf(p) + ".kicad_sch");

    std::vector<SchematicDesign> designs;
    SheetWalk walk(byPath, byName, warnings);
    for (const auto& f : files)
        if (!used.count(&f) || projectRoots.count(baseName(f.name))) designs.push_back(walk.walkRoot(f, visited));
    for (const auto& f : files)
        if (!visited.count(&f)) designs.push_back(walk.walkRoot(f, visited));
    return designs;
}

}  // namespace

// Only the sheets are kept, each as it is read: a schematic of many symbols
// costs the memory of one list at a time, not of its whole tree.
util::Result<std::vector<std::string>> kicadSheetFiles(std::string_view text) {
    std::vector<std::string> files;
    std::set<std::string, std::less<>> seen;  // a sheet used many times is named once
    auto expression = scanSexpr(text, [&](std::string_view, const SNode& item) {
        if (headOf(item) != "sheet") return;
        std::string file = sheetFileOf(item).value_or("");
        if (!file.empty() && seen.insert(file).second) files.push_back(std::move(file));
    });
    if (!expression) return util::fail(expression.error());
    TF_TRY(isSchematic(*expression));
    for (const auto& file : files) {
        if (file.size() > kMaxReferenceBytes)
            return util::fail(util::errorf("a sheet file name longer than {} bytes", kMaxReferenceBytes));
        if (file.find('\0') != std::string::npos) return util::fail("a sheet file name with a NUL byte");
    }
    return files;
}

SchematicImport readKicadSchematics(const std::vector<NamedText>& files, const std::vector<std::string>& projects) {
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

}  // namespace design
