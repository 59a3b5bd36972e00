/*
 * Checks the JSON layer from end to end: writing values, releasing deep trees, parsing with limits
 * and useful errors, finding a path in the text, and reading numbers by strict rules. Results are
 * tested for success before they are used, and failures are judged by parts of their message. A
 * Path names a place by keys and indices, and locate and describe turn it into a position in the
 * source text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ostrel/core/json.hpp"

namespace {

using namespace ostrel::json;

// Keys keep the order in which they were added, so "s" comes before "n". A double shows its ".0"
// while integers do not, and empty containers stay on one line even in the pretty form.
TEST(JsonWrite, PrettyAndCompactLayouts) {
    Value v = Value::object();
    v["a"] = 1.0;
    v["b"] = Value::array({1, 2});
    v["c"] = Value::object();
    v["d"] = Value::array();
    v["s"] = "x\"y";
    v["n"] = nullptr;
    EXPECT_EQ(write(v, Form::Compact), R"({"a":1.0,"b":[1,2],"c":{},"d":[],"s":"x\"y","n":null})");
    EXPECT_EQ(write(v, Form::Pretty),
              "{\n  \"a\": 1.0,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n  \"s\": \"x\\\"y\",\n"
              "  \"n\": null\n}");
}

TEST(JsonWrite, ContinuesEnclosingIndentation) {
    Value v = Value::object();
    v["k"] = Value::array({true});
    // The third argument is the depth at which the value is embedded. The opening brace gets no
    // indentation, as it follows text already written; members stand at depth 2 (four spaces) and
    // the closing brace at depth 1.
    EXPECT_EQ(write(v, Form::Pretty, 1), "{\n    \"k\": [\n      true\n    ]\n  }");
}

TEST(JsonWrite, NonFiniteFloatsAreNull) {
    // Negative zero is finite, so it is written as a number and keeps its sign.
    Value v = Value::array({std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -0.0});
    EXPECT_EQ(write(v, Form::Compact), "[null,null,-0.0]");
}

TEST(JsonRelease, EmptiesEveryContainerFromTheInsideAndKeepsTheKinds) {
    // 128 levels: the deepest tree the parser gives.
    std::string deep;
    // 125 arrays, then the object, the array under "a" and the containers inside that array make
    // 128 levels.
    for (int i = 0; i < 125; ++i) deep += "[";
    deep += R"({"a": [1, {"b": "text"}, []], "c": {}})";
    for (int i = 0; i < 125; ++i) deep += "]";
    auto parsed = parse(deep);
    ASSERT_TRUE(parsed) << parsed.error();
    // A copy taken before the release must keep its contents; it is compared below with a fresh
    // parse of the text without its outer brackets.
    Value inner = (*parsed)[0];
    release(*parsed);
    EXPECT_TRUE(parsed->is_array());
    EXPECT_TRUE(parsed->empty());
    EXPECT_EQ(write(inner, Form::Compact), write(*parse(deep.substr(1, deep.size() - 2)), Form::Compact));

    Value scalar = "kept";
    // A scalar has nothing to empty, so its value stays.
    release(scalar);
    EXPECT_EQ(scalar, "kept");
}

TEST(JsonRelease, GuardsReleaseOnlyWhereTheyPromise) {
    const Value tree = Value::array({1, Value::object({{"k", Value::array({2, 3})}})});
    // Left normally: a value under construction is kept.
    Value built = tree;
    { const ReleaseOnUnwind guard(built); }
    EXPECT_EQ(built, tree);
    try {
        const ReleaseOnUnwind guard(built);
        // Leaving the scope by an exception is the case in which this guard does empty the value.
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(built.empty());

    Value read = tree;
    { const ReleaseOnExit drop(read); }
    EXPECT_TRUE(read.is_array() && read.empty());

    // Written and released: the text is the one of the value.
    Value written = tree;
    // The text must be complete although the value is given up: it is empty afterwards, as the
    // next check shows.
    EXPECT_EQ(write(std::move(written), Form::Compact), R"([1,{"k":[2,3]}])");
    EXPECT_TRUE(written.empty());

    Value object = Value::object();
    put(object, "a", Value::array({1}));
    append(object["a"], Value::object({{"b", true}}));
    EXPECT_EQ(write(object, Form::Compact), R"({"a":[1,{"b":true}]})");
}

// Parsing keeps both entries, and unique_keys looks at one object at a time: the outer one passes
// although the inner one repeats "b".
TEST(JsonParse, KeepsRepeatedKeysForTheReadersToJudge) {
    const std::string text = "{\"a\": {\"b\": 1,\n \"b\": 2}}";
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error();
    const Value& inner = (*r)["a"];
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_TRUE(unique_keys(*r, {}));
    auto dup = unique_keys(inner, Path{std::string("a")});
    ASSERT_FALSE(dup);
    const std::string message = describe(dup.error(), text);
    EXPECT_NE(message.find("duplicate field `b`"), std::string::npos) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    // Arrays have no keys, so equal elements are fine.
    EXPECT_TRUE(unique_keys(Value::array({1, 1}), {}));
}

TEST(JsonParse, NestingIsLimitedWithAPosition) {
    // `before`, then `depth` times `open`, `inner`, `depth` times `close`, `after`.
    const auto nested = [](const char* before, std::size_t depth, const char* open, const char* inner,
                           const char* close, const char* after) {
        std::string text = before;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        text += after;
        return text;
    };
    // Exactly kMaxDepth levels are still accepted, for arrays and for objects.
    EXPECT_TRUE(parse(nested("", kMaxDepth, "[", "", "]", "")));
    EXPECT_TRUE(parse(nested("", kMaxDepth, "{\"k\":", "1", "}", "")));
    // A value 100,000 levels deep followed by another key once overflowed the stack.
    for (const auto& text : {nested("", kMaxDepth + 1, "[", "", "]", ""), nested("\n", 100000, "[", "", "]", ""),
                             nested("{\"a\": ", 100000, "{\"k\":", "1", "}", ", \"b\": 1}")}) {
        auto r = parse(text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("nesting deeper than 128 levels"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(" line "), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(" column "), std::string::npos) << r.error();
    }
    auto deep = parse(nested("\n", 200, "[", "", "]", ""));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("line 2 column 129"), std::string::npos) << deep.error();
}

// A wide object is read and checked in time linear in its size (100,000
// keys took tens of seconds with a scan per key).
TEST(JsonParse, WideObjectsAndLongArrays) {
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) text += fmt::format("{}\"k{}\": [{}]", i ? "," : "", i, i);
    text += "}";
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 100000u);
    EXPECT_EQ(r->back()[0].get<int>(), 99999);
    EXPECT_TRUE(unique_keys(*r, {}));
    // Inserts before the closing brace, so the repeated key is as far as possible from its first
    // use.
    text.insert(text.size() - 1, ",\"k5\": 0");
    r = parse(text);
    ASSERT_TRUE(r);
    auto dup = unique_keys(*r, {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `k5`");
}

TEST(JsonParse, ByteOrderMarkIsAnError) {
    for (const char* text : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF  []"}) {
        auto r = parse(text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("byte-order mark"), std::string::npos) << r.error();
    }
    // The mark is also refused when it is not at the very start, though no particular message is
    // required then.
    EXPECT_FALSE(parse(" \xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse("{}\xEF\xBB\xBF"));
}

TEST(JsonParse, SyntaxErrorsAndTrailingText) {
    // Besides broken syntax this holds "1e400", which is too large for a double, and "nan", which
    // JSON does not have.
    for (const char* text : {"", "{", "{} x", "[1,]", "{\"a\" 1}", "1e400", "nan"}) {
        auto r = parse(text);
        EXPECT_FALSE(r) << text;
        // error() may be asked for only when there is no value, hence the condition.
        if (!r) { EXPECT_FALSE(r.error().empty()); }
    }
    auto ok = parse("  \n{\"a\": [1, 2.5, null]}\t\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][1].get<double>(), 2.5);
}

// A syntax error quotes the token the parser failed in; a long one, such as
// a string left open before pages of Base64, is cut to 40 characters and
// "…", never inside a character. The line and column stay.
TEST(JsonParse, SyntaxErrorsQuoteAtMostFortyCharactersOfTheToken) {
    // The opening quote counts towards the forty characters: with 39 letters the token just fits,
    // and with one more it is cut. Characters and not bytes are counted, so 38 letters and one
    // two-byte character also make forty. The column counts bytes: 7 before the letters, 39
    // letters and the end of the text give 47.
    const std::string x36(36, 'x'), x38(38, 'x'), x39(39, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::string quoted;  // what the message says was last read
        const char* position;
    };
    const Case cases[] = {
        {"short", "{\"a\": \"abc", "'\"abc'", "line 1, column 11"},
        {"literal", "[tru]", "'[tru]'", "line 1, column 5"},
        {"forty characters", "{\"a\": \"" + x39, "'\"" + x39 + "'", "line 1, column 47"},
        {"forty-one characters", "{\"a\": \"" + x39 + "y", "'\"" + x39 + "…'", "line 1, column 48"},
        {"Base64 to the end", "{\"a\": 1,\n \"png\": \"iVBOR" + std::string(100000, 'Q') + "}",
         "'\"iVBOR" + std::string(34, 'Q') + "…'", "line 2, column 100016"},
        {"two-byte characters", "{\"a\": \"" + x38 + "éé", "'\"" + x38 + "é…'", "line 1, column 50"},
        {"a three-byte character across the cut", "{\"a\": \"" + x39 + "€€", "'\"" + x39 + "…'",
         "line 1, column 53"},
        {"a control character across the cut", "{\"a\": \"" + x36 + "\n", "'\"" + x36 + "…'",
         "line 2, column 0"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find("last read: " + c.quoted), std::string::npos) << c.what << ": " << r.error();
        EXPECT_NE(r.error().find(c.position), std::string::npos) << c.what << ": " << r.error();
        // Even the token of 100,000 characters must leave a short message.
        EXPECT_LT(r.error().size(), 250u) << c.what;
    }
    // An error without a quotation keeps what it expected.
    auto r = parse("{\"a\" 1}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expected ':'"), std::string::npos) << r.error();
}

// `first` is the line, counted from 1, so 0 is free to mean that the path was not found.
TEST(JsonLocate, FindsValueEnds) {
    const std::string text = "{\n  \"a\": 1,\n  \"b\": [true, null],\n  \"c\": {\"d\": \"x\"}\n}";
    EXPECT_EQ(locate(text, Path{std::string("a")}).first, 2u);
    EXPECT_EQ(locate(text, Path{std::string("b"), std::size_t{1}}).first, 3u);
    EXPECT_EQ(locate(text, Path{std::string("c"), std::string("d")}).first, 4u);
    EXPECT_EQ(locate(text, Path{std::string("zz")}).first, 0u);
}

TEST(JsonRead, UnsignedRules) {
    const Path p{std::string("x")};
    EXPECT_EQ(*read_u32(Value(4294967295u), p), 4294967295u);
    EXPECT_FALSE(read_u32(Value(4294967296u), p));
    EXPECT_FALSE(read_u32(Value(-1), p));
    // A float is refused for an unsigned field even when it is whole, and a number above the
    // type's maximum is an error and is not wrapped round.
    EXPECT_FALSE(read_u32(Value(21.0), p));
    EXPECT_EQ(*read_u64(Value(18446744073709551615u), p), 18446744073709551615u);
    EXPECT_FALSE(read_u64(Value(-5), p));
    EXPECT_FALSE(read_u64(Value(1.0), p));
    // The other direction is allowed: an integer is accepted where a float is wanted, but null is
    // not.
    EXPECT_EQ(*read_f64(Value(1), p), 1.0);
    EXPECT_FALSE(read_f64(Value(nullptr), p));
    EXPECT_EQ(*read_f32(Value(0.1), p), 0.1f);
    EXPECT_EQ(*read_f32(Value(2), p), 2.0f);
    // This decimal lies slightly above the largest float but rounds to it, so it is accepted;
    // 4.4e61 and -1e39 are out of range and give an error instead of infinity.
    EXPECT_EQ(*read_f32(Value(3.4028235e38), p), std::numeric_limits<float>::max());
    EXPECT_EQ(read_f32(Value(4.4e61), p).error().message, "invalid value: floating point `4.4e+61`, expected f32");
    EXPECT_FALSE(read_f32(Value(-1e39), p));
    EXPECT_FALSE(read_f32(Value("0.5"), p));
    EXPECT_FALSE(read_bool(Value(1), p));
}

}  // namespace
