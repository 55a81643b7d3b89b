#include "design/kicad_schematic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace design {
namespace {

std::vector<std::string> refsOf(const std::vector<Component>& parts) {
    std::vector<std::string> out;
    for (const auto& c : parts) out.push_back(c.ref + "=" + c.value + "/" + c.footprint);
    return out;
}

// A root placing sheets/power.kicad_sch the way KiCad 6 wrote it in French.
const std::string kRoot = R"((kicad_sch (version 20211123) (generator eeschema)
  (uuid 11111111-0000-0000-0000-000000000000)
  (sheet (at 0 0) (size 10 10) (uuid 22222222-0000-0000-0000-000000000000)
    (property "Nom feuille" "alim" (id 0) (at 0 0 0))
    (property "Fichier de feuille" "sheets/power.kicad_sch" (id 1) (at 0 0 0)))
  (symbol (lib_id "Device:C") (at 0 0 0) (unit 1) (in_bom yes) (on_board yes)
    (uuid 33333333-0000-0000-0000-000000000000)
    (property "Reference" "C1" (id 0) (at 0 0 0)) (property "Value" "100n" (id 1) (at 0 0 0))
    (property "Footprint" "C_0603" (id 2) (at 0 0 0)))
  (symbol_instances
    (path "/33333333-0000-0000-0000-000000000000" (reference "C1") (unit 1) (value "100n") (footprint "C_0603"))
    (path "/22222222-0000-0000-0000-000000000000/44444444-0000-0000-0000-000000000000"
      (reference "U1") (unit 1) (value "LM1117") (footprint "SOT-223")))
)
)";
// Its sheet, whose symbol's mandatory fields carry localised names: only
// their ids tell what they are.
const std::string kPower = R"((kicad_sch (version 20211123) (generator eeschema)
  (uuid 55555555-0000-0000-0000-000000000000)
  (symbol (lib_id "Regulator:LM1117") (at 0 0 0) (unit 1) (in_bom yes) (on_board yes)
    (uuid 44444444-0000-0000-0000-000000000000)
    (property "Référence" "U?" (id 0) (at 0 0 0)) (property "Valeur" "LM1117" (id 1) (at 0 0 0))
    (property "Empreinte" "SOT-223" (id 2) (at 0 0 0)))
)
)";

TEST(KicadSchematic, SheetsAreFoundByTheirPathThenByTheirOwnName) {
    const std::string decoy = R"((kicad_sch (symbol (lib_id "Device:R") (property "Reference" "R9") (property "Value" "decoy"))))";
    struct Case {
        const char* name;
        std::vector<NamedText> files;
        std::vector<std::string> want;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"the sheet at its path, beside a file of the same own name",
         {{"top.kicad_sch", kRoot}, {"sheets/power.kicad_sch", kPower}, {"power.kicad_sch", decoy}},
         {"C1=100n/C_0603", "U1=LM1117/SOT-223"},
         {"top.kicad_sch", "sheets/power.kicad_sch"}},
        {"uploads carry own names only: the sheet by its own name",
         {{"top.kicad_sch", kRoot}, {"power.kicad_sch", kPower}},
         {"C1=100n/C_0603", "U1=LM1117/SOT-223"},
         {"top.kicad_sch", "power.kicad_sch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = readKicadSchematics(c.files, {"top.kicad_pro"});
        EXPECT_TRUE(got.unreadable.empty());
        EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
        ASSERT_GE(got.designs.size(), 1u);
        EXPECT_EQ(got.designs[0].root, "top.kicad_sch");
        EXPECT_EQ(refsOf(got.designs[0].components), c.want);
        std::vector<std::string> read;
        for (const auto& d : got.designs) read.push_back(d.root);
        if (c.files.size() == 3) {
            // The decoy is read too, as a design of its own: no root reaches it.
            EXPECT_EQ(read, (std::vector<std::string>{"top.kicad_sch", "power.kicad_sch"}));
        } else {
            EXPECT_EQ(read, std::vector<std::string>{"top.kicad_sch"});
        }
    }

    // Alone, the sheet's symbol shows its localised fields by id.
    auto alone = parseKicadSchematic(kPower);
    ASSERT_TRUE(alone) << alone.error().text();
    EXPECT_EQ(refsOf(*alone), std::vector<std::string>{"U?=LM1117/SOT-223"});
}

TEST(KicadSchematic, SheetFilesOfASchematic) {
    auto sheets = kicadSheetFiles(kRoot);
    ASSERT_TRUE(sheets) << sheets.error().text();
    EXPECT_EQ(*sheets, std::vector<std::string>{"sheets/power.kicad_sch"});
    // A named property wins over the id: KiCad 7 and later number their
    // fields too.
    auto named = kicadSheetFiles(R"((kicad_sch (sheet (property "Sheetname" "x" (id 1)) (property "Sheetfile" "x.kicad_sch" (id 2)))))");
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_EQ(*named, std::vector<std::string>{"x.kicad_sch"});
}

TEST(KicadSchematic, NamesWithoutFolders) {
    EXPECT_EQ(baseName("sheets/power.kicad_sch"), "power.kicad_sch");
    EXPECT_EQ(baseName("Sheets\\Power.SchDoc"), "Power.SchDoc");
    EXPECT_EQ(baseName("top.kicad_sch"), "top.kicad_sch");
    EXPECT_EQ(stemOf("a/amp_v2.kicad_pro"), "amp_v2");
    EXPECT_EQ(stemOf("Makefile"), "Makefile");
}

}  // namespace
}  // namespace design
