#include "design/sexpr.h"

#include <algorithm>
#include <cstring>

namespace design {

size_t lineAt(std::string_view text, size_t pos) {
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(pos, text.size()));
    return 1 + static_cast<size_t>(std::count(text.begin(), end, '\n'));
}

namespace {

using Visit = std::function<void(std::string_view head, const SNode& list)>;

// With visit, each list inside the one expression is handed on when it
// closes and then dropped.
util::Result<SNode> readSexpr(std::string_view text, const SexprLimits& limits, const Visit* visit) {
    if (text.size() > limits.maxBytes)
        return util::fail(util::errorf("larger than {} MiB, not read", limits.maxBytes >> 20));
    SNode root;  // holder of the top-level values
    root.list = true;
    std::vector<SNode*> stack{&root};
    std::vector<size_t> opened;  // byte offsets of the open parentheses
    size_t values = 0;
    size_t i = 0;
    auto atEnd = [&] { return i >= text.size(); };
    auto add = [&](SNode node) -> bool {
        if (++values > limits.maxValues) return false;
        stack.back()->items.push_back(std::move(node));
        return true;
    };
    auto tooMany = [&] { return util::fail(util::errorf("more than {} values, not read", limits.maxValues)); };
    while (!atEnd()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            ++i;
        } else if (c == '(') {
            if (stack.size() > limits.maxDepth)
                return util::fail(util::errorf("nesting deeper than {} levels on line {}", limits.maxDepth, lineAt(text, i)));
            if (!add(SNode{true, {}, {}})) return tooMany();
            stack.push_back(&stack.back()->items.back());
            opened.push_back(i);
            ++i;
        } else if (c == ')') {
            if (stack.size() == 1) return util::fail(util::errorf("unexpected ')' on line {}", lineAt(text, i)));
            stack.pop_back();
            opened.pop_back();
            ++i;
            if (visit != nullptr && stack.size() == 2) {
                SNode& expression = *stack.back();
                (*visit)(headOf(expression), expression.items.back());
                expression.items.pop_back();
            }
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
                } else {
                    s += d;
                }
                if (s.size() > limits.maxAtomBytes)
                    return util::fail(util::errorf("string longer than {} bytes on line {}", limits.maxAtomBytes, lineAt(text, start)));
            }
            if (!closed) return util::fail(util::errorf("unterminated string starting on line {}", lineAt(text, start)));
            if (!add(SNode{false, std::move(s), {}})) return tooMany();
        } else {
            size_t start = i;
            // strchr finds the terminator too: a NUL byte must count as part of
            // the atom, or an empty atom would be added at the same place forever.
            while (!atEnd() && (text[i] == '\0' || !std::strchr(" \t\r\n\f()\"", text[i]))) ++i;
            if (i - start > limits.maxAtomBytes)
                return util::fail(util::errorf("atom longer than {} bytes on line {}", limits.maxAtomBytes, lineAt(text, start)));
            if (!add(SNode{false, std::string(text.substr(start, i - start)), {}})) return tooMany();
        }
    }
    if (stack.size() > 1) return util::fail(util::errorf("unbalanced '(' opened on line {}", lineAt(text, opened.back())));
    if (root.items.size() != 1 || !root.items[0].list) return util::fail("expected exactly one parenthesised expression");
    return std::move(root.items[0]);
}

}  // namespace

util::Result<SNode> parseSexpr(std::string_view text, const SexprLimits& limits) {
    return readSexpr(text, limits, nullptr);
}

util::Result<SNode> scanSexpr(std::string_view text, const Visit& visit, const SexprLimits& limits) {
    return readSexpr(text, limits, &visit);
}

const std::string& headOf(const SNode& n) {
    static const std::string none;
    if (!n.list || n.items.empty() || n.items[0].list) return none;
    return n.items[0].atom;
}

const SNode* childOf(const SNode& n, std::string_view keyword) {
    for (const auto& c : n.items)
        if (headOf(c) == keyword) return &c;
    return nullptr;
}

std::string atomAt(const SNode* n, size_t i) {
    if (!n || i >= n->items.size() || n->items[i].list) return {};
    return n->items[i].atom;
}

}  // namespace design
