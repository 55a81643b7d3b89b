#include "design/kicad_schematic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace design {
namespace {

std::vector<std::string> refsOf(const std::vector<Component>& parts) {
    std::vector<std::string> out;
    for (const auto& c : parts) out.push_back(c.ref + "=" + c.value + "/" + c.footprint);
    return out;
}

// A KiCad 6 root whose sheet file field is named in French, placing
// feuilles/alim.kicad_sch; the sheet's references live in the root.
const std::string kFixture = std::string(TRELLISFAB_SOURCE_DIR) + "/tests/fixtures/kicad6-subsheet/";

TEST(KicadSchematic, SheetsAreFoundByTheirPathThenByTheirOwnName) {
    const std::string kRoot = testsupport::readFile(kFixture + "carte.kicad_sch");
    const std::string kPower = testsupport::readFile(kFixture + "feuilles/alim.kicad_sch");
    const std::string decoy = R"((kicad_sch (symbol (lib_id "Device:R") (property "Reference" "R9") (property "Value" "decoy"))))";
    struct Case {
        const char* name;
        std::vector<NamedText> files;
        std::vector<std::string> want;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"the sheet at its path, beside a file of the same own name",
         {{"carte.kicad_sch", kRoot}, {"feuilles/alim.kicad_sch", kPower}, {"alim.kicad_sch", decoy}},
         {"C1=100n/C_0603", "U1=LM1117/SOT-223", "C2=100n/C_0603"},
         {"carte.kicad_sch", "feuilles/alim.kicad_sch"}},
        {"uploads carry own names only: the sheet by its own name",
         {{"carte.kicad_sch", kRoot}, {"alim.kicad_sch", kPower}},
         {"C1=100n/C_0603", "U1=LM1117/SOT-223", "C2=100n/C_0603"},
         {"carte.kicad_sch", "alim.kicad_sch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = readKicadSchematics(c.files, {"carte.kicad_pro"});
        EXPECT_TRUE(got.unreadable.empty());
        EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
        ASSERT_GE(got.designs.size(), 1u);
        EXPECT_EQ(got.designs[0].root, "carte.kicad_sch");
        EXPECT_EQ(refsOf(got.designs[0].components), c.want);
        std::vector<std::string> read;
        for (const auto& d : got.designs) read.push_back(d.root);
        if (c.files.size() == 3) {
            // The decoy is read too, as a design of its own: no root reaches it.
            EXPECT_EQ(read, (std::vector<std::string>{"carte.kicad_sch", "alim.kicad_sch"}));
        } else {
            EXPECT_EQ(read, std::vector<std::string>{"carte.kicad_sch"});
        }
    }

    // A file edited by hand, its mandatory fields named in the user's
    // language: their ids say what they are.
    auto localised = parseKicadSchematic(R"((kicad_sch (version 20211123)
  (symbol (lib_id "Regulator:LM1117") (at 0 0 0) (unit 1) (in_bom yes) (on_board yes) (uuid 4)
    (property "Référence" "U1" (id 0) (at 0 0 0)) (property "Valeur" "LM1117" (id 1) (at 0 0 0))
    (property "Empreinte" "SOT-223" (id 2) (at 0 0 0)))))");
    ASSERT_TRUE(localised) << localised.error().text();
    EXPECT_EQ(refsOf(*localised), std::vector<std::string>{"U1=LM1117/SOT-223"});
}

TEST(KicadSchematic, SheetFilesOfASchematic) {
    auto sheets = kicadSheetFiles(testsupport::readFile(kFixture + "carte.kicad_sch"));
    ASSERT_TRUE(sheets) << sheets.error().text();
    EXPECT_EQ(*sheets, std::vector<std::string>{"feuilles/alim.kicad_sch"});
    // A named property wins over the id: KiCad 7 and later number their
    // fields too.
    auto named = kicadSheetFiles(R"((kicad_sch (sheet (property "Sheetname" "x" (id 1)) (property "Sheetfile" "x.kicad_sch" (id 2)))))");
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_EQ(*named, std::vector<std::string>{"x.kicad_sch"});
}

TEST(KicadSchematic, NamesWithoutFolders) {
    EXPECT_EQ(baseName("sheets/power.kicad_sch"), "power.kicad_sch");
    EXPECT_EQ(baseName("Sheets\\Power.SchDoc"), "Power.SchDoc");
    EXPECT_EQ(baseName("carte.kicad_sch"), "carte.kicad_sch");
    EXPECT_EQ(stemOf("a/amp_v2.kicad_pro"), "amp_v2");
    EXPECT_EQ(stemOf("Makefile"), "Makefile");
}

}  // namespace
}  // namespace design
