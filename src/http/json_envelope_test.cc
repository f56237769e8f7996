/*
 * Tests the JSON kit: JsonEscape and JsonError output byte for byte, ParseJsonObject's error texts
 * and what it leaves in value, the nesting limit at its exact edge, member order and UTF-8,
 * first-wins for repeated members, and the trimmed, case-sensitive look-ups. Each table test runs
 * its cases under SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "http/json_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(JsonEscapeTest, EscapesDropsAndCopiesBytes) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\"b\\c\t\n", "a\\\"b\\\\c\\t\\n"},
      {"line\r\nnext", "line\\r\\nnext"},
      // Other control bytes vanish, NUL included; DEL and every byte from 128 stay.
      {std::string("x\x1Fy\x01z\0w", 8), "xyzw"},
      {"\x7F\xE2", "\x7F\xE2"},
      {"Bon fiscal \xC8\x99i \xC8\x9B", "Bon fiscal \xC8\x99i \xC8\x9B"},
      {"/ ' \\u0041", "/ ' \\\\u0041"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonEscape(c.text), c.escaped);
  }
}

TEST(JsonErrorTest, IsCompactOrderedAndEscaped) {
  // The literal is split after \x1F because a hex escape takes every hex digit that follows, so
  // "\x1Feroare" would swallow the 'e'. The \x1F byte is then dropped by JsonEscape, which is why
  // it is missing from the expected body.
  const std::string body = JsonError("INVALID_JSON", "Linia \"S\"\tare \\ \x1F" "eroare\n");
  EXPECT_EQ(body, R"({"ok":false,"error":{"code":"INVALID_JSON","message":"Linia \"S\"\tare \\ eroare\n"}})");
  // What a client reads back.
  const JsonValue parsed = JsonValue::parse(body);
  EXPECT_EQ(parsed["error"]["message"], "Linia \"S\"\tare \\ eroare\n");
  EXPECT_STREQ(JsonBool(true), "true");
  EXPECT_STREQ(JsonBool(false), "false");
}

TEST(ParseJsonObjectTest, RejectsWhatIsNotAnObject) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "JSON text is empty"},
      {" \t\r\n ", "JSON text is empty"},
      {"{", "Text is not valid JSON"},
      {"{\"syntax\":\"fprint\",}", "Text is not valid JSON"},
      {"{\"a\":1} {\"b\":2}", "Text is not valid JSON"},
      {"{'a':1}", "Text is not valid JSON"},
      {"{\"a\":\"\xFF\"}", "Text is not valid JSON"},
      {"[{\"syntax\":\"fprint\"}]", "JSON root must be an object"},
      {"\"text\"", "JSON root must be an object"},
      {"null", "JSON root must be an object"},
      {"12", "JSON root must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The value starts as an object, so the test proves that every failure path replaces it.
    // ParseJsonObject first sets it to null, and a non-object root leaves the parsed array, string
    // or number there.
    JsonValue value = {{"stale", 1}};
    std::string error;
    EXPECT_FALSE(ParseJsonObject(c.text, value, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(value.is_object());
  }
}

// For example, Nested(2, "[", "]", "1") gives "[[1]]". Passing an empty close string leaves the
// text unterminated.
std::string Nested(int depth, const char* open, const char* close, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Nesting is refused before anything is built: a body deep enough to
// exhaust a connection thread's stack gets the same short answer as one just
// over the limit, while brackets inside strings do not count.
TEST(ParseJsonObjectTest, RefusesNestingBeyondTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // This holds kMaxJsonDepth - 1 = 63 objects, so one outer object makes 64 and is accepted, while
  // two make 65 and are refused. The array and mixed cases also reach 65: 64 brackets, or 32 "[{"
  // pairs, inside the outer object.
  const std::string deepest_allowed = Nested(kMaxJsonDepth - 1, "{\"a\":", "}", "1");
  const Case cases[] = {
      {"objects at the limit", "{\"x\":" + deepest_allowed + "}", true},
      {"objects one over", "{\"x\":{\"y\":" + deepest_allowed + "}}", false},
      {"arrays one over", "{\"x\":" + Nested(kMaxJsonDepth, "[", "]", "1") + "}", false},
      {"mixed one over", "{\"x\":" + Nested(kMaxJsonDepth / 2, "[{\"k\":", "}]", "1") + "}", false},
      {"objects 100,000 deep", Nested(100000, "{\"a\":", "}", "1"), false},
      {"brackets inside strings", "{\"x\":\"" + std::string(1000, '{') + "\\\"" + std::string(1000, '[') + "\"}", true},
      {"deep but unterminated", Nested(200, "{\"a\":", "", "1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue value;
    std::string error;
    EXPECT_EQ(ParseJsonObject(c.text, value, error), c.accepted) << error;
    if (!c.accepted) {
      EXPECT_EQ(error, kJsonTooDeep);
    }
  }
}

TEST(ParseJsonObjectTest, HandsBackTheArrayThatWasNotAnObject) {
  JsonValue value;
  std::string error;
  EXPECT_FALSE(ParseJsonObject("[1,\"two\"]", value, error));
  // Even though the call returns false, the parsed array is handed back in value.
  EXPECT_EQ(value, JsonValue::parse("[1,\"two\"]"));
}

TEST(ParseJsonObjectTest, KeepsMemberOrderTypesAndUtf8) {
  JsonValue value;
  std::string error = "stale";
  ASSERT_TRUE(ParseJsonObject(" {\"z\":1,\"a\":[true,null,2.5,-3],\"m\":{\"y\":\"\xC8\x99\",\"b\":\"\\u0103\"}}\n",
                              value, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(value.dump(), R"({"z":1,"a":[true,null,2.5,-3],"m":{"y":"ș","b":"ă"}})");
}

// The first member written wins, also when the later value is a whole tree,
// and members after it still land in their own places.
TEST(ParseJsonObjectTest, RepeatedMemberKeepsItsFirstValue) {
  JsonValue value;
  std::string error;
  ASSERT_TRUE(ParseJsonObject(R"({"syntax":"fprint","commands":["a"],"syntax":"tarvo",)"
                              R"("commands":{"deep":[1,{"commands":2}]},"o":{"x":1,"x":[2]},"last":true})",
                              value, error))
      << error;
  // The repeated "syntax" and "commands" are dropped, including the later commands tree, and
  // inside "o" the first "x" also wins.
  EXPECT_EQ(value.dump(), R"({"syntax":"fprint","commands":["a"],"o":{"x":1},"last":true})");
}

class JsonLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // " syntax " and "syntax" are both stored, since only exactly equal names are merged. The
    // look-up trims stored names, so " syntax " comes first in document order.
    ASSERT_TRUE(ParseJsonObject(R"({" syntax ":" FPrint ","syntax":"simplu","Name":"upper",)"
                                R"("number":5,"flag":true,"nothing":null,"list":["S"],"object":{"k":"v"}})",
                                request_, error))
        << error;
  }
  JsonValue request_;
};

TEST_F(JsonLookupTest, MemberNamesAreTrimmedCaseSensitiveFirstWins) {
  EXPECT_EQ(JsonGetString(&request_, "syntax", "-"), "FPrint");
  EXPECT_EQ(JsonGetString(&request_, "Name", "-"), "upper");
  EXPECT_EQ(JsonGetMember(&request_, "name"), nullptr);
  // Only the stored names are trimmed, not the requested one, so " syntax " matches no member.
  EXPECT_EQ(JsonGetMember(&request_, " syntax "), nullptr);
  EXPECT_EQ(JsonGetMember(&request_, "missing"), nullptr);
  ASSERT_NE(JsonGetMember(&request_, "nothing"), nullptr);
  EXPECT_TRUE(JsonGetMember(&request_, "nothing")->is_null());
  EXPECT_EQ(JsonGetMember(nullptr, "syntax"), nullptr);
  // The value here is an array, so JsonGetMember returns nullptr because it is not an object.
  const JsonValue list = request_["list"];
  EXPECT_EQ(JsonGetMember(&list, "syntax"), nullptr);
}

TEST_F(JsonLookupTest, TypedLookupsFallBackOnOtherTypes) {
  for (const char* name : {"number", "flag", "nothing", "list", "object", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(JsonGetString(&request_, name, "default"), "default");
  }
  EXPECT_EQ(JsonGetString(nullptr, "syntax", "default"), "default");
  ASSERT_NE(JsonGetArray(&request_, "list"), nullptr);
  EXPECT_EQ(*JsonGetArray(&request_, "list"), JsonValue::array({"S"}));
  for (const char* name : {"object", "syntax", "nothing", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(JsonGetArray(&request_, name), nullptr);
  }
}

}  // namespace
}  // namespace tarvo
