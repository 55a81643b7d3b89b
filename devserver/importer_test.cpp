#include "importer.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace devserver {
namespace {

// Reads in binary mode so line endings reach the parser unchanged. A file that can't be opened is
// not reported here: the result is just an empty string, so a caller that depends on the content
// has to check for that. TRELLISFAB_SOURCE_DIR has to come from the build as a string.
std::string fixture(const std::string& rel) {
    std::ifstream in(std::string(TRELLISFAB_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SourceFile source(std::string name, std::string data) {
    SourceFile f;
    // The size is taken before data is moved into the shared string below; after the move it would
    // no longer be reliable.
    f.size = data.size();
    f.name = std::move(name);
    f.data = std::make_shared<const std::string>(std::move(data));
    return f;
}

// A line as "value|footprint|refs|dnp refs" for compact comparisons.
std::string show(const ImportedLine& l) {
    // The separator goes in front of every reference but the first, so C1 and C5 give "C1,C5".
    // With nothing marked do-not-place the last field is empty and the text ends in "|". The
    // description is not part of the string, so tests that care about it compare it separately.
    std::string refs, dnp;
    for (const auto& r : l.refs) refs += (refs.empty() ? "" : ",") + r;
    for (const auto& r : l.dnpRefs) dnp += (dnp.empty() ? "" : ",") + r;
    return l.value + "|" + l.footprint + "|" + refs + "|" + dnp;
}

// Keeps the order of the lines, so comparing the result with a list also checks the sorting by
// first reference.
std::vector<std::string> showAll(const std::vector<ImportedLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(show(l));
    return out;
}

// These have to stay above kFixtureLines, which builds its strings from them: globals of one
// source file are initialised in the order they are defined.
const std::string kR0603 = "Resistor_SMD:R_0603_1608Metric", kC0603 = "Capacitor_SMD:C_0603_1608Metric",
                  kC0805 = "Capacitor_SMD:C_0805_2012Metric", kSO8 = "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm";

// The lines of the fixture's whole design: the root sheet's parts and both
// uses of the channel sheet.
const std::vector<std::string> kFixtureLines = {
    "10uF|" + kC0805 + "|C1,C5|C5",
    "100nF|" + kC0603 + "|C2,C3|",
    "10nF|" + kC0603 + "|C4|",
    "Red|LED_SMD:LED_0603_1608Metric|D1|",
    "Conn_01x02|Connector_PinHeader_2.54mm:PinHeader_1x02_P2.54mm_Vertical|J1|",
    "2N7002|Package_TO_SOT_SMD:SOT-23|Q101,Q201|",
    "10k|" + kR0603 + "|R1,R2|",
    "470|" + kR0603 + "|R3|",
    "1k|" + kR0603 + "|R101,R201|",
    "100k|" + kR0603 + "|R102,R202|",
    "NE555|" + kSO8 + "|U1|",
    "AMS1117-3.3|Package_TO_SOT_SMD:SOT-223-3_TabPin2|U2|",
    "LM358|" + kSO8 + "|U3|",
};

std::vector<SourceFile> folderFiles(const std::string& folder, std::initializer_list<const char*> names) {
    std::vector<SourceFile> out;
    for (const char* n : names) out.push_back(source(n, fixture("tests/fixtures/" + folder + "/" + n)));
    return out;
}

std::vector<SourceFile> fixtureFiles(std::initializer_list<const char*> names) { return folderFiles("kicad-project", names); }

TEST(DevserverImporter, ReadsTheKicadProjectFixtureIntoBomLines) {
    std::string sch = fixture("tests/fixtures/kicad-project/board.kicad_sch");
    // A fixture that was not found reads as empty text, so this stops here instead of failing
    // later with a confusing parse error.
    ASSERT_FALSE(sch.empty());
    auto parts = parseKicadSchematic(sch);
    // Has to be an ASSERT, since the code below dereferences the result. The error text after <<
    // is evaluated only when the check fails, so a successful result is never asked for its error.
    ASSERT_TRUE(parts.has_value()) << parts.error().text();

    // Power symbols, the PWR_FLAG, the mounting hole kept out of the BOM and
    // the extra units of the dual op-amp leave 13 placements.
    EXPECT_EQ(parts->size(), 13u);
    // The count alone could be right with the wrong parts in it, so the kinds that must be dropped
    // are also looked for by reference.
    for (const auto& c : *parts) {
        EXPECT_FALSE(c.ref.starts_with("#")) << c.ref;
        EXPECT_NE(c.ref, "H1");
    }

    // Ten lines hold the 13 placements because C1/C5, C2/C3 and R1/R2 share a line each. No Q101
    // or R101 appears: this parser gets a single file, so the parts of the channel sheet are out
    // of its reach.
    auto lines = groupComponents(*parts);
    EXPECT_EQ(showAll(lines), (std::vector<std::string>{
                                  "10uF|" + kC0805 + "|C1,C5|C5",
                                  "100nF|" + kC0603 + "|C2,C3|",
                                  "10nF|" + kC0603 + "|C4|",
                                  "Red|LED_SMD:LED_0603_1608Metric|D1|",
                                  "Conn_01x02|Connector_PinHeader_2.54mm:PinHeader_1x02_P2.54mm_Vertical|J1|",
                                  "10k|" + kR0603 + "|R1,R2|",
                                  "470|" + kR0603 + "|R3|",
                                  "NE555|" + kSO8 + "|U1|",
                                  "AMS1117-3.3|Package_TO_SOT_SMD:SOT-223-3_TabPin2|U2|",
                                  "LM358|" + kSO8 + "|U3|",
                              }));
    // Descriptions come from the library symbols when instances carry none.
    EXPECT_EQ(lines[0].description, "Unpolarized capacitor");
    // Index 7 is the NE555 line in the list above. Adding a part to the fixture that sorts before
    // U1 shifts these indexes.
    EXPECT_EQ(lines[7].description, "Precision Timers, 555 compatible, SOIC-8");
}

TEST(DevserverImporter, ReusedSheetGivesEachUseItsOwnPlacements) {
    // The channel sheet is used twice: each part once per use, under the
    // reference its instance data gives that use; its test point (in_bom no)
    // and its ground symbol stay out. The board and project files are not
    // read when there are schematics.
    auto whole = importDesign(fixtureFiles({"board.kicad_pcb", "board.kicad_pro", "board.kicad_sch", "channel.kicad_sch"}));
    // The root sheet gives 13 placements and the channel sheet three parts in each of its two
    // uses, 13 + 2 * 3 = 19. Each channel part makes one line with two references, such as
    // Q101,Q201, so the ten lines of the root grow to 13.
    ASSERT_TRUE(whole.error.empty()) << whole.error;
    EXPECT_EQ(whole.tool, "KiCad");
    EXPECT_EQ(showAll(whole.lines), kFixtureLines);
    EXPECT_EQ(whole.summary, "imported 13 BOM line(s) with 19 placement(s) from board.kicad_sch, channel.kicad_sch");
    // Index 5 is the 2N7002 line, a part of the channel sheet, so this shows that descriptions
    // also arrive from a file below the root.
    EXPECT_EQ(whole.lines[5].description, "0.115A Id, 60V Vds, N-Channel MOSFET, SOT-23");

    // Without the sheet file, the root's own parts and a remark.
    auto rootOnly = importDesign(fixtureFiles({"board.kicad_sch"}));
    // A sheet that was not uploaded is no failure: what could be read is still imported and error
    // stays empty.
    ASSERT_TRUE(rootOnly.error.empty()) << rootOnly.error;
    EXPECT_EQ(rootOnly.lines.size(), 10u);
    // The warning is appended to the summary in parentheses, naming both the absent file and the
    // one that uses it, so the user can see that the BOM is incomplete.
    EXPECT_EQ(rootOnly.summary,
              "imported 10 BOM line(s) with 13 placement(s) from board.kicad_sch (channel.kicad_sch, used by board.kicad_sch, was not uploaded)");
}

TEST(DevserverImporter, BoardAloneGivesTheBomOfItsFootprints) {
    // The fixture's board holds a footprint per part, plus the mounting hole,
    // the test points and a fiducial excluded from the BOM: alone it gives
    // the schematics' lines, with C5's do-not-place mark and descriptions.
    auto board = importDesign(fixtureFiles({"board.kicad_pcb", "board.kicad_pro"}));
    ASSERT_TRUE(board.error.empty()) << board.error;
    EXPECT_EQ(board.tool, "KiCad");
    // Compared with the same list as the schematics, so a change to the fixture has to be made in
    // its board and its sheets alike.
    EXPECT_EQ(showAll(board.lines), kFixtureLines);
    EXPECT_EQ(board.summary, "imported 13 BOM line(s) with 19 placement(s) from board.kicad_pcb");
    auto fromSchematics = importDesign(fixtureFiles({"board.kicad_sch", "channel.kicad_sch"}));
    // Descriptions are missing from the compact strings and need their own comparison. The loop
    // stops at the shorter list because the EXPECT above does not end the test when the line
    // counts differ, and indexing past the end would crash.
    for (size_t i = 0; i < board.lines.size() && i < fromSchematics.lines.size(); ++i)
        EXPECT_EQ(board.lines[i].description, fromSchematics.lines[i].description) << show(board.lines[i]);
}

TEST(DevserverImporter, KicadBoardFormats) {
    struct Case {
        const char* name;
        std::string board;
        std::vector<std::string> lines;
    };
    // FID1 stays in the first case because board_only alone does not exclude a footprint; TP1 goes
    // by exclude_from_bom and #LOGO1 by its reference. R2 stands before R1 in that file, yet the
    // line reads R1,R2 with only R2 marked. In the second case the user text is not taken for a
    // reference or value. In the KiCad 5 case R5 occurs twice, as 4k7 and 10k, and the first one
    // wins. A board without footprints is a valid, empty result, not an error.
    const Case cases[] = {
        {"KiCad 8: properties, dnp and exclude_from_bom attributes",
         R"((kicad_pcb (version 20240108)
  (footprint "R:R_0603" (layer "F.Cu") (property "Reference" "R2") (property "Value" "1k") (attr smd dnp))
  (footprint "R:R_0603" (layer "F.Cu") (property "Reference" "R1") (property "Value" "1k") (attr smd))
  (footprint "TP:Pad" (property "Reference" "TP1") (property "Value" "TestPoint") (attr smd exclude_from_pos_files exclude_from_bom))
  (footprint "Logo:Logo" (property "Reference" "#LOGO1") (property "Value" "Logo") (attr board_only))
  (footprint "Fid:Fid" (property "Reference" "FID1") (property "Value" "Fiducial") (attr smd board_only))
))",
         {"Fiducial|Fid:Fid|FID1|", "1k|R:R_0603|R1,R2|R2"}},
        {"KiCad 6 and 7: fp_text, no attributes",
         R"((kicad_pcb (version 20221018)
  (footprint "C:C_0402" (layer "F.Cu") (fp_text reference "C1" (at 0 0)) (fp_text value "100n" (at 0 0)) (fp_text user "${REFERENCE}"))
  (footprint "H:Hole" (fp_text reference "H1") (fp_text value "Hole") (attr exclude_from_pos_files exclude_from_bom))
))",
         {"100n|C:C_0402|C1|"}},
        {"KiCad 5: modules, virtual kept out",
         R"((kicad_pcb (version 20171130)
  (module Resistor_SMD:R_0805 (layer F.Cu) (attr smd) (fp_text reference R5 (at 0 0)) (fp_text value 4k7 (at 0 0)))
  (module Art:Logo (attr virtual) (fp_text reference G1) (fp_text value LOGO))
  (module Resistor_SMD:R_0805 (fp_text reference R5) (fp_text value 10k))
))",
         {"4k7|Resistor_SMD:R_0805|R5|"}},
        {"no footprints", "(kicad_pcb (version 20240108) (net 0 ""))", {}},
    };
    for (const auto& c : cases) {
        auto parts = parseKicadBoard(c.board);
        ASSERT_TRUE(parts.has_value()) << c.name << ": " << parts.error().text();
        EXPECT_EQ(showAll(groupComponents(*parts)), c.lines) << c.name;
    }
    // A well-formed file of the wrong kind must be refused, not read as a board with no parts.
    // Only a piece of the message is compared, so the wording around it may change.
    auto notBoard = parseKicadBoard("(kicad_sch (version 20230121))");
    ASSERT_FALSE(notBoard.has_value());
    EXPECT_NE(notBoard.error().text().find("not a KiCad board"), std::string::npos) << notBoard.error().text();
}

// A schematic file with the given body.
std::string sheetFile(const std::string& uuid, const std::string& body) {
    // The uuid matters: with "root" here, the instance paths of the sheets below begin with
    // "/root". The body is pasted in as it is and has to balance its own parentheses.
    return "(kicad_sch (version 20230121) (generator eeschema) (uuid \"" + uuid + "\")\n" + body + "\n)";
}

// A sheet symbol placing file.
std::string sheetUse(const std::string& uuid, const std::string& file, const char* fileKey = "Sheetfile") {
    // The uuid becomes the next step of the instance path, so a use "s1" in file "root" is
    // addressed as "/root/s1"; it doubles as the sheet name. fileKey lets a case use the older
    // property name "Sheet file".
    return "(sheet (at 0 0) (size 10 10) (uuid \"" + uuid + "\") (property \"Sheetname\" \"" + uuid + "\") (property \"" + fileKey +
           "\" \"" + file + "\"))";
}

TEST(DevserverImporter, KicadHierarchies) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> lines;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"instance data per symbol, with a stale path from another project",
         {{"top.kicad_sch", sheetFile("root", sheetUse("s1", "sub/amp.kicad_sch") + sheetUse("s2", "amp.kicad_sch"))},
          {"amp.kicad_sch",
           sheetFile("amp", R"((symbol (lib_id "Device:R") (uuid "r") (property "Reference" "R10") (property "Value" "1k")
             (instances (project "top" (path "/root/s1" (reference "R10") (unit 1)) (path "/root/s2" (reference "R20") (unit 1)))
                        (project "old" (path "/elsewhere/s9" (reference "R99") (unit 1))))))")}},
         {"1k||R10,R20|"},
         {}},
        {"older files: references in the root's symbol_instances, with values per instance",
         {{"top.kicad_sch", sheetFile("root", sheetUse("s1", "amp.kicad_sch", "Sheet file") + sheetUse("s2", "amp.kicad_sch", "Sheet file") + R"(
            (symbol (lib_id "Device:C") (uuid "c") (property "Reference" "C1") (property "Value" "1u"))
            (symbol_instances (path "/c" (reference "C1") (unit 1) (value "1u") (footprint ""))
              (path "/s1/r" (reference "R1") (unit 1) (value "1k") (footprint "R_0603"))
              (path "/s2/r" (reference "R2") (unit 1) (value "2k2") (footprint "R_0603"))))")},
          {"amp.kicad_sch", sheetFile("amp", R"((symbol (lib_id "Device:R") (uuid "r") (property "Reference" "R1") (property "Value" "1k")))")}},
         {"1u||C1|", "1k|R_0603|R1|", "2k2|R_0603|R2|"},
         {}},
        {"a reused sheet inside a reused sheet; power by library flag; in_bom no",
         {{"top.kicad_sch", sheetFile("root", sheetUse("a1", "mid.kicad_sch") + sheetUse("a2", "mid.kicad_sch"))},
          {"mid.kicad_sch", sheetFile("mid", sheetUse("b1", "leaf.kicad_sch") + sheetUse("b2", "leaf.kicad_sch"))},
          {"leaf.kicad_sch", sheetFile("leaf", R"((lib_symbols (symbol "Custom:VBAT" (power)))
            (symbol (lib_id "Custom:VBAT") (uuid "p") (property "Reference" "P1")
              (instances (project "x" (path "/root/a1/b1" (reference "P1") (unit 1)))))
            (symbol (lib_id "Device:LED") (uuid "d") (property "Reference" "D1") (property "Value" "Red")
              (instances (project "x" (path "/root/a1/b1" (reference "D1") (unit 1)) (path "/root/a1/b2" (reference "D2") (unit 1))
                                      (path "/root/a2/b1" (reference "D3") (unit 1)) (path "/root/a2/b2" (reference "D4") (unit 1)))))
            (symbol (lib_id "Device:R") (uuid "t") (in_bom no) (property "Reference" "R1") (property "Value" "0")
              (instances (project "x" (path "/root/a1/b1" (reference "R1") (unit 1)) (path "/root/a1/b2" (reference "R2") (unit 1))))))")}},
         {"Red||D1,D2,D3,D4|"},
         {}},
        {"sheets that use each other, and a sheet that was not uploaded",
         {{"a.kicad_sch", sheetFile("a", sheetUse("x", "b.kicad_sch") + sheetUse("y", "gone.kicad_sch") +
                                             R"((symbol (lib_id "Device:R") (uuid "r") (property "Reference" "R1") (property "Value" "1k")))")},
          {"b.kicad_sch", sheetFile("b", sheetUse("z", "a.kicad_sch") + R"((symbol (lib_id "Device:C") (uuid "c") (property "Reference" "C1") (property "Value" "1u")))")}},
         {"1u||C1|", "1k||R1|"},
         {"a.kicad_sch contains itself through its sheets; that sheet was not read again", "gone.kicad_sch, used by a.kicad_sch, was not uploaded"}},
    };
    for (const auto& c : cases) {
        std::vector<NamedText> files;
        for (const auto& [name, text] : c.files) files.push_back({name, text});
        auto got = readKicadSchematics(files);
        EXPECT_TRUE(got.unreadable.empty()) << c.name << ": " << got.unreadable.front();
        EXPECT_EQ(got.read.size(), c.files.size()) << c.name;
        ASSERT_EQ(got.designs.size(), 1u) << c.name;
        EXPECT_EQ(showAll(groupComponents(got.designs[0].components)), c.lines) << c.name;
        auto warnings = got.warnings;
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(DevserverImporter, EveryProjectInAFolderIsADesignOfItsOwn) {
    // Two projects side by side, the second a copy of the first: the same
    // references, the same sheet paths, a sheet file they share. Each gives
    // its own lines, the shared sheet under each project's references.
    const std::string kR0402 = "Resistor_SMD:R_0402_1005Metric", kC0402 = "Capacitor_SMD:C_0402_1005Metric", kSOT23 = "Package_TO_SOT_SMD:SOT-23";
    const std::vector<std::string> amp = {
        "100nF|" + kC0603 + "|C1|", "2N7002|" + kSOT23 + "|Q101|", "10k|" + kR0603 + "|R1,R2|", "1k|" + kR0603 + "|R101|", "LM358|" + kSO8 + "|U1|",
    };
    const std::vector<std::string> ampV2 = {
        "100nF|" + kC0402 + "|C1|",
        "10uF|" + kC0805 + "|C2|",
        "Conn_01x02|Connector_PinHeader_2.54mm:PinHeader_1x02_P2.54mm_Vertical|J1|",
        "2N7002|" + kSOT23 + "|Q1|",
        "10k|" + kR0402 + "|R1,R2|",
        "1k|" + kR0603 + "|R3|",
        "LM358|" + kSO8 + "|U1|",
    };
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::initializer_list<const char*> files;
        std::vector<std::string> lines;
        std::string summary;
    };
    const Case cases[] = {
        {"both projects",
         {"amp.kicad_pro", "amp.kicad_sch", "amp_v2.kicad_pro", "amp_v2.kicad_sch", "stage.kicad_sch"},
         then(amp, ampV2),
         "imported 12 BOM line(s) with 14 placement(s) from amp.kicad_sch, amp_v2.kicad_sch, stage.kicad_sch"},
        {"the same schematics without their project files",
         {"stage.kicad_sch", "amp_v2.kicad_sch", "amp.kicad_sch"},
         then(ampV2, amp),
         "imported 12 BOM line(s) with 14 placement(s) from stage.kicad_sch, amp_v2.kicad_sch, amp.kicad_sch"},
        {"a project whose root schematic is missing",
         {"amp.kicad_pro", "amp.kicad_sch", "amp_v2.kicad_pro", "stage.kicad_sch"},
         amp,
         "imported 5 BOM line(s) with 6 placement(s) from amp.kicad_sch, stage.kicad_sch "
         "(amp_v2.kicad_sch, the root schematic of amp_v2.kicad_pro, was not uploaded)"},
    };
    for (const auto& c : cases) {
        auto got = importDesign(folderFiles("kicad-two-designs", c.files));
        ASSERT_TRUE(got.error.empty()) << c.name << ": " << got.error;
        EXPECT_EQ(got.tool, "KiCad") << c.name;
        EXPECT_EQ(showAll(got.lines), c.lines) << c.name;
        EXPECT_EQ(got.summary, c.summary) << c.name;
    }

    // A project file makes its schematic a root even where another design
    // uses it as a sheet: the stage on its own (references from the symbols,
    // its instance data naming no path of its own) after the amplifier.
    auto files = folderFiles("kicad-two-designs", {"amp.kicad_pro", "amp.kicad_sch", "stage.kicad_sch"});
    files.push_back(source("stage.kicad_pro", "{}"));
    auto withStage = importDesign(files);
    EXPECT_EQ(showAll(withStage.lines), then(amp, {"2N7002|" + kSOT23 + "|Q101|", "1k|" + kR0603 + "|R101|"}));
    EXPECT_EQ(withStage.summary, "imported 7 BOM line(s) with 8 placement(s) from amp.kicad_sch, stage.kicad_sch");

    // Boards side by side are designs of their own as well.
    auto board = [](const char* value) {
        return fmt::format("(kicad_pcb (footprint \"R:R\" (property \"Reference\" \"R1\") (property \"Value\" \"{}\")))", value);
    };
    auto boards = importDesign({source("amp.kicad_pcb", board("2k")), source("amp_v2.kicad_pcb", board("3k"))});
    EXPECT_EQ(showAll(boards.lines), (std::vector<std::string>{"2k|R:R|R1|", "3k|R:R|R1|"}));
    EXPECT_EQ(boards.summary, "imported 2 BOM line(s) with 2 placement(s) from amp.kicad_pcb, amp_v2.kicad_pcb");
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
    // The symbol's own "R?" gives way to R7 from its instances block. Its own description, with
    // the escaped quotes resolved, wins over the "Resistor" of the library symbol.
    EXPECT_EQ((*parts)[0], (Component{"R7", "1k", "R_0402", "Pull-up \"weak\"", true}));
    // This symbol has no description property, so the one of Device:R in lib_symbols is used.
    EXPECT_EQ((*parts)[1], (Component{"R2", "1k", "R_0402", "Resistor", false}));
    auto lines = groupComponents(*parts);
    ASSERT_EQ(lines.size(), 1u);
    // Differing descriptions do not split a line; value and footprint alone decide. R7 comes first
    // in the file, but the references are sorted.
    EXPECT_EQ(show(lines[0]), "1k|R_0402|R2,R7|R7");
}



TEST(DevserverImporter, ReadsCsvBoms) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> lines;
    };
    // The second case starts with a UTF-8 byte order mark, which must not become part of the first
    // header. One cell may list references separated by commas, spaces or semicolons, and a quoted
    // cell may contain a line break without ending its row. In the third case semicolons separate
    // the columns, the row "D1" has no value cell and gives an empty value, and there is no
    // footprint column at all. For a repeated reference the first row counts, so R1 stays 1k.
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
    // Looks at the component itself, since the compact strings leave out the description. A
    // doubled quote inside a quoted cell stands for one quote.
    auto quoted = parseCsvBom("Reference,Value,Description\n\"C1\",100n,\"Cap, \"\"X7R\"\"\"\n");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->at(0).description, "Cap, \"X7R\"");

    // Three refusals: a header without a reference column, an empty text, and a quoted cell that
    // is never closed.
    for (const char* bad : {"Value,Footprint\n10k,R_0603\n", "", "Reference,Value\n\"R1,10k\n"}) {
        EXPECT_FALSE(parseCsvBom(bad).has_value()) << bad;
    }
}

TEST(DevserverImporter, OrdersReferencesNaturally) {
    std::vector<std::string> refs = {"R10", "C2", "R2", "R1", "C10", "U1", "C1", "R02"};
    // R02 and R2 have the same number, but refLess still has to rank them: std::sort is not
    // stable, so with a tie the expected order would not be certain.
    std::sort(refs.begin(), refs.end(), [](const std::string& a, const std::string& b) { return refLess(a, b); });
    EXPECT_EQ(refs, (std::vector<std::string>{"C1", "C2", "C10", "R1", "R02", "R2", "R10", "U1"}));
}

TEST(DevserverImporter, RecognisesToolsAndReportsUnreadableUploads) {
    struct ToolCase {
        const char* name;
        const char* data;  // nullptr: content not loaded
        std::optional<std::string> tool;
    };
    // Extensions match in any letter case. The two a.sch rows differ only in content, which
    // decides between KiCad and Eagle, while a.brd without content counts as Eagle. The .kicad_prl
    // row shows that a name starting like a KiCad extension is not enough.
    const ToolCase tools[] = {
        {"Board.KiCad_PCB", nullptr, "KiCad"}, {"x.kicad_pro", nullptr, "KiCad"}, {"a.sch", "EESchema Schematic File Version 4", "KiCad"},
        {"a.sch", "<?xml version=\"1.0\"?><eagle>", "Eagle"}, {"a.brd", nullptr, "Eagle"}, {"TOP.PcbDoc", nullptr, "Altium"},
        {"x.cvg", nullptr, "IPC-2581"}, {"bom.CSV", nullptr, "CSV"}, {"README.md", nullptr, std::nullopt},
        {"x.kicad_prl", nullptr, std::nullopt},
    };
    for (const auto& t : tools) {
        std::string data = t.data ? t.data : "";
        // A null pointer means that the content was not loaded, which is different from an empty
        // file, so rows without data must not pass the empty string.
        EXPECT_EQ(toolOf(t.name, t.data ? &data : nullptr), t.tool) << t.name;
    }

    // A schematic wins over a board and a BOM table; the tool is KiCad.
    const std::string board = "(kicad_pcb (footprint \"R:R\" (property \"Reference\" \"R1\") (property \"Value\" \"2k\")))";
    // Each source describes a different part: the schematic C1 as 1u, the board R1 as 2k, the
    // table R1 as 1k. The resulting line thus tells which source was used. The table comes first
    // in the list to show that the order of upload does not matter.
    auto both = importDesign({source("bom.csv", "Reference,Value\nR1,1k\n"),
                              source("board.kicad_sch", "(kicad_sch (symbol (lib_id \"Device:C\") (property \"Reference\" \"C1\") "
                                                        "(property \"Value\" \"1u\")))"),
                              source("board.kicad_pcb", board)});
    EXPECT_TRUE(both.error.empty()) << both.error;
    EXPECT_EQ(both.tool, "KiCad");
    EXPECT_EQ(showAll(both.lines), (std::vector<std::string>{"1u||C1|"}));
    EXPECT_EQ(both.summary, "imported 1 BOM line(s) with 1 placement(s) from board.kicad_sch");

    // A broken schematic falls back to the board, a broken board to the table.
    auto toBoard = importDesign({source("a.kicad_sch", "(kicad_sch"), source("b.csv", "Ref,Value\nR1,1k\n"), source("c.kicad_pcb", board)});
    // The broken schematic is not reported as an error once another source can be read.
    EXPECT_TRUE(toBoard.error.empty()) << toBoard.error;
    EXPECT_EQ(showAll(toBoard.lines), (std::vector<std::string>{"2k|R:R|R1|"}));
    EXPECT_EQ(toBoard.summary, "imported 1 BOM line(s) with 1 placement(s) from c.kicad_pcb");
    auto fallback = importDesign({source("a.kicad_sch", "(kicad_sch"), source("b.csv", "Ref,Value\nR1,1k\n"), source("c.kicad_pcb", "(kicad_pcb")});
    EXPECT_TRUE(fallback.error.empty()) << fallback.error;
    // The lines come from the table, yet the tool stays KiCad, because the unreadable KiCad files
    // still show where the design was made.
    EXPECT_EQ(fallback.tool, "KiCad");
    EXPECT_EQ(showAll(fallback.lines), (std::vector<std::string>{"1k||R1|"}));

    // Nothing readable: the import fails and says why for each file.
    auto failed = importDesign({SourceFile{"board.kicad_pro", 10, nullptr}, source("notes.csv", "just,some\ntext,here\n"),
                                SourceFile{"huge.kicad_sch", kMaxParsedFileBytes + 1, nullptr}, source("broken.kicad_pcb", "(kicad_pcb")});
    // The huge file carries no data, only a size one byte over the limit, so the reason given for
    // it has to come from the size. The tool is set even though the import fails.
    EXPECT_EQ(failed.tool, "KiCad");
    EXPECT_TRUE(failed.lines.empty());
    EXPECT_NE(failed.error.find("no schematic, board or BOM file could be read"), std::string::npos) << failed.error;
    // Project files are recognised as KiCad but hold no components to import, so the message says
    // that the file was not read instead of calling it broken.
    EXPECT_NE(failed.error.find("board.kicad_pro: KiCad file, not read"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("broken.kicad_pcb: unbalanced '('"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("notes.csv: no reference column"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("huge.kicad_sch: larger than 64 MiB"), std::string::npos) << failed.error;

    auto eagle = importDesign({SourceFile{"led.brd", 3, std::make_shared<const std::string>("<eagle/>")}});
    // Recognising a tool does not mean that its files can be imported: the Eagle board is named as
    // such, and the import still ends with an error.
    EXPECT_EQ(eagle.tool, "Eagle");
    EXPECT_FALSE(eagle.error.empty());
}

// KiCad 6 as a French user saves it: the sheet file field is named in
// French (only its id says what it is) and names the sheet in a
// sub-folder, which the upload carries under its own name; the root keeps
// the references and values of the sheet's symbols in symbol_instances.
TEST(DevserverImporter, LocalisedSheetInASubFolderAndAutosaveFiles) {
    const std::string root = fixture("tests/fixtures/kicad6-subsheet/carte.kicad_sch");
    const std::string sheet = fixture("tests/fixtures/kicad6-subsheet/feuilles/alim.kicad_sch");
    const std::vector<std::string> want = {"100n|C_0603|C1,C2|", "LM1117|SOT-223|U1|"};
    auto got = importDesign({source("carte.kicad_pro", "{}"), source("carte.kicad_sch", root), source("alim.kicad_sch", sheet)});
    ASSERT_TRUE(got.error.empty()) << got.error;
    EXPECT_EQ(showAll(got.lines), want);
    EXPECT_EQ(got.summary, "imported 2 BOM line(s) with 3 placement(s) from carte.kicad_sch, alim.kicad_sch");

    // KiCad's autosave of the root, beside it, is no second design.
    auto withAutosave = importDesign({source("_autosave-carte.kicad_sch", root), source("carte.kicad_pro", "{}"),
                                      source("carte.kicad_sch", root), source("alim.kicad_sch", sheet),
                                      source("_autosave-carte.kicad_pcb", "(kicad_pcb)")});
    ASSERT_TRUE(withAutosave.error.empty()) << withAutosave.error;
    EXPECT_EQ(showAll(withAutosave.lines), want);
    EXPECT_EQ(withAutosave.summary, got.summary);
    auto autosaveOnly = importDesign({source("_autosave-carte.kicad_sch", root)});
    EXPECT_NE(autosaveOnly.error.find("_autosave-carte.kicad_sch: autosave file, not read"), std::string::npos) << autosaveOnly.error;
}

}  // namespace
}  // namespace devserver
