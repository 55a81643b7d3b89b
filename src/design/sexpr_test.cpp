#include "design/sexpr.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "design/kicad_board.h"
#include "design/kicad_schematic.h"

namespace design {
namespace {

TEST(Sexpr, ReadsListsAtomsAndQuotedText) {
    auto tree = parseSexpr("(kicad_sch (version 20230121)\n (property \"Sheet\\\"s \\\\ file\" \"a\\nb\") bare)");
    ASSERT_TRUE(tree) << tree.error().text();
    EXPECT_EQ(headOf(*tree), "kicad_sch");
    ASSERT_EQ(tree->items.size(), 4u);
    EXPECT_EQ(atomAt(childOf(*tree, "version"), 1), "20230121");
    const SNode* prop = childOf(*tree, "property");
    EXPECT_EQ(atomAt(prop, 1), "Sheet\"s \\ file");
    EXPECT_EQ(atomAt(prop, 2), "a\nb");
    EXPECT_EQ(atomAt(tree.operator->(), 3), "bare");
    EXPECT_EQ(atomAt(prop, 9), "");
    EXPECT_EQ(atomAt(nullptr, 0), "");
    EXPECT_EQ(childOf(*tree, "missing"), nullptr);
}

// Uploads are any bytes: a NUL inside an atom once made the reader add empty
// atoms at the same place until memory ran out.
TEST(Sexpr, NulBytesAreOrdinaryAtomText) {
    auto board = parseKicadBoard(std::string("(kicad_pcb a\0b \0)", 17));
    ASSERT_TRUE(board.has_value()) << board.error().text();
    EXPECT_TRUE(board->empty());
    auto broken = parseKicadSchematic(std::string("(kicad_sch \0 (x", 15));
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().text().find("unbalanced"), std::string::npos) << broken.error().text();
}

TEST(Sexpr, RefusesBrokenAndOversizedInput) {
    struct Case {
        const char* name;
        std::string text;
        SexprLimits limits;
        const char* message;
    };
    const Case cases[] = {
        {"unbalanced", "(kicad_sch (symbol (lib_id \"a\")", {}, "unbalanced '(' opened on line 1"},
        {"stray close", "(kicad_sch))", {}, "unexpected ')' on line 1"},
        {"unterminated string", "(kicad_sch\n(x \"abc))", {}, "unterminated string starting on line 2"},
        {"two roots", "(kicad_sch) (kicad_sch)", {}, "expected exactly one parenthesised expression"},
        {"an atom alone", "kicad_sch", {}, "expected exactly one parenthesised expression"},
        {"empty", "", {}, "expected exactly one parenthesised expression"},
        {"too deep", std::string(100000, '(') + std::string(100000, ')'), {}, "nesting deeper than 200 levels on line 1"},
        {"too large", "(a bcdefgh)", {.maxBytes = 8}, "larger than 0 MiB, not read"},
        {"too many values", "(a b c d)", {.maxValues = 4}, "more than 4 values, not read"},
        {"long atom", "(a\n0123456789)", {.maxAtomBytes = 8}, "atom longer than 8 bytes on line 2"},
        {"long string", "(a \"0123456789\")", {.maxAtomBytes = 8}, "string longer than 8 bytes on line 1"},
    };
    for (const auto& c : cases) {
        auto got = parseSexpr(c.text, c.limits);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().text(), c.message) << c.name;
        // Reading list by list fails alike.
        auto scanned = scanSexpr(c.text, [](std::string_view, const SNode&) {}, c.limits);
        ASSERT_FALSE(scanned.has_value()) << c.name;
        EXPECT_EQ(scanned.error().text(), c.message) << c.name;
    }
    // At the limits themselves the text is read.
    EXPECT_TRUE(parseSexpr("(a b c)", {.maxBytes = 7, .maxValues = 4, .maxAtomBytes = 1}));
    EXPECT_TRUE(parseSexpr(std::string(200, '(') + std::string(200, ')')));
}

// Each list of the expression comes whole, in order, with the keyword; the
// expression is given back with its atoms only.
TEST(Sexpr, ScanHandsOnEachListOfTheExpression) {
    const std::string text = "(kicad_sch (version 1) x (sheet (property \"Sheetfile\" \"a.kicad_sch\") (at 1 2)) y (symbol))";
    auto whole = parseSexpr(text);
    ASSERT_TRUE(whole);
    std::vector<std::string> seen;
    auto scanned = scanSexpr(text, [&](std::string_view head, const SNode& list) {
        EXPECT_EQ(head, "kicad_sch");
        seen.push_back(headOf(list));
        if (headOf(list) == "sheet") {
            const SNode* original = childOf(*whole, "sheet");
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(list.items.size(), original->items.size());
            EXPECT_EQ(atomAt(childOf(list, "property"), 2), "a.kicad_sch");
            EXPECT_EQ(atomAt(childOf(list, "at"), 2), "2");
        }
    });
    ASSERT_TRUE(scanned) << scanned.error().text();
    EXPECT_EQ(seen, (std::vector<std::string>{"version", "sheet", "symbol"}));
    ASSERT_EQ(scanned->items.size(), 3u);
    EXPECT_EQ(atomAt(&*scanned, 1), "x");
    EXPECT_EQ(atomAt(&*scanned, 2), "y");
}

TEST(Sexpr, SchematicAndBoardReadersCheckTheKeyword) {
    auto notSchematic = parseKicadSchematic("(kicad_pcb (version 1))");
    ASSERT_FALSE(notSchematic);
    EXPECT_EQ(notSchematic.error().text(), "not a KiCad schematic (no kicad_sch expression)");
    auto notBoard = parseKicadBoard("(kicad_sch (version 20230121))");
    ASSERT_FALSE(notBoard);
    EXPECT_EQ(notBoard.error().text(), "not a KiCad board (no kicad_pcb expression)");
}

}  // namespace
}  // namespace design
