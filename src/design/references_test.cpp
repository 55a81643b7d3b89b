#include "design/references.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "design/kicad_schematic.h"

namespace design {
namespace {

using Names = std::vector<std::string>;

// Sheet symbols as each KiCad version writes them.
const char* const kKicad6French = R"((kicad_sch (version 20211123) (generator eeschema)
  (uuid 9538e4ed-27e6-4c37-b989-9859dc0d49e8)
  (sheet (at 332.74 191.77) (size 50.8 52.07)
    (stroke (width 0) (type solid) (color 0 0 0 0))
    (uuid 00000000-0000-0000-0000-000047d80202)
    (property "Nom feuille" "inout_user" (id 0) (at 332.74 191.0075 0)
      (effects (font (size 1.524 1.524)) (justify left bottom)))
    (property "Fichier de feuille" "sheets/in_out.kicad_sch" (id 1) (at 332.74 244.4501 0)
      (effects (font (size 1.524 1.524)) (justify left top)))
  )
)
)";
const char* const kKicad7 = R"((kicad_sch (version 20230121) (generator eeschema)
  (uuid 1d9c1e0f-6a55-4fb4-8b0a-1a6a2d33c3b1)
  (sheet (at 101.6 50.8) (size 25.4 12.7) (fields_autoplaced)
    (uuid 5c0b1b6c-4d7a-4a54-9a8b-0d3c3a7c1f10)
    (property "Sheetname" "power" (at 101.6 50.0884 0) (effects (font (size 1.27 1.27)) (justify left bottom)))
    (property "Sheetfile" "sheets/power.kicad_sch" (at 101.6 64.0846 0) (effects (font (size 1.27 1.27)) (justify left top)))
    (instances (project "board" (path "/1d9c1e0f-6a55-4fb4-8b0a-1a6a2d33c3b1" (page "2"))))
  )
  (sheet (at 101.6 76.2) (size 25.4 12.7)
    (uuid 7e8f9a0b-1c2d-4e3f-8a9b-0c1d2e3f4a5b)
    (property "Sheetname" "usb" (at 101.6 75.4884 0) (effects (font (size 1.27 1.27)) (justify left bottom)))
    (property "Sheetfile" "sheets/usb.kicad_sch" (at 101.6 89.4846 0) (effects (font (size 1.27 1.27)) (justify left top)))
  )
  (sheet (at 101.6 101.6) (size 25.4 12.7)
    (uuid 8f9a0b1c-2d3e-4f5a-9b0c-1d2e3f4a5b6c)
    (property "Sheetname" "power2" (at 101.6 101 0) (effects (font (size 1.27 1.27))))
    (property "Sheetfile" "sheets/power.kicad_sch" (at 101.6 115 0) (effects (font (size 1.27 1.27))))
  )
)
)";
// KiCad 8 writes "Sheet file" in some files of the 7 series as well.
const char* const kSheetFileWithBlank = R"((kicad_sch (version 20231120) (generator "eeschema")
  (sheet (at 0 0) (size 10 10) (uuid "a")
    (property "Sheetname" "io" (at 0 0 0))
    (property "Sheet file" "io.kicad_sch" (at 0 0 0))))
)";
const char* const kKicad5 =
    "EESchema Schematic File Version 4\r\n"
    "EELAYER 30 0\r\nEELAYER END\r\n"
    "$Descr A4 11693 8268\r\n$EndDescr\r\n"
    "$Sheet\r\nS 5000 3000 1500 1000\r\nU 5C9A1234\r\nF0 \"Power\" 60\r\nF1 \"sheets/power.sch\" 60\r\n"
    "F2 \"VCC\" I L 5000 3100 50\r\n$EndSheet\r\n"
    "$Comp\r\nL Device:R R1\r\nU 1 1 5C9A0001\r\nF 0 \"R1\" H 5000 5000 50  0000 C CNN\r\nF 1 \"10k\" H 5000 5000 50  0000 C CNN\r\n$EndComp\r\n"
    "$Sheet\r\nS 7000 3000 1500 1000\r\nU 5C9A1235\r\nF0 \"Say \\\"hi\\\"\" 60\r\nF1 \"io.sch\" 60\r\n$EndSheet\r\n"
    "$EndSCHEMATC\r\n";
const char* const kAltium =
    "\xEF\xBB\xBF[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n"
    "[Document1]\r\nDocumentPath=Top.SchDoc\r\nAnnotationEnabled=1\r\n\r\n"
    "[Document2]\r\nDocumentPath=Sheets\\Power.SchDoc\r\nAnnotationEnabled=1\r\n\r\n"
    "[Document3]\r\nDocumentPath=Board\\Board.PcbDoc\r\n\r\n"
    "[GeneratedDocument1]\r\nDocumentPath=Project Outputs\\Board.PDF\r\n\r\n"
    "[Configuration1]\r\nDocumentPath=not-a-document.SchDoc\r\n";

TEST(DesignReferences, EachFormatNamesItsFiles) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        ReferenceFormat format;
        Names want;
    };
    const Case cases[] = {
        {"KiCad 6, sheet file field in French, by its id", "top.kicad_sch", kKicad6French, ReferenceFormat::KicadSchematic,
         {"sheets/in_out.kicad_sch"}},
        {"KiCad 7, Sheetfile, a sheet used twice named once", "Top.KiCad_Sch", kKicad7, ReferenceFormat::KicadSchematic,
         {"sheets/power.kicad_sch", "sheets/usb.kicad_sch"}},
        {"Sheet file", "x.kicad_sch", kSheetFileWithBlank, ReferenceFormat::KicadSchematic, {"io.kicad_sch"}},
        {"a schematic without sheets", "x.kicad_sch", "(kicad_sch (version 20230121))", ReferenceFormat::KicadSchematic, {}},
        {"KiCad 5 $Sheet blocks", "top.sch", kKicad5, ReferenceFormat::KicadLegacySchematic, {"sheets/power.sch", "io.sch"}},
        {"Altium documents, outputs and other sections left out", "board.PrjPcb", kAltium, ReferenceFormat::AltiumProject,
         {"Top.SchDoc", "Sheets/Power.SchDoc", "Board/Board.PcbDoc"}},
        {"an Eagle schematic names nothing", "top.sch", "<?xml version=\"1.0\"?><eagle/>", ReferenceFormat::None, {}},
        {"a board names nothing", "top.kicad_pcb", "(kicad_pcb (version 1))", ReferenceFormat::None, {}},
        {"no extension", "kicad_sch", "(kicad_sch)", ReferenceFormat::None, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceFormat format = referenceFormatOf(c.file, c.text);
        EXPECT_EQ(format, c.format);
        auto refs = referencesOf(format, c.text);
        ASSERT_TRUE(refs) << refs.error().text();
        EXPECT_EQ(*refs, c.want);
    }
}

// Names come from files anyone can write: bounded, never a NUL, errors
// instead of partial lists.
TEST(DesignReferences, HostileNamesAreRefused) {
    const std::string longName(kMaxReferenceBytes + 1, 'a');
    auto sheet = [](const std::string& file) {
        return "(kicad_sch (sheet (uuid \"u\") (property \"Sheetfile\" \"" + file + "\")))";
    };
    struct Case {
        const char* name;
        ReferenceFormat format;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"long sheet file", ReferenceFormat::KicadSchematic, sheet(longName), "a sheet file name longer than 4096 bytes"},
        {"NUL in a sheet file", ReferenceFormat::KicadSchematic, sheet(std::string("a\0b.kicad_sch", 13)), "a sheet file name with a NUL byte"},
        {"broken schematic", ReferenceFormat::KicadSchematic, "(kicad_sch (sheet", "unbalanced '(' opened on line 1"},
        {"long KiCad 5 name", ReferenceFormat::KicadLegacySchematic, "EESchema\n$Sheet\nF1 \"" + longName + "\" 60\n$EndSheet\n",
         "a sheet file name longer than 4096 bytes on line 3"},
        {"unclosed KiCad 5 name", ReferenceFormat::KicadLegacySchematic, "EESchema\n$Sheet\nF1 \"power.sch 60\n$EndSheet\n",
         "a sheet file name without its closing quote on line 3"},
        {"not KiCad 5", ReferenceFormat::KicadLegacySchematic, "<eagle/>", "not a KiCad 5 schematic (no EESchema header)"},
        {"long Altium path", ReferenceFormat::AltiumProject, "[Document1]\nDocumentPath=" + longName + "\n",
         "a document path longer than 4096 bytes on line 2"},
        {"NUL in an Altium path", ReferenceFormat::AltiumProject, std::string("[Document1]\nDocumentPath=a\0b\n", 28),
         "a document path with a NUL byte"},
    };
    for (const auto& c : cases) {
        auto got = referencesOf(c.format, c.text);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), c.message) << c.name;
    }
    // Control characters are text like any other here: the caller escapes
    // them where it shows them.
    auto escapes = referencesOf(ReferenceFormat::KicadSchematic, sheet("\\u001b]0;x\x07.kicad_sch"));
    ASSERT_TRUE(escapes) << escapes.error().text();
    EXPECT_EQ(*escapes, (Names{"u001b]0;x\x07.kicad_sch"}));
}

}  // namespace
}  // namespace design
