#include "importer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <cstring>

#include <fmt/format.h>

namespace devserver {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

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
            while (!atEnd() && !std::strchr(" \t\r\n\f()\"", text[i])) ++i;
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

// The first (reference "X") found anywhere below n.
std::string findReference(const SNode& n) {
    for (const auto& c : n.items) {
        if (!c.list) continue;
        if (headOf(c) == "reference") return atomAt(&c, 1);
        if (auto r = findReference(c); !r.empty()) return r;
    }
    return {};
}

// ---------------------------------------------------------------- CSV

std::string normaliseHeader(std::string_view h) {
    std::string out;
    for (char c : lower(trim(h)))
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
        row.push_back(fieldQuoted ? field : std::string(trim(field)));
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
        if (c == '"' && trim(field).empty()) {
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
    return ext == ".kicad_sch" || ext == ".csv" || ext == ".sch" || ext == ".brd";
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

util::Result<std::vector<Component>> parseKicadSchematic(std::string_view text) {
    auto tree = parseSexpr(text);
    if (!tree) return util::fail(tree.error());
    const SNode& root = *tree;
    if (headOf(root) != "kicad_sch") return util::fail("not a KiCad schematic (no kicad_sch expression)");

    // Library descriptions, for instances that carry none of their own.
    std::map<std::string, std::string> libDescriptions;
    if (const SNode* libs = childOf(root, "lib_symbols")) {
        for (const auto& sym : libs->items) {
            if (headOf(sym) != "symbol") continue;
            auto props = propertiesOf(sym);
            std::string d = props.count("Description") ? props["Description"] : props["ki_description"];
            libDescriptions[atomAt(&sym, 1)] = d;
        }
    }
    // Older files list the annotated references per symbol uuid here.
    std::map<std::string, std::string> instanceRefs;
    if (const SNode* inst = childOf(root, "symbol_instances")) {
        for (const auto& p : inst->items) {
            if (headOf(p) != "path") continue;
            std::string path = atomAt(&p, 1);
            if (auto slash = path.find_last_of('/'); slash != std::string::npos) path = path.substr(slash + 1);
            instanceRefs[path] = atomAt(childOf(p, "reference"), 1);
        }
    }

    std::vector<Component> out;
    std::set<std::string> seen;
    for (const auto& sym : root.items) {
        if (headOf(sym) != "symbol") continue;
        std::string libId = atomAt(childOf(sym, "lib_id"), 1);
        if (libId.starts_with("power:")) continue;
        if (atomAt(childOf(sym, "in_bom"), 1) == "no") continue;
        auto props = propertiesOf(sym);
        std::string ref = props["Reference"];
        if (ref.empty() || ref.find('?') != std::string::npos) {
            std::string fromInstances = findReference(childOf(sym, "instances") ? *childOf(sym, "instances") : SNode{});
            if (fromInstances.empty()) fromInstances = instanceRefs[atomAt(childOf(sym, "uuid"), 1)];
            if (!fromInstances.empty()) ref = fromInstances;
        }
        if (ref.empty() || ref.starts_with("#")) continue;
        if (!seen.insert(ref).second) continue;  // further units of a multi-unit symbol
        Component c;
        c.ref = ref;
        c.value = props["Value"];
        c.footprint = props["Footprint"];
        c.description = props.count("Description") && !props["Description"].empty() ? props["Description"] : libDescriptions[libId];
        const SNode* dnp = childOf(sym, "dnp");
        c.dnp = dnp && (dnp->items.size() == 1 || atomAt(dnp, 1) == "yes");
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
        return std::string(trim(row[static_cast<size_t>(col)]));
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
    std::vector<Component> fromSchematics, fromTables;
    std::vector<std::string> readSchematics, readTables, notes;
    for (const auto& f : files) {
        auto tool = toolOf(f.name, f.data.get());
        if (tool && (!result.tool || toolRank(*tool) < toolRank(*result.tool))) result.tool = tool;
        std::string ext = extensionOf(f.name);
        bool schematic = ext == ".kicad_sch";
        bool table = ext == ".csv";
        if (!schematic && !table) {
            notes.push_back(tool ? fmt::format("{}: {} file, not read", f.name, *tool) : fmt::format("{}: not a design file", f.name));
            continue;
        }
        if (!f.data) {
            notes.push_back(f.size > kMaxParsedFileBytes ? fmt::format("{}: larger than {} MiB, not read", f.name, kMaxParsedFileBytes >> 20)
                                                         : fmt::format("{}: content missing", f.name));
            continue;
        }
        auto parsed = schematic ? parseKicadSchematic(*f.data) : parseCsvBom(*f.data);
        if (!parsed) {
            notes.push_back(fmt::format("{}: {}", f.name, parsed.error().text()));
            continue;
        }
        auto& into = schematic ? fromSchematics : fromTables;
        into.insert(into.end(), parsed->begin(), parsed->end());
        (schematic ? readSchematics : readTables).push_back(f.name);
    }

    const bool useSchematics = !readSchematics.empty();
    if (!useSchematics && readTables.empty()) {
        result.error = "no schematic or BOM file could be read";
        if (!notes.empty()) result.error += " (" + join(notes, "; ") + ")";
        return result;
    }
    result.lines = groupComponents(useSchematics ? fromSchematics : fromTables);
    size_t placements = 0;
    for (const auto& l : result.lines) placements += l.refs.size();
    result.summary = fmt::format("imported {} BOM line(s) with {} placement(s) from {}", result.lines.size(), placements,
                                 join(useSchematics ? readSchematics : readTables, ", "));
    return result;
}

}  // namespace devserver
