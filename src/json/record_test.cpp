#include "json/record.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

namespace {

struct Inner {
    int64_t ID = 0;
    std::string Email;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &Inner::ID), json::field("email", &Inner::Email)};
    }
};

// One member of every supported kind.
struct All {
    bool B = false;
    int32_t I32 = 0;
    int64_t I64 = 0;
    double F = 0;
    std::string S;
    std::optional<std::string> N;
    std::optional<int64_t> NI;
    std::optional<std::vector<int64_t>> L;
    std::vector<std::string> V;
    Inner Nested;
    std::optional<std::vector<Inner>> Items;
    json::Value Any;
    static constexpr auto jsonFields() {
        using T = All;
        return std::tuple{json::field("b", &T::B),        json::field("i32", &T::I32),
                          json::field("i64", &T::I64),    json::field("f", &T::F),
                          json::field("s", &T::S),        json::field("n", &T::N),
                          json::field("ni", &T::NI),      json::field("l", &T::L),
                          json::field("v", &T::V),        json::field("nested", &T::Nested),
                          json::field("items", &T::Items), json::field("any", &T::Any)};
    }
};

// ---------------------------------------------------------------- decoding

struct DecodeFailure {
    // Goes into the failure message, as the inputs alone don't say which rule they probe.
    std::string name;
    std::string input;
};

TEST(JSONDecode, RefusesWrongKindsAndNonIntegers) {
    const std::vector<DecodeFailure> cases = {
        {"number for text", R"({"s": 5})"},
        {"text for integer", R"({"i64": "5"})"},
        {"fraction for integer", R"({"i64": 1.5})"},
        {"exponent for integer", R"({"i64": 1e3})"},
        {"1.0 for integer", R"({"i64": 1.0})"},
        {"above int32", R"({"i32": 2147483648})"},
        {"below int32", R"({"i32": -2147483649})"},
        {"above int64", R"({"i64": 9223372036854775808})"},
        {"below int64", R"({"i64": -9223372036854775809})"},
        {"far above int64", R"({"i64": 123456789012345678901234567890})"},
        {"bool for number", R"({"f": true})"},
        {"bool for integer", R"({"i32": false})"},
        {"number for bool", R"({"b": 1})"},
        {"text for nullable text", R"({"n": 3})"},
        {"object for list", R"({"l": {}})"},
        {"wrong element kind", R"({"l": [1, "x"]})"},
        {"fraction in list", R"({"l": [1, 2.5]})"},
        {"list for record", R"({"nested": []})"},
        {"wrong kind inside nested", R"({"nested": {"id": "7"}})"},
        {"wrong kind inside list of records", R"({"items": [{"id": 1}, {"email": 2}]})"},
        {"top-level list", R"([1, 2])"},
        {"top-level text", R"("x")"},
        {"syntax error", R"({"s" "x"})"},
        {"bare word", "nope"},
        {"number overflow", R"({"f": 1e400})"},
    };
    for (const auto& c : cases) {
        auto r = json::decode<All>(c.input);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_FALSE(r.error().text().empty()) << c.name;
    }
}

TEST(JSONDecode, EndOfInputIsReportedAsSuch) {
    for (std::string input : {"", "   \n\t", "{", R"({"s": )", R"({"s": "abc)", "[1, 2", "tru", "1.", R"("abc\)"}) {
        auto r = json::decode<All>(input);
        ASSERT_FALSE(r.has_value()) << input;
        EXPECT_EQ(r.error().text(), "unexpected end of JSON input") << input;
    }
}

struct DecodeSuccess {
    std::string name;
    std::string input;
    std::function<void(const All&)> check;
};

TEST(JSONDecode, AcceptsAndFillsMembers) {
    const std::vector<DecodeSuccess> cases = {
        {"every kind",
         R"({"b": true, "i32": -2147483648, "i64": 9223372036854775807, "f": 12.5, "s": "x",
             "n": "note", "ni": -4, "l": [1, 2], "v": ["a"], "nested": {"id": 3, "email": "e@x"},
             "items": [{"id": 1}], "any": {"k": [1, "two", null]}})",
         [](const All& a) {
             EXPECT_TRUE(a.B);
             EXPECT_EQ(a.I32, std::numeric_limits<int32_t>::min());
             EXPECT_EQ(a.I64, std::numeric_limits<int64_t>::max());
             EXPECT_EQ(a.F, 12.5);
             EXPECT_EQ(a.S, "x");
             EXPECT_EQ(a.N, "note");
             EXPECT_EQ(a.NI, -4);
             EXPECT_EQ(a.L, (std::vector<int64_t>{1, 2}));
             EXPECT_EQ(a.V, std::vector<std::string>{"a"});
             EXPECT_EQ(a.Nested.ID, 3);
             EXPECT_EQ(a.Nested.Email, "e@x");
             ASSERT_TRUE(a.Items.has_value());
             ASSERT_EQ(a.Items->size(), 1u);
             EXPECT_EQ((*a.Items)[0].ID, 1);
             EXPECT_EQ(a.Any, json::Value::parse(R"({"k": [1, "two", null]})"));
         }},
        {"int64 minimum and an integer for a float",
         R"({"i64": -9223372036854775808, "f": 3, "i32": 2147483647})",
         [](const All& a) {
             EXPECT_EQ(a.I64, std::numeric_limits<int64_t>::min());
             EXPECT_EQ(a.F, 3.0);
             EXPECT_EQ(a.I32, 2147483647);
         }},
        {"null leaves zero values",
         R"({"b": null, "i64": null, "s": null, "n": null, "l": null, "v": null, "nested": null, "items": null})",
         [](const All& a) {
             EXPECT_FALSE(a.B);
             EXPECT_EQ(a.I64, 0);
             EXPECT_EQ(a.S, "");
             EXPECT_FALSE(a.N.has_value());
             EXPECT_FALSE(a.L.has_value());
             EXPECT_TRUE(a.V.empty());
             EXPECT_EQ(a.Nested.ID, 0);
             EXPECT_FALSE(a.Items.has_value());
             EXPECT_TRUE(a.Any.is_null());
         }},
        {"missing keys leave zero values", "{}",
         [](const All& a) {
             EXPECT_EQ(a.I64, 0);
             EXPECT_FALSE(a.N.has_value());
             EXPECT_FALSE(a.NI.has_value());
             EXPECT_FALSE(a.L.has_value());
         }},
        {"nullable present but empty", R"({"n": "", "ni": 0})",
         [](const All& a) {
             EXPECT_EQ(a.N, std::optional<std::string>(""));
             EXPECT_EQ(a.NI, std::optional<int64_t>(0));
         }},
        {"empty list is present", R"({"l": [], "items": []})",
         [](const All& a) {
             ASSERT_TRUE(a.L.has_value());
             EXPECT_TRUE(a.L->empty());
             ASSERT_TRUE(a.Items.has_value());
             EXPECT_TRUE(a.Items->empty());
         }},
        {"unknown keys are ignored, at every level",
         R"({"extra": {"deep": [1, {"x": true}]}, "s": "kept", "nested": {"id": 9, "unknown": "y"}})",
         [](const All& a) {
             EXPECT_EQ(a.S, "kept");
             EXPECT_EQ(a.Nested.ID, 9);
         }},
        {"only the first value is read", R"({"s": "first"} {"s": "second"})",
         [](const All& a) { EXPECT_EQ(a.S, "first"); }},
        {"trailing garbage is ignored", R"({"i64": 1} trailing words)",
         [](const All& a) { EXPECT_EQ(a.I64, 1); }},
        {"invalid UTF-8 in a string becomes U+FFFD", "{\"s\": \"a\xff" "b\xe2\x82\"}",
         [](const All& a) { EXPECT_EQ(a.S, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"); }},
        {"escapes in strings", R"({"s": "q\"b\\n\n\u00e9\ud83d\ude00"})",
         [](const All& a) { EXPECT_EQ(a.S, "q\"b\\n\n\xC3\xA9\xF0\x9F\x98\x80"); }},
        {"lone surrogate escapes become U+FFFD", R"({"s": "a\ud800b\udc00c\ud83d\ude00\ud83dx\udbff"})",
         [](const All& a) {
             EXPECT_EQ(a.S, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80\xEF\xBF\xBD" "x\xEF\xBF\xBD");
         }},
        {"an escaped backslash before u is literal text", R"({"s": "\\ud800"})",
         [](const All& a) { EXPECT_EQ(a.S, "\\ud800"); }},
        {"-0 is the integer zero", R"({"i64": -0})", [](const All& a) { EXPECT_EQ(a.I64, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::decode<All>(c.input);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        c.check(*r);
    }
}

// The direct path (text straight into the record) takes the common cases
// and gives up on the rest; wherever it takes one, the record must be what
// the tree decoder makes of the same text.
TEST(JSONDecode, DirectPathAgreesWithTheTree) {
    struct Case {
        std::string input;
        bool direct;  // whether the direct path must take it
    };
    const std::string deep = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"s":"after"})";
    const std::vector<Case> cases = {
        {R"({"b":true,"i32":-2147483648,"i64":9223372036854775807,"f":12.5,"s":"x","n":"note","ni":-4,)"
         R"("l":[1,2],"v":["a"],"nested":{"id":3,"email":"e@x"},"items":[{"id":1},{"id":2,"email":""}]})", true},
        {" \r\n\t{ \"s\" : \"a\" , \"l\" : [ ] , \"v\" : [ \"x\" , \"y\" ] , \"items\" : [ ] } ", true},
        {R"({"s":null,"n":null,"l":null,"nested":null,"items":null,"b":null})", true},
        {R"({"s":"q\"b\\n\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00 end"})", true},
        {"{\"s\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}", true},
        {R"({"\u0073":"escaped key","nested":{"i\u0064":4}})", true},
        {R"({"x":{"y":[1,-2.5e+3,"z",true,false,null,{}],"w":"\u00e9"},"s":"kept"})", true},
        {R"({"f":0})", true},
        {R"({"f":-0})", true},
        {R"({"f":-0.0})", true},
        {R"({"f":1E+2})", true},
        {R"({"f":-1.5e-3})", true},
        {R"({"f":0.1})", true},
        {R"({"f":5e-324})", true},
        {R"({"f":18446744073709551615})", true},
        {R"({"f":-9223372036854775808})", true},
        {R"({"f":-9223372036854775809})", true},
        {R"({"f":123456789012345678901234567890})", true},
        {R"({"i64":-9223372036854775808,"i32":2147483647})", true},
        {R"({"s":"a"} trailing)", true},
        {"{\"s\":\"a\xff\"}", true},                    // U+FFFD as it is read
        {R"({"s":"a\ud800b"})", true},                 // U+FFFD as it is read
        {R"({"s":"\udc00\ud800\u0041\ud83d\ude00"})", true},
        {R"({"s":"\ud800\ud800\udc00"})", true},
        {"{\"s\":\"\xC3\"}", true},
        {"{\"s\":\"\xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF\"}", true},
        {"{\"k\xff\":1,\"s\":\"x\"}", true},
        // Given up: the tree decides.
        {R"({"s":"a","s":"b"})", false},               // the tree keeps the last
        {R"({"nested":{"id":1},"nested":{"email":"e"}})", false},
        {R"({"any":{"k":1}})", false},
        {R"({"f":1e400})", false},
        {R"({"i64":1.0})", false},
        {R"({"i64":1e3})", false},
        {R"({"i32":2147483648})", false},
        {R"({"i64":9223372036854775808})", false},
        {R"({"i64":01})", false},
        {R"({"s":5})", false},
        {"{\"s\":\"a\x01\"}", false},
        {R"({"s":"a\x"})", false},
        {R"({"x":[1,]})", false},
        {R"({"s":"a",})", false},
        {R"({"s" "a"})", false},
        {"\xEF\xBB\xBF{\"s\":\"a\"}", false},
        {R"({"s":"a")", false},
        {"", false},
        {deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 120));
        All direct;
        const bool took = json::detail::fastDecode(c.input, direct, false) == json::detail::Direct::Decoded;
        EXPECT_EQ(took, c.direct);

        All tree;
        util::Status treeStatus;
        if (auto v = json::detail::parseFirst(c.input, false); v) treeStatus = json::detail::decodeValue(*v, tree, "");
        else treeStatus = std::unexpected(v.error());
        if (took) {
            ASSERT_TRUE(treeStatus.has_value()) << treeStatus.error().text();
            EXPECT_EQ(json::encode(direct), json::encode(tree));
        }
        // Whichever path decides, decode gives the tree's outcome.
        auto decoded = json::decode<All>(c.input);
        ASSERT_EQ(decoded.has_value(), treeStatus.has_value());
        if (decoded) EXPECT_EQ(json::encode(*decoded), json::encode(tree));
        else EXPECT_EQ(decoded.error().text(), treeStatus.error().text());
    }
}

// The scanners step over plain text eight bytes at a time. Each byte that
// ends such a run is tried at every place within and across those words: in
// a string, in a key, and in the strings of a list.
TEST(JSONDecode, SpecialBytesAtEveryPlaceOfLongText) {
    struct Special {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Special specials[] = {
        {"escaped quotation mark", R"(\")", true},
        {"escaped backslash", R"(\\)", true},
        {"unicode escape", R"(\u00e9)", true},
        {"surrogate pair", R"(\ud83d\ude00)", true},
        {"lone surrogate escape", R"(\ud800)", true},
        {"two-byte UTF-8", "\xC3\xA9", true},
        {"invalid byte", "\xff", true},
        {"brackets and commas", "],[{,}", true},
        {"control character", "\x01", false},
    };
    for (const auto& sp : specials) {
        for (size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(std::string(sp.name) + " after " + std::to_string(at) + " bytes");
            const std::string text = std::string(at, 'a') + sp.text + std::string(17 - at, 'b');
            const std::string input = R"({"s":")" + text + R"(","v":[")" + text + R"(",")" + text + R"(","x"],")" +
                                      text + R"(":1,"n":")" + std::string(at, 'c') + R"("})";
            All direct;
            const bool took = json::detail::fastDecode(input, direct, false) == json::detail::Direct::Decoded;
            auto tree = json::detail::parseFirst(input, false);
            ASSERT_EQ(tree.has_value(), sp.accepted);
            EXPECT_EQ(took, sp.accepted);
            if (!took) continue;
            All fromTree;
            ASSERT_TRUE(json::detail::decodeValue(*tree, fromTree, ""));
            EXPECT_EQ(json::encode(direct), json::encode(fromTree));
            EXPECT_EQ(direct.V.size(), 3u);
            EXPECT_EQ(direct.N, std::string(at, 'c'));
        }
    }
}

// json::Text members decoded from a shared body are views of it where the
// text holds no escapes or invalid UTF-8, copies of their own elsewhere, and
// stay valid in a copy of the record after every other holder of the body is
// gone; they decode and encode as std::string members do.
template <class S>
struct TextsOf {
    S Plain, Escaped, Invalid, Empty;
    std::optional<S> Null, Long;
    std::vector<S> List;
    static constexpr auto jsonFields() {
        using T = TextsOf;
        return std::tuple{json::field("plain", &T::Plain), json::field("escaped", &T::Escaped),
                          json::field("invalid", &T::Invalid), json::field("empty", &T::Empty),
                          json::field("null", &T::Null), json::field("long", &T::Long), json::field("list", &T::List)};
    }
};

// Bytes held by something other than a string (the mapping an answer was
// received in): the texts point into them, keep the holder alive as long as
// any copy of them lives, and let it go after the last.
TEST(JSONDecode, TextsKeepWhateverHoldsTheBytesAlive) {
    using Texts = TextsOf<json::Text>;
    const std::string text = R"({"plain":"board","long":")" + std::string(40, 'L') + R"(","list":["R1","C2"]})";
    auto holder = std::make_shared<std::vector<char>>(text.begin(), text.end());
    const std::string_view bytes(holder->data(), holder->size());
    std::weak_ptr<std::vector<char>> watch = holder;
    Texts kept;
    {
        Texts decoded;
        ASSERT_TRUE(json::decodeInto(bytes, std::shared_ptr<const void>(std::move(holder)), decoded));
        kept = decoded;
    }
    ASSERT_FALSE(watch.expired());
    for (const json::Text* t : {&kept.Plain, &*kept.Long, &kept.List[0], &kept.List[1]}) {
        EXPECT_TRUE(t->sharesItsBytes());
        EXPECT_GE(t->data(), bytes.data());
        EXPECT_LE(t->data() + t->size(), bytes.data() + bytes.size());
    }
    EXPECT_EQ(kept.Plain, "board");
    EXPECT_EQ(kept.List[1], "C2");
    kept = Texts{};
    EXPECT_TRUE(watch.expired());
}

// Copies, moves and assignments of both kinds of text (a view of an answer,
// a copy of its own) keep their bytes, and the answer lives exactly as long
// as its last view, a reader's views counted ahead included.
TEST(JSONDecode, TextsCopyAndMoveWithTheirBytes) {
    const std::string text = R"(["one","two\n","three"])";
    auto holder = std::make_shared<std::string>(text);
    std::weak_ptr<std::string> watch = holder;
    std::vector<json::Text> list;
    const std::string_view bytes = *holder;
    ASSERT_TRUE(json::decodeInto(bytes, std::shared_ptr<const void>(std::move(holder)), list));
    ASSERT_EQ(list.size(), 3u);
    json::Text view = list[0];   // a view
    json::Text own = list[1];    // a copy of its own (it held an escape)
    json::Text set("set by a program");
    list.clear();
    EXPECT_FALSE(watch.expired());
    json::Text moved = std::move(view);
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(moved, "one");
    EXPECT_TRUE(moved.sharesItsBytes());
    EXPECT_FALSE(own.sharesItsBytes());
    EXPECT_FALSE(set.sharesItsBytes());
    own = own;
    EXPECT_EQ(own, "two\n");
    set = moved;
    moved = json::Text();
    EXPECT_EQ(set, "one");
    EXPECT_FALSE(watch.expired());
    set = own;
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(set, own);
    // A view of bytes the caller keeps: no copy, and no one counts them.
    const std::string callers = "kept by the caller";
    json::Text unowned = json::Text::viewOf(callers, nullptr);
    json::Text copyOfUnowned = unowned;
    unowned = json::Text();
    EXPECT_EQ(copyOfUnowned.data(), callers.data());
    EXPECT_EQ(copyOfUnowned, callers);
    EXPECT_FALSE(copyOfUnowned.sharesItsBytes());
    EXPECT_EQ(sizeof(json::Text), 16u);
}

TEST(JSONDecode, TextMembersShareTheBody) {
    // The same record with either kind of text member.
    using Texts = TextsOf<json::Text>;
    using Strings = TextsOf<std::string>;
    const std::string text = "{\"plain\":\"caf\xC3\xA9 <b>\",\"escaped\":\"a\\nb\\u00e9\",\"invalid\":\"x\xffy\",\"empty\":\"\","
                             "\"null\":null,\"long\":\"" + std::string(300, 'L') + "\",\"list\":[\"p\",\"q\\t\"]}";
    Texts kept;
    {
        Texts decoded;
        ASSERT_TRUE(json::decodeInto(std::make_shared<const std::string>(text), decoded));
        kept = decoded;
    }
    EXPECT_TRUE(kept.Plain.sharesItsBytes());
    EXPECT_TRUE(kept.Long->sharesItsBytes());
    EXPECT_TRUE(kept.List[0].sharesItsBytes());
    EXPECT_FALSE(kept.Escaped.sharesItsBytes());
    EXPECT_FALSE(kept.Invalid.sharesItsBytes());
    EXPECT_FALSE(kept.List[1].sharesItsBytes());
    EXPECT_EQ(kept.Plain, "caf\xC3\xA9 <b>");
    EXPECT_EQ(kept.Escaped, "a\nb\xC3\xA9");
    EXPECT_EQ(kept.Invalid, "x\xEF\xBF\xBDy");
    EXPECT_EQ(kept.Empty, "");
    EXPECT_FALSE(kept.Null.has_value());
    EXPECT_EQ(*kept.Long, std::string(300, 'L'));
    auto strings = json::decode<Strings>(text);
    ASSERT_TRUE(strings);
    EXPECT_EQ(json::encodeIndent(kept), json::encodeIndent(*strings));
    // Without a shared body, and through the tree (a key given twice), every
    // text is a copy of its own.
    for (const std::string& t : {text, text.substr(0, text.size() - 1) + ",\"empty\":\"\"}"}) {
        auto copied = json::decode<Texts>(t);
        ASSERT_TRUE(copied);
        EXPECT_FALSE(copied->Plain.sharesItsBytes());
        EXPECT_EQ(json::encode(*copied), json::encode(kept));
    }
}

// json::TextList decodes and encodes exactly as a std::vector<std::string>
// in the same place, through the direct reader and through the tree.
struct TextVectorRecord {
    std::optional<std::vector<std::string>> L;
    static constexpr auto jsonFields() { return std::tuple{json::field("l", &TextVectorRecord::L)}; }
};
struct TextListRecord {
    std::optional<json::TextList> L;
    static constexpr auto jsonFields() { return std::tuple{json::field("l", &TextListRecord::L)}; }
};

TEST(JSONDecode, TextListActsAsAVectorOfStrings) {
    const std::string longText(40, 'r');
    const std::vector<std::string> lists = {
        "[]",
        R"(["R1"])",
        R"(["R1",null,"","C22"])",
        R"([ "q\"b" , "\u00e9\ud83d\ude00", "a\ud800b", ")" + longText + R"(" ])",
        "[\"caf\xC3\xA9\",\"bad\xff\"]",
        "null",
        R"(["a",1])",
        R"(["a",{}])",
        R"(["a",["b"]])",
        R"("a")",
        R"(["a",)",
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list);
        const std::string input = R"({"l":)" + list + "}";
        auto viaVector = json::decode<TextVectorRecord>(input);
        auto viaList = json::decode<TextListRecord>(input);
        ASSERT_EQ(viaList.has_value(), viaVector.has_value());
        if (!viaVector) {
            EXPECT_EQ(viaList.error().text(), viaVector.error().text());
            continue;
        }
        EXPECT_EQ(json::encode(*viaList), json::encode(*viaVector));
        EXPECT_EQ(json::encodeIndent(*viaList), json::encodeIndent(*viaVector));
        ASSERT_EQ(viaList->L.has_value(), viaVector->L.has_value());
        if (viaVector->L) {
            ASSERT_EQ(viaList->L->size(), viaVector->L->size());
            size_t i = 0;
            for (std::string_view s : *viaList->L) EXPECT_EQ(s, (*viaVector->L)[i++]);
        }
        // The tree decoder alone gives the same record.
        auto tree = json::detail::parseFirst(input, false);
        ASSERT_TRUE(tree);
        TextListRecord fromTree;
        ASSERT_TRUE(json::detail::decodeValue(*tree, fromTree, ""));
        EXPECT_EQ(json::encode(fromTree), json::encode(*viaVector));
    }
}

TEST(JSONDecode, NullKeepsWhatTheRecordAlreadyHeld) {
    All a;
    a.S = "before";
    a.I64 = 5;
    a.N = "note";
    ASSERT_TRUE(json::decodeInto(R"({"s": null, "i64": null, "n": null})", a).has_value());
    EXPECT_EQ(a.S, "before");
    EXPECT_EQ(a.I64, 5);
    // A nullable member tells null apart: it becomes absent.
    EXPECT_FALSE(a.N.has_value());
}

TEST(JSONDecode, TopLevelNullLeavesTheZeroRecord) {
    auto r = json::decodeStrict<All>("null");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->S, "");
}

TEST(JSONDecode, StrictRefusesTrailingContent) {
    struct Case {
        std::string input;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"s": "a"})", true},
        {" \n{\"s\": \"a\"}\r\n\t ", true},
        {R"({"s": "a"}{"s": "b"})", false},
        {R"({"s": "a"} {"s": "b"})", false},
        {R"({"s": "a"} x)", false},
        {R"({"s": "a"},)", false},
        {R"({"s": "a"} "cut)", false},
        {R"({"s": "a"} [1,)", false},
    };
    for (const auto& c : cases) {
        auto r = json::decodeStrict<All>(c.input);
        ASSERT_EQ(r.has_value(), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(r->S, "a");
        } else {
            // The value itself was complete: the complaint is about what follows.
            EXPECT_NE(r.error().text(), "unexpected end of JSON input") << c.input;
        }
    }
}

TEST(JSONDecode, ScalarsAndListsAtTopLevel) {
    auto n = json::decodeStrict<int64_t>(" 42 ");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 42);
    EXPECT_FALSE(json::decodeStrict<int64_t>("42 43").has_value());
    EXPECT_FALSE(json::decode<int32_t>("4294967296").has_value());

    auto list = json::decode<std::vector<Inner>>(R"([{"id": 1}, {"id": 2, "email": "b"}])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].Email, "b");
}

// ---------------------------------------------------------------- encoding

TEST(JSONEncode, TextEscapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The control character case passes its length, 3, explicitly, since a string built from the
    // bare literal would stop at the zero byte.
    const std::vector<Case> cases = {
        {"a<b & c>d", R"("a\u003cb \u0026 c\u003ed")"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
        {"a\xff" "b", R"("a\ufffdb")"},
        {"\xE2\x82", R"("\ufffd\ufffd")"},           // truncated sequence: one escape per byte
        {"\xC0\xAF", R"("\ufffd\ufffd")"},           // overlong form
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::encode(c.in), c.want) << c.in;
}

TEST(JSONEncode, EscapesAtEveryPlaceOfTheScan) {
    // Plain text is scanned sixteen bytes at a time and its last bytes with
    // the ones before them: a byte to escape must be found wherever it falls,
    // in values and keys, and a text whose last bytes were scanned twice must
    // not lose or repeat any.
    struct Special {
        std::string in, piped, terminal;
    };
    const Special specials[] = {
        {"\"", R"(\")", R"(\")"},
        {"\\", R"(\\)", R"(\\)"},
        {"\n", R"(\n)", R"(\n)"},
        {std::string("\0", 1), R"(\u0000)", R"(\u0000)"},
        {"\x1f", R"(\u001f)", R"(\u001f)"},
        {"<", R"(\u003c)", R"(\u003c)"},
        {">", R"(\u003e)", R"(\u003e)"},
        {"&", R"(\u0026)", R"(\u0026)"},
        {"\x7f", "\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
        {"\xC2\x9B", "\xC2\x9B", R"(\u009b)"},
        {"\xE2\x80\xA8", R"(\u2028)", R"(\u2028)"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xff", R"(\ufffd)", R"(\ufffd)"},
        {"\xE2\x82", R"(\ufffd\ufffd)", R"(\ufffd\ufffd)"},
    };
    for (size_t n = 0; n <= 40; ++n) {
        const std::string plain(n, 'a');
        // Plain text of every length, whole.
        EXPECT_EQ(json::encode(plain), "\"" + plain + "\"") << n;
        for (size_t at = 0; at <= n; ++at) {
            for (const auto& sp : specials) {
                const std::string text = plain.substr(0, at) + sp.in + plain.substr(at);
                SCOPED_TRACE(testing::Message() << "length " << n << ", at " << at << ": " << sp.piped);
                for (bool terminal : {false, true}) {
                    const std::string quoted =
                        "\"" + plain.substr(0, at) + (terminal ? sp.terminal : sp.piped) + plain.substr(at) + "\"";
                    json::Writer w(0, nullptr, terminal);
                    w.beginObject();
                    w.key(text);
                    w.string(text);
                    w.endObject();
                    EXPECT_EQ(w.out(), "{" + quoted + ":" + quoted + "}");
                }
            }
        }
    }
}

TEST(JSONEncode, TextListsAsListsOfStrings) {
    // A list of texts is written many entries at a time when none needs an
    // escape: the same text as a list of strings, whatever its length and
    // wherever an entry to escape is.
    for (size_t n : {0, 1, 255, 256, 257, 600}) {
        for (size_t escaped : {size_t{0}, n / 2, n + 1}) {
            std::vector<std::string> strings;
            json::TextList list;
            for (size_t i = 0; i < n; ++i) {
                strings.push_back(i % 7 == 3 ? "" : i == escaped ? "R<" + std::to_string(i) : "R" + std::to_string(i));
                ASSERT_TRUE(list.push_back(strings.back()));
            }
            SCOPED_TRACE(testing::Message() << n << " entries, escaped " << escaped);
            EXPECT_EQ(json::encodeIndent(list), json::encodeIndent(strings));
            EXPECT_EQ(json::encode(list), json::encode(strings));
        }
    }
}

// The cases mark where the notation changes: 0.000001 is still written out but 1e-7 has an
// exponent, and 1e20 is written out but 1e21 is not. Exponents have at least two digits, as in
// 1e-07. Digits beyond those needed to read the same double back become zeros: 123456789012345678
// ends in 680.
TEST(JSONEncode, FloatsShortestRoundTrip) {
    struct Case {
        double in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {100.0, "100"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {0, "0"},
        {1.0 / 3, "0.3333333333333333"},
        {0.000001, "0.000001"},
        {0.0000012345, "0.0000012345"},
        {1e-7, "1e-07"},
        {-2.5e-8, "-2.5e-08"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::formatFloat(c.in), c.want) << c.want;
        // Exact equality is intended: the shortened text must read back as the very same double,
        // not a close one.
        EXPECT_EQ(std::strtod(json::formatFloat(c.in).c_str(), nullptr), c.in) << c.want;
    }
}

TEST(JSONEncode, IntegersAndBooleans) {
    EXPECT_EQ(json::encode(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(json::encode(std::numeric_limits<int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(json::encode(json::Value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(json::encode(json::Value::parse("[0, -1, 1.5e300, -5e-324]")), "[0,-1,1.5e+300,-5e-324]");
    EXPECT_EQ(json::encode(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json::encode(int32_t{-7}), "-7");
    EXPECT_EQ(json::encode(true), "true");
    EXPECT_EQ(json::encode(std::optional<int64_t>{}), "null");
}

struct WithOmit {
    std::string Title;
    std::optional<std::string> Comment;
    std::string LoginURL;
    static constexpr auto jsonFields() {
        using T = WithOmit;
        return std::tuple{json::field("title", &T::Title), json::field("comment", &T::Comment, json::OmitEmpty),
                          json::field("login_url", &T::LoginURL, json::OmitEmpty)};
    }
};

TEST(JSONEncode, OmitEmptyLeavesOutAbsentAndEmptyOnly) {
    WithOmit w;
    EXPECT_EQ(json::encode(w), R"({"title":""})");
    w.Comment = "";
    w.LoginURL = "https://x";
    EXPECT_EQ(json::encode(w), R"({"title":"","comment":"","login_url":"https://x"})");
}

TEST(JSONEncode, CompactHasNoWhiteSpace) {
    All a;
    a.S = "x y";
    a.L = std::vector<int64_t>{1, 2};
    a.Items = std::vector<Inner>{};
    a.Any = json::Value::parse(R"({"z": 1, "a": [true]})");
    EXPECT_EQ(json::encode(a),
              R"({"b":false,"i32":0,"i64":0,"f":0,"s":"x y","n":null,"ni":null,"l":[1,2],"v":[],)"
              R"("nested":{"id":0,"email":""},"items":[],"any":{"a":[true],"z":1}})");
}

TEST(JSONEncode, IndentedLayout) {
    All a;
    a.I64 = 7;
    a.F = 0.25;
    a.S = "a<b";
    a.L = std::vector<int64_t>{1, 2};
    a.Nested = {3, "e"};
    a.Items = std::vector<Inner>{{1, "x"}};
    a.Any = json::Value::parse(R"({"empty": {}, "list": [], "nested": [[]]})");
    const std::string want = R"({
  "b": false,
  "i32": 0,
  "i64": 7,
  "f": 0.25,
  "s": "a\u003cb",
  "n": null,
  "ni": null,
  "l": [
    1,
    2
  ],
  "v": [],
  "nested": {
    "id": 3,
    "email": "e"
  },
  "items": [
    {
      "id": 1,
      "email": "x"
    }
  ],
  "any": {
    "empty": {},
    "list": [],
    "nested": [
      []
    ]
  }
})";
    EXPECT_EQ(json::encodeIndent(a), want);
}

TEST(JSONEncode, ListsTellNullFromEmpty) {
    auto absent = json::decode<All>(R"({"v": null})");
    auto empty = json::decode<All>(R"({"l": [], "items": []})");
    ASSERT_TRUE(absent.has_value());
    ASSERT_TRUE(empty.has_value());
    EXPECT_NE(json::encode(*absent).find(R"("l":null)"), std::string::npos);
    EXPECT_NE(json::encode(*absent).find(R"("items":null)"), std::string::npos);
    EXPECT_NE(json::encode(*empty).find(R"("l":[])"), std::string::npos);
    EXPECT_NE(json::encode(*empty).find(R"("items":[])"), std::string::npos);
}

struct Rec {
    int64_t ID = 0;
    std::string Name;
    std::optional<std::string> Note;
    std::optional<std::vector<Inner>> Items;
    double Value = 0;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &Rec::ID), json::field("name", &Rec::Name),
                          json::field("note", &Rec::Note), json::field("items", &Rec::Items),
                          json::field("value", &Rec::Value)};
    }
};

TEST(JSONEncode, ReencodedAnswerKeepsDeclarationOrderAndOnlyDeclaredKeys) {
    auto r = json::decode<Rec>(R"({"value": 100.0, "name": "a<b & c>d", "id": 7, "extra": 1} trailing)");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(json::encodeIndent(*r),
              "{\n  \"id\": 7,\n  \"name\": \"a\\u003cb \\u0026 c\\u003ed\",\n  \"note\": null,\n  \"items\": null,\n  \"value\": 100\n}");
}

// The text re-indented token by token, or nothing when it is not one value.
util::Result<std::string> reindent(std::string_view text) {
    if (!json::isIndentable(text)) return std::unexpected(util::makeError("not one JSON value"));
    json::Writer w(2);
    json::writeIndented(text, w);
    return std::move(w.out());
}

TEST(JSONEncode, ReindentKeepsTheTextsMemberOrder) {
    struct Case {
        const char* name;
        std::string input, want;  // want empty: fails
    };
    const Case cases[] = {
        {"members as received, nested too",
         R"({"slug":"b","id":2,"name":"x","sub":{"z":1,"a":[{"y":null,"b":true}]}})",
         "{\n  \"slug\": \"b\",\n  \"id\": 2,\n  \"name\": \"x\",\n  \"sub\": {\n    \"z\": 1,\n    \"a\": [\n"
         "      {\n        \"y\": null,\n        \"b\": true\n      }\n    ]\n  }\n}"},
        {"the writer's escaping and numbers", "[\"\\u001b<\", 1.50, 1e21, 18446744073709551615, -3]",
         "[\n  \"\\u001b\\u003c\",\n  1.5,\n  1e+21,\n  18446744073709551615,\n  -3\n]"},
        {"a key given twice is written twice, in its places", R"({"b":1,"a":2,"b":3})",
         "{\n  \"b\": 1,\n  \"a\": 2,\n  \"b\": 3\n}"},
        {"numbers as the tree reads them", "[-0, 1E2, 1e-400, 0.10, -9223372036854775808, 18446744073709551616]",
         "[\n  0,\n  100,\n  0,\n  0.1,\n  -9223372036854775808,\n  18446744073709551616\n]"},
        {"escapes decoded, invalid UTF-8 and lone surrogates as U+FFFD", "{\"k\\u00e9\":\"a\\/\xff\\ud800\"}",
         "{\n  \"k\xC3\xA9\": \"a/\xEF\xBF\xBD\xEF\xBF\xBD\"\n}"},
        {"white space around the value", " \n[ 1 ,{ } ]\t", "[\n  1,\n  {}\n]"},
        {"as deep as the tree decoder takes", std::string(10000, '[') + std::string(10000, ']'),
         [] {
             std::string want;
             for (int i = 0; i < 9999; ++i) want += "[\n" + std::string(2 * (i + 1), ' ');
             want += "[]";
             for (int i = 9998; i >= 0; --i) want += "\n" + std::string(2 * i, ' ') + "]";
             return want;
         }()},
        {"a number overflowing a double", "[1e400]", ""},
        {"a second value", "[1] [2]", ""},
        {"a control character in a text", "[\"a\x01\"]", ""},
        {"empty containers", R"({"o":{},"l":[]})", "{\n  \"o\": {},\n  \"l\": []\n}"},
        {"text after the value", R"({"a":1} x)", ""},
        {"cut short", R"({"a":)", ""},
        {"not JSON", "plain text", ""},
        // A million levels would run the writer's recursion out of stack.
        {"nested past the limit", std::string(10001, '[') + std::string(10001, ']'), ""},
        {"nested far past the limit", std::string(1000000, '[') + std::string(1000000, ']'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = reindent(c.input);
        if (c.want.empty()) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
}

TEST(JSONEncode, C1ControlsEscapedOnlyWhenAsked) {
    // NEL, CSI and OSC, the last code point before and the first after the
    // C1 range, and an invalid byte.
    const std::string text = "a\xC2\x85" "b\xC2\x9B" "c\xC2\x9D" "d\xC2\x7F\xC2\xA0\xC2\x80\xC2\x9F\xff";
    std::string piped, terminal;
    json::appendQuoted(piped, text);
    json::appendQuoted(terminal, text, true);
    EXPECT_EQ(piped, "\"a\xC2\x85" "b\xC2\x9B" "c\xC2\x9D" "d\\ufffd\x7F\xC2\xA0\xC2\x80\xC2\x9F\\ufffd\"");
    EXPECT_EQ(terminal, "\"a\\u0085b\\u009bc\\u009dd\\ufffd\x7F\xC2\xA0\\u0080\\u009f\\ufffd\"");

    // Keys too, and through the token indenter.
    std::ostringstream out;
    json::Writer w(2, &out, true);
    json::writeIndented("{\"\xC2\x9B" "k\":[\"\xC2\x9D" "0;t\"]}", w);
    w.finish();
    EXPECT_EQ(out.str(), "{\n  \"\\u009bk\": [\n    \"\\u009d0;t\"\n  ]\n}");
}

TEST(JSONEncode, WriterHandsItsTextOnInBlocks) {
    // A list long enough for several blocks comes out whole and in order,
    // and no more than about a block is held at once.
    std::vector<std::string> items;
    for (int i = 0; i < 20000; ++i) items.push_back("item <" + std::to_string(i) + ">");
    std::ostringstream out;
    json::Writer w(2, &out);
    size_t held = 0;
    w.beginArray();
    for (const auto& it : items) {
        w.element();
        w.string(it);
        held = std::max(held, w.out().size());
    }
    w.endArray();
    w.finish();
    EXPECT_EQ(out.str(), json::encodeIndent(items));
    EXPECT_LT(held, json::Writer::kBlockBytes + 100);
    EXPECT_GT(out.str().size(), 4 * json::Writer::kBlockBytes);
}

}  // namespace

namespace {

// What a decode may allocate is bounded by the text's size: a text of empty
// objects, each of which becomes a whole record or tree node, is refused,
// through the direct reader and through the tree alike, while lists of real
// records many times as long decode.
TEST(JSONDecode, MemoryIsBoundedByTheText) {
    struct Wide {
        int64_t ID = 0;
        std::string A, B, C, D;
        std::optional<std::string> E, F, G;
        static constexpr auto jsonFields() {
            using T = Wide;
            return std::tuple{json::field("id", &T::ID), json::field("a", &T::A), json::field("b", &T::B),
                              json::field("c", &T::C),   json::field("d", &T::D), json::field("e", &T::E),
                              json::field("f", &T::F),   json::field("g", &T::G)};
        }
    };
    struct List {
        std::optional<std::vector<Wide>> Items;
        static constexpr auto jsonFields() { return std::tuple{json::field("items", &List::Items)}; }
    };
    auto empties = [](size_t n) {
        std::string s = "[";
        for (size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
        return s + "]";
    };
    auto statusOf = [](const auto& r) -> util::Status {
        if (r) return {};
        return std::unexpected(r.error());
    };
    const std::string many = empties(1 << 20);  // 3 MiB
    auto refusal = [](const std::string& text) {
        return "json: decoding " + std::to_string(text.size()) + " bytes of JSON would take more than " +
               std::to_string((json::Budget::kBytesPerTextByte * text.size() + json::Budget::kSlackBytes) >> 20) + " MiB of memory";
    };
    struct Case {
        const char* name;
        std::function<util::Status()> decode;
        std::string text;
    };
    const std::string wrapped = "{\"items\":" + many + "}";
    const std::string twice = wrapped.substr(0, wrapped.size() - 1) + ",\"items\":null}";
    const Case cases[] = {
        {"direct reader", [&] { return statusOf(json::decode<List>(wrapped)); }, refusal(wrapped)},
        {"direct reader, strict", [&] { return statusOf(json::decodeStrict<List>(wrapped)); }, refusal(wrapped)},
        // A key given twice sends the text to the tree.
        {"tree", [&] { return statusOf(json::decode<List>(twice)); }, refusal(twice)},
        {"tree of a value of any kind", [&] { return statusOf(json::detail::parseFirst(many, true)); }, refusal(many)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = c.decode();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text(), c.text);
    }

    // Room is earned by the text read, not by the text's length: empty
    // objects followed by a long text that the record does not keep would
    // pass the bound of the whole text (each Wide is under 300 bytes, the
    // whole text 65 MB) after filling most of it, and are refused instead.
    {
        const std::string items = empties(200000);
        const std::string padded = "{\"items\":" + items + ",\"note\":\"" + std::string(64 << 20, 'x') + "\"}";
        const std::string paddedTwice = padded.substr(0, padded.size() - 1) + ",\"items\":null}";
        ASSERT_LT(200000 * sizeof(Wide), json::Budget::kBytesPerTextByte * padded.size());
        const Case padding[] = {
            {"direct reader", [&] { return statusOf(json::decode<List>(padded)); }, refusal(padded)},
            {"tree", [&] { return statusOf(json::decode<List>(paddedTwice)); }, refusal(paddedTwice)},
            {"tree of a value of any kind", [&] { return statusOf(json::detail::parseFirst(padded, true)); }, refusal(padded)},
        };
        for (const auto& c : padding) {
            SCOPED_TRACE(std::string("padded: ") + c.name);
            auto st = c.decode();
            EXPECT_FALSE(st.has_value());
            if (!st) { EXPECT_EQ(st.error().text(), c.text); }
        }
    }

    // The same number of real records, every text past a string's own room.
    std::string real = "{\"items\":[";
    for (int i = 0; i < 20000; ++i)
        real += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                R"(,"a":"Thick film chip resistor","b":"Resistor_SMD:R_0603_1608Metric","c":"RC0603FR-0710KL",)"
                R"("d":"Yageo Corporation Ltd","e":"RES SMD 10K OHM 1% 1/10W 0603","f":null,"g":"resolved line"})";
    real += "]}";
    for (const bool viaTree : {false, true}) {
        SCOPED_TRACE(viaTree ? "tree" : "direct");
        const std::string text = viaTree ? real.substr(0, real.size() - 1) + R"(,"x":1,"x":2})" : real;
        auto r = json::decode<List>(text);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        ASSERT_EQ(r->Items->size(), 20000u);
        EXPECT_EQ(r->Items->back().ID, 19999);
    }
}

TEST(JSONDecode, NestingIsRefusedPastItsLimit) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::detail::parseFirst(nested(10000), true).has_value());
    auto deep = json::detail::parseFirst(nested(10001), true);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().text(), "JSON nested more than 10000 levels deep");
    // A record whose unknown member is nested too deeply for the direct
    // reader falls back to the tree, and is refused there with the same text.
    auto r = json::decode<Rec>("{\"id\": 1, \"extra\": " + nested(20000) + "}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "JSON nested more than 10000 levels deep");
}

}  // namespace

namespace {

// Bytes that arrive step bytes at a time, and stop at cut (a transfer cut
// short) when that is before the end.
class StepArrival : public json::Arrival {
public:
    StepArrival(std::size_t step, std::size_t cut) : step_(step), cut_(cut) {}
    std::size_t waitFor(std::size_t want) override {
        while (have_ < want && have_ < cut_) have_ = std::min(cut_, have_ + step_);
        ++waits;
        return have_;
    }
    int waits = 0;

private:
    std::size_t step_;
    std::size_t cut_;
    std::size_t have_ = 0;
};

struct ArrivingLine {
    int64_t ID = 0;
    double F = 0;
    bool B = false;
    std::optional<json::Text> Note;
    std::string S;
    std::optional<json::TextList> Refs;
    std::vector<Inner> Items;
    static constexpr auto jsonFields() {
        using T = ArrivingLine;
        return std::tuple{json::field("id", &T::ID),     json::field("f", &T::F),       json::field("b", &T::B),
                          json::field("note", &T::Note), json::field("s", &T::S),       json::field("refs", &T::Refs),
                          json::field("items", &T::Items)};
    }
};
struct ArrivingAnswer {
    std::vector<ArrivingLine> Lines;
    int64_t Total = 0;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("lines", &ArrivingAnswer::Lines), json::field("total", &ArrivingAnswer::Total)};
    }
};

// Decodes text as it arrives in every step size up to a few bytes, with
// every distance ahead up to a few bytes, and with the transfer cut at every
// byte: whatever the arriving decode takes must be what decodeInto gives for
// the bytes it had, and a decode it gives up is redone whole by the caller.
// Returns how many of the whole (uncut) decodes it took.
template <class T>
int checkArriving(const std::string& text) {
    auto body = std::make_shared<const std::string>(text);
    T whole{};
    const bool wholeOK = json::decodeInto(std::string_view(*body), body, whole).has_value();
    int taken = 0;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string_view had(body->data(), cut);
        T cutRecord{};
        const bool cutOK = json::decodeInto(had, body, cutRecord).has_value();
        for (std::size_t step : {1, 2, 3, 7}) {
            for (std::size_t ahead : {1, 2, 5, 64}) {
                // The full range of steps and distances only for the whole text.
                if (cut < text.size() && (step != 3 || ahead == 64)) continue;
                SCOPED_TRACE(testing::Message() << "cut at " << cut << ", step " << step << ", ahead " << ahead);
                StepArrival arrival(step, cut);
                T out{};
                if (!json::decodeArriving(std::string_view(*body), body, arrival, out, ahead)) continue;
                EXPECT_TRUE(cutOK);
                if (cutOK) { EXPECT_EQ(json::encode(out), json::encode(cutRecord)); }
                if (cut == text.size()) {
                    EXPECT_TRUE(wholeOK);
                    if (wholeOK) { EXPECT_EQ(json::encode(out), json::encode(whole)); }
                    ++taken;
                }
            }
        }
    }
    return taken;
}

}  // namespace

TEST(JSONDecode, ArrivingBytesDecodeAsTheWholeText) {
    const std::string line1 = R"({"id":1,"f":2.5,"b":true,"note":"plain text","s":"a\nb \u00e9","refs":["R1","R22",null],)"
                              R"("items":[{"id":7,"email":"x@example.com"},{}],"unknown":{"k":[1,"two"]}})";
    const std::string line2 = "{\"id\":-2,\"note\":\"caf\xC3\xA9 bad \xff byte\",\"refs\":[],\"items\":[]}";
    struct Case {
        std::string name;
        std::string text;
        bool takenWhole;  // whether the arriving decode takes the whole text (with enough ahead)
    };
    const Case cases[] = {
        {"lines", "{\"lines\":[" + line1 + "," + line2 + "," + line1 + "],\"total\":3}", true},
        {"white space and trailing bytes", " {\n \"total\" : 12 ,\"lines\" : [ ] } trailing", true},
        {"a duplicate key: the tree decides", R"({"total":1,"total":2})", false},
        {"a number where a list is declared", R"({"lines":5})", false},
        {"cut inside a line", "{\"lines\":[" + line1.substr(0, 40), false},
        {"not JSON", "{\"lines\":[nul]}", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int taken = checkArriving<ArrivingAnswer>(tc.text);
        if (tc.takenWhole) EXPECT_GT(taken, 0);
        else EXPECT_EQ(taken, 0);
    }
    // A number at the top may go on in the next bytes: taken only once the
    // last byte is seen; a list at the top ends at its own bracket.
    checkArriving<int64_t>("12345");
    checkArriving<int64_t>("12345 ");
    EXPECT_GT(checkArriving<std::vector<int64_t>>("[1, 22, 333]"), 0);

    // With enough ahead the bytes are waited for once in a while, not at
    // every step.
    std::string big = "{\"lines\":[";
    for (int i = 0; i < 200; ++i) big += (i ? "," : "") + line1;
    big += "]}";
    auto body = std::make_shared<const std::string>(big);
    StepArrival arrival(512, big.size());
    ArrivingAnswer out;
    ASSERT_TRUE(json::decodeArriving(std::string_view(*body), body, arrival, out, 4096));
    EXPECT_EQ(out.Lines.size(), 200u);
    EXPECT_LT(arrival.waits, 40);
}

// A list grown entry by entry, one taken at its size, and their copies hold
// the same texts and compare equal whatever room each has.
TEST(JSONTextList, GrownAndExactListsAgree) {
    json::TextList grown;
    std::string text;
    std::vector<uint32_t> ends;
    for (int i = 0; i < 300; ++i) {
        const std::string item = i % 7 == 0 ? "" : "R" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
        ASSERT_TRUE(grown.push_back(item));
        text += item;
        ends.push_back(static_cast<uint32_t>(text.size()));
    }
    const json::TextList exact = json::TextList::of(text, ends);
    EXPECT_EQ(grown, exact);
    ASSERT_EQ(exact.size(), 300u);
    EXPECT_EQ(exact[0], "");
    EXPECT_EQ(exact[299], "R299" + std::string(19, 'x'));
    json::TextList copy = exact;
    copy = copy;
    json::TextList moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, grown);
    ASSERT_TRUE(moved.push_back("one more"));
    EXPECT_NE(moved, exact);
    EXPECT_EQ(moved[300], "one more");
    EXPECT_EQ(exact.size(), 300u);  // the copy was deep
    json::TextList reserved;
    reserved.reserve(2, 3);
    EXPECT_EQ(reserved, json::TextList());
    ASSERT_TRUE(reserved.push_back("abcdef"));
    EXPECT_EQ(reserved, json::TextList({"abcdef"}));
    EXPECT_EQ(sizeof(json::TextList), sizeof(void*));
}
