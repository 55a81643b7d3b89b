// KiCad's S-expression files (schematics, boards, symbol and footprint
// libraries) read into a tree of lists and atoms.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace design {

// One value: a list of values, or an atom (quoted or not, quotes and
// escapes removed).
struct SNode {
    bool list = false;
    std::string atom;
    std::vector<SNode> items;
};

// What a file from outside may cost. The defaults hold the largest boards
// seen in practice with room to spare; memory is about 64 bytes a value.
struct SexprLimits {
    size_t maxBytes = 64u << 20;
    size_t maxDepth = 200;
    size_t maxValues = 8'000'000;
    size_t maxAtomBytes = 1u << 20;
};

// The one parenthesised expression that makes up text. Failures name what
// is wrong and the line: "unbalanced '(' opened on line 3".
util::Result<SNode> parseSexpr(std::string_view text, const SexprLimits& limits = {});

// The same reading, for a reader that needs the expression's lists one at a
// time: each list inside the expression is handed to visit, with the
// expression's keyword, as soon as it is complete, and then dropped, so that
// a file costs the memory of its largest list rather than of its whole tree.
// The outcome and the failures are parseSexpr's; what is given back is the
// expression without its lists.
util::Result<SNode> scanSexpr(std::string_view text,
                              const std::function<void(std::string_view head, const SNode& list)>& visit,
                              const SexprLimits& limits = {});

// The first atom of a list (its keyword), or empty.
const std::string& headOf(const SNode& n);
// The first item of n that is a list with this keyword, or nullptr.
const SNode* childOf(const SNode& n, std::string_view keyword);
// The atom at position i of a list, or empty (also for a null list).
std::string atomAt(const SNode* n, size_t i);

// The 1-based line of a byte offset.
size_t lineAt(std::string_view text, size_t pos);

}  // namespace design
