#include <gtest/gtest.h>

#include "ostrel/core/json.hpp"

namespace {

using namespace ostrel::json;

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
    EXPECT_EQ(write(v, Form::Pretty, 1), "{\n    \"k\": [\n      true\n    ]\n  }");
}

TEST(JsonWrite, NonFiniteFloatsAreNull) {
    Value v = Value::array({std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -0.0});
    EXPECT_EQ(write(v, Form::Compact), "[null,null,-0.0]");
}

TEST(JsonParse, RejectsDuplicateKeysAtAnyDepth) {
    auto r = parse("{\"a\": {\"b\": 1,\n \"b\": 2}}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("duplicate field `b`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("line 2"), std::string::npos) << r.error();
    EXPECT_TRUE(parse(R"({"a": {"b": 1}, "b": {"b": 2}})"));
}

TEST(JsonParse, SyntaxErrorsAndTrailingText) {
    for (const char* text : {"", "{", "{} x", "[1,]", "{\"a\" 1}", "1e400", "nan"}) {
        auto r = parse(text);
        EXPECT_FALSE(r) << text;
        if (!r) { EXPECT_FALSE(r.error().empty()); }
    }
    auto ok = parse("  \n{\"a\": [1, 2.5, null]}\t\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][1].get<double>(), 2.5);
}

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
    EXPECT_FALSE(read_u32(Value(21.0), p));
    EXPECT_EQ(*read_u64(Value(18446744073709551615u), p), 18446744073709551615u);
    EXPECT_FALSE(read_u64(Value(-5), p));
    EXPECT_FALSE(read_u64(Value(1.0), p));
    EXPECT_EQ(*read_f64(Value(1), p), 1.0);
    EXPECT_FALSE(read_f64(Value(nullptr), p));
    EXPECT_FALSE(read_bool(Value(1), p));
}

}  // namespace
