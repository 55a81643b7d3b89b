#include "importer.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace devserver {
namespace {

std::string fixture(const std::string& rel) {
    std::ifstream in(std::string(TRELLISFAB_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SourceFile source(std::string name, std::string data) {
    SourceFile f;
    f.size = data.size();
    f.name = std::move(name);
    f.data = std::make_shared<const std::string>(std::move(data));
    return f;
}

// A line as "value|footprint|refs|dnp refs" for compact comparisons.
std::string show(const ImportedLine& l) {
    std::string refs, dnp;
    for (const auto& r : l.refs) refs += (refs.empty() ? "" : ",") + r;
    for (const auto& r : l.dnpRefs) dnp += (dnp.empty() ? "" : ",") + r;
    return l.value + "|" + l.footprint + "|" + refs + "|" + dnp;
}

std::vector<std::string> showAll(const std::vector<ImportedLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(show(l));
    return out;
}

TEST(DevserverImporter, ReadsTheKicadProjectFixtureIntoBomLines) {
    std::string sch = fixture("tests/fixtures/kicad-project/board.kicad_sch");
    ASSERT_FALSE(sch.empty());
    auto parts = parseKicadSchematic(sch);
    ASSERT_TRUE(parts.has_value()) << parts.error().text();

    // Power symbols, the PWR_FLAG, the mounting hole kept out of the BOM and
    // the extra units of the dual op-amp leave 13 placements.
    EXPECT_EQ(parts->size(), 13u);
    for (const auto& c : *parts) {
        EXPECT_FALSE(c.ref.starts_with("#")) << c.ref;
        EXPECT_NE(c.ref, "H1");
    }

    auto lines = groupComponents(*parts);
    const std::string r0603 = "Resistor_SMD:R_0603_1608Metric", c0603 = "Capacitor_SMD:C_0603_1608Metric",
                      c0805 = "Capacitor_SMD:C_0805_2012Metric", so8 = "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm";
    EXPECT_EQ(showAll(lines), (std::vector<std::string>{
                                  "10uF|" + c0805 + "|C1,C5|C5",
                                  "100nF|" + c0603 + "|C2,C3|",
                                  "10nF|" + c0603 + "|C4|",
                                  "Red|LED_SMD:LED_0603_1608Metric|D1|",
                                  "Conn_01x02|Connector_PinHeader_2.54mm:PinHeader_1x02_P2.54mm_Vertical|J1|",
                                  "10k|" + r0603 + "|R1,R2|",
                                  "470|" + r0603 + "|R3|",
                                  "NE555|" + so8 + "|U1|",
                                  "AMS1117-3.3|Package_TO_SOT_SMD:SOT-223-3_TabPin2|U2|",
                                  "LM358|" + so8 + "|U3|",
                              }));
    // Descriptions come from the library symbols when instances carry none.
    EXPECT_EQ(lines[0].description, "Unpolarized capacitor");
    EXPECT_EQ(lines[7].description, "Precision Timers, 555 compatible, SOIC-8");
}

TEST(DevserverImporter, KicadSchematicEdgeCases) {
    // Unannotated reference resolved through the instances block, a
    // description property on the instance, a power symbol whose reference
    // does not start with "#", and a "#" reference on an ordinary symbol.
    const std::string sch = R"((kicad_sch (version 20231120) (generator "eeschema")
  (lib_symbols (symbol "Device:R" (property "Description" "Resistor" (at 0 0 0))))
  (symbol (lib_id "Device:R") (at 1 2 0) (unit 1) (in_bom yes) (dnp yes)
    (property "Reference" "R?" (at 0 0 0)) (property "Value" "1k" (at 0 0 0))
    (property "Footprint" "R_0402" (at 0 0 0)) (property "Description" "Pull-up \"weak\"" (at 0 0 0))
    (instances (project "p" (path "/abc" (reference "R7") (unit 1)))))
  (symbol (lib_id "power:VCC") (property "Reference" "P1") (property "Value" "VCC"))
  (symbol (lib_id "Device:R") (property "Reference" "#R1") (property "Value" "0"))
  (symbol (lib_id "Device:R") (property "Reference" "R2") (property "Value" "1k") (property "Footprint" "R_0402"))
))";
    auto parts = parseKicadSchematic(sch);
    ASSERT_TRUE(parts.has_value()) << parts.error().text();
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0], (Component{"R7", "1k", "R_0402", "Pull-up \"weak\"", true}));
    EXPECT_EQ((*parts)[1], (Component{"R2", "1k", "R_0402", "Resistor", false}));
    auto lines = groupComponents(*parts);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(show(lines[0]), "1k|R_0402|R2,R7|R7");
}

TEST(DevserverImporter, RefusesBrokenSchematics) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"unbalanced", "(kicad_sch (symbol (lib_id \"a\")", "unbalanced '(' opened on line 1"},
        {"stray close", "(kicad_sch))", "unexpected ')'"},
        {"unterminated string", "(kicad_sch\n(x \"abc))", "unterminated string starting on line 2"},
        {"not a schematic", "(kicad_pcb (version 1))", "not a KiCad schematic"},
        {"two roots", "(kicad_sch) (kicad_sch)", "exactly one"},
        {"empty", "", "exactly one"},
        {"too deep", std::string(100000, '(') + std::string(100000, ')'), "nesting deeper than"},
    };
    for (const auto& c : cases) {
        auto got = parseKicadSchematic(c.text);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_NE(got.error().text().find(c.message), std::string::npos) << c.name << ": " << got.error().text();
    }
}

TEST(DevserverImporter, ReadsCsvBoms) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"plain",
         "Reference,Value,Footprint,Description\nR1,10k,R_0603,Resistor\nR2,10k,R_0603,Resistor\nC1,100n,C_0402,Cap\n",
         {"100n|C_0402|C1|", "10k|R_0603|R1,R2|"}},
        {"any order, any case, quoted lists with escapes, CRLF",
         "\xEF\xBB\xBF\"DESCRIPTION\",footprint,Designators,VALUE\r\n"
         "\"Cap, \"\"X7R\"\"\",C_0402,\"C3, C1 C2\",100n\r\n"
         "\"multi\nline\",R_0603,R10;R9,1k\r\n",
         {"100n|C_0402|C1,C2,C3|", "1k|R_0603|R9,R10|"}},
        {"designator column, semicolons, missing cells, # refs and blank rows",
         "Designator;Value\nU1;LM358\n\n#PWR1;GND\nD1\n",
         {"||D1|", "LM358||U1|"}},
        {"duplicate reference keeps the first row", "Ref,Val,Package\nR1,1k,0603\nR1,2k,0603\n", {"1k|0603|R1|"}},
    };
    for (const auto& c : cases) {
        auto parts = parseCsvBom(c.csv);
        ASSERT_TRUE(parts.has_value()) << c.name << ": " << parts.error().text();
        EXPECT_EQ(showAll(groupComponents(*parts)), c.lines) << c.name;
    }
    auto quoted = parseCsvBom("Reference,Value,Description\n\"C1\",100n,\"Cap, \"\"X7R\"\"\"\n");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->at(0).description, "Cap, \"X7R\"");

    for (const char* bad : {"Value,Footprint\n10k,R_0603\n", "", "Reference,Value\n\"R1,10k\n"}) {
        EXPECT_FALSE(parseCsvBom(bad).has_value()) << bad;
    }
}

TEST(DevserverImporter, OrdersReferencesNaturally) {
    std::vector<std::string> refs = {"R10", "C2", "R2", "R1", "C10", "U1", "C1", "R02"};
    std::sort(refs.begin(), refs.end(), [](const std::string& a, const std::string& b) { return refLess(a, b); });
    EXPECT_EQ(refs, (std::vector<std::string>{"C1", "C2", "C10", "R1", "R02", "R2", "R10", "U1"}));
}

TEST(DevserverImporter, RecognisesToolsAndReportsUnreadableUploads) {
    struct ToolCase {
        const char* name;
        const char* data;  // nullptr: content not loaded
        std::optional<std::string> tool;
    };
    const ToolCase tools[] = {
        {"Board.KiCad_PCB", nullptr, "KiCad"}, {"x.kicad_pro", nullptr, "KiCad"}, {"a.sch", "EESchema Schematic File Version 4", "KiCad"},
        {"a.sch", "<?xml version=\"1.0\"?><eagle>", "Eagle"}, {"a.brd", nullptr, "Eagle"}, {"TOP.PcbDoc", nullptr, "Altium"},
        {"x.cvg", nullptr, "IPC-2581"}, {"bom.CSV", nullptr, "CSV"}, {"README.md", nullptr, std::nullopt},
        {"x.kicad_prl", nullptr, std::nullopt},
    };
    for (const auto& t : tools) {
        std::string data = t.data ? t.data : "";
        EXPECT_EQ(toolOf(t.name, t.data ? &data : nullptr), t.tool) << t.name;
    }

    // A schematic wins over a BOM table; the tool is KiCad.
    auto both = importDesign({source("bom.csv", "Reference,Value\nR1,1k\n"),
                              source("board.kicad_sch", "(kicad_sch (symbol (lib_id \"Device:C\") (property \"Reference\" \"C1\") "
                                                        "(property \"Value\" \"1u\")))"),
                              SourceFile{"board.kicad_pcb", 10, nullptr}});
    EXPECT_TRUE(both.error.empty()) << both.error;
    EXPECT_EQ(both.tool, "KiCad");
    EXPECT_EQ(showAll(both.lines), (std::vector<std::string>{"1u||C1|"}));
    EXPECT_EQ(both.summary, "imported 1 BOM line(s) with 1 placement(s) from board.kicad_sch");

    // A broken schematic falls back to the table.
    auto fallback = importDesign({source("a.kicad_sch", "(kicad_sch"), source("b.csv", "Ref,Value\nR1,1k\n")});
    EXPECT_TRUE(fallback.error.empty()) << fallback.error;
    EXPECT_EQ(fallback.tool, "KiCad");
    EXPECT_EQ(showAll(fallback.lines), (std::vector<std::string>{"1k||R1|"}));

    // Nothing readable: the import fails and says why for each file.
    auto failed = importDesign({SourceFile{"board.kicad_pcb", 10, nullptr}, source("notes.csv", "just,some\ntext,here\n"),
                                SourceFile{"huge.kicad_sch", kMaxParsedFileBytes + 1, nullptr}});
    EXPECT_EQ(failed.tool, "KiCad");
    EXPECT_TRUE(failed.lines.empty());
    EXPECT_NE(failed.error.find("no schematic or BOM file could be read"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("board.kicad_pcb: KiCad file, not read"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("notes.csv: no reference column"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("huge.kicad_sch: larger than 64 MiB"), std::string::npos) << failed.error;

    auto eagle = importDesign({SourceFile{"led.brd", 3, std::make_shared<const std::string>("<eagle/>")}});
    EXPECT_EQ(eagle.tool, "Eagle");
    EXPECT_FALSE(eagle.error.empty());
}

}  // namespace
}  // namespace devserver
