// Parsed values, the text reader's syntax errors with their positions, and the writer's escaping.
#include <gtest/gtest.h>

#include <string>

#include "base/result.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace tkm::json {
namespace {

// Folds both outcomes into one string, so a test can compare "ok" or the exact error text in a
// single expectation.
std::string parse_error(std::string_view text) {
  auto r = Value::parse(text);
  return r ? std::string("ok") : r.error();
}

// The text is a std::string so that a case can be built by repetition, such as 128 opening
// brackets.
struct SyntaxCase {
  std::string text;
  std::string error;
};

// Lines count from 1, and the column is the number of bytes read on the current line, so empty
// input fails at column 0. An unexpected byte is itself counted: in "[1,]" the bracket is byte 4.
// Input that ends early reports the last byte read, as "[1" does with column 2. A line feed starts
// a new line, which puts the bracket after "\r\n " at column 2.
TEST(JsonSyntax, ErrorsCarryLineAndColumn) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1,\n 2,\r\n ]", "trailing comma at line 3 column 2"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"\v1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonSyntax, NestingUpTo127LevelsIsAccepted) {
  EXPECT_EQ(parse_error(std::string(127, '[') + std::string(127, ']')), "ok");
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
}

// Depth has to be refused on the way down, before the closing brackets are looked for. Each
// "{\"a\":" is 5 bytes, so the 128th brace is byte 127 * 5 + 1 = 636.
TEST(JsonSyntax, AMillionLevelsFailWithoutExhaustingTheStack) {
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

// Keys come out in byte order, which puts "B" before "a", and nested objects are sorted too. The
// second "b" replaces the first, so 3 remains. A missing key gives a null pointer, not an error.
TEST(JsonValue, ObjectsKeepTheLastOfRepeatedKeysInKeyOrder) {
  auto v = Value::parse(R"({"b":1,"a":2,"b":3,"B":{"z":null,"y":[true,false]}})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_json(*v), R"({"B":{"y":[true,false],"z":null},"a":2,"b":3})");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(*v->find("b"), Value(3));
  EXPECT_EQ(v->find("c"), nullptr);
}

// Integers without a sign are unsigned up to 2^64 - 1 and negative ones signed down to -2^63; one
// step beyond either end turns them into floating values. "-0" is floating too, since an integer
// could not keep its sign. Overflow such as 1e400 is a syntax error, but 1e-400 quietly becomes
// zero.
TEST(JsonValue, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
    const char* written;
  };
  const Case cases[] = {
      {"0", Value::Kind::unsigned_integer, "0"},
      {"18446744073709551615", Value::Kind::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::floating, "18446744073709551616.0"},
      {"-1", Value::Kind::signed_integer, "-1"},
      {"-9223372036854775808", Value::Kind::signed_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::floating, "-9223372036854775808.0"},
      {"-0", Value::Kind::floating, "-0.0"},
      {"1.5", Value::Kind::floating, "1.5"},
      {"1e2", Value::Kind::floating, "100.0"},
      {"2.50E-3", Value::Kind::floating, "0.0025"},
      {"1e-400", Value::Kind::floating, "0.0"},
  };
  for (const auto& c : cases) {
    auto v = Value::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_json(*v), c.written) << c.text;
    // The written text must read back as an equal value. This is why whole floating values carry
    // ".0": a bare "100" would come back as an integer.
    auto again = Value::parse(to_json(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v) << c.text;
  }
}

// The reader accepts every short escape, joins a surrogate pair into one code point and yields
// UTF-8. The writer escapes just quotes, backslashes and bytes below 0x20, so the slash, DEL and
// non-ASCII letters are written as they are.
TEST(JsonValue, StringsAreUnescapedAndWrittenWithMinimalEscapes) {
  auto v = Value::parse(R"("q\" b\\ s\/ \b\f\n\r\t \u0001 \u00e9 \ud83d\ude00 é \u007f")");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v->as_string(), "q\" b\\ s/ \b\f\n\r\t \x01 é 😀 é \x7f");
  EXPECT_EQ(to_json(*v), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 é 😀 é \x7f\"");
  // JSON has no short escape for these two, so they take the four-digit form with lowercase hex.
  EXPECT_EQ(to_json(Value(std::string("\x1f\x0b", 2))), R"("\u001f\u000b")");
}

TEST(JsonValue, LongStringsCrossTheFastScanBoundaries) {
  // Lengths on and beside multiples of 16, where a scan working in blocks would move to its next
  // block or to the leftover bytes.
  for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 1000u}) {
    std::string text(n, 'x');
    // The quote after n plain bytes must be escaped by the writer and unescaped by the reader, and
    // both must then carry on through the second run.
    text += '"';
    text += std::string(n, 'y');
    auto v = Value::parse(to_json(Value(text)));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->as_string(), text);
    // A control character or a non-ASCII letter at the far end of a long run is still found.
    EXPECT_EQ(parse_error("\"" + std::string(n, 'z') + "\x01\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(n + 2));
    EXPECT_EQ(to_json(Value(std::string(n, 'z') + "\x01")), "\"" + std::string(n, 'z') + "\\u0001\"");
    auto accented = Value::parse("\"" + std::string(n, 'z') + "é\"");
    ASSERT_TRUE(accented);
    // The accented letter takes two bytes in UTF-8, and size counts bytes.
    EXPECT_EQ(accented->as_string()->size(), n + 2);
  }
}

// Messages use the fewest digits that identify the double, padded with zeros and never in exponent
// form. 2^64 therefore reads 18446744073709552000.0 here, while to_json writes
// 18446744073709551616.0.
TEST(JsonMessages, FloatsAreNamedWithShortestDigitsAndAPoint) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},   {1.0, "1.0"},      {-0.0, "-0.0"},
      {0.1, "0.1"},   {1e-7, "0.0000001"}, {1e20, "100000000000000000000.0"},
      {18446744073709551616.0, "18446744073709552000.0"},
  };
  // Comparing text also checks the sign of -0.0, which a numeric comparison with 0.0 would miss.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
  EXPECT_EQ(describe(Value(7.0)), "floating point `7.0`");
  EXPECT_EQ(describe(Value(std::string("a\"b\n"))), "string \"a\\\"b\\n\"");
  EXPECT_EQ(describe(Value(-3)), "integer `-3`");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value::object({})), "map");
}

TEST(JsonMessages, StringsNameTheirControlCharactersAsCodePoints) {
  const std::pair<std::string_view, const char*> cases[] = {
      {std::string_view("\0\t\r", 3), R"(string "\0\t\r")"},
      {"\x01\x1f", R"(string "\u{1}\u{1f}")"},
      {"\x7f", R"(string "\u{7f}")"},
      {"\xc2\x80\xc2\x9f", R"(string "\u{80}\u{9f}")"},  // C1 controls
      {"\xc2\xa0\xc3\xa9", "string \"\xc2\xa0\xc3\xa9\""},  // printable, kept as they are
  };
  for (const auto& [text, described] : cases) EXPECT_EQ(describe_string(text), described) << described;
}

}  // namespace
}  // namespace tkm::json

namespace tkm {
namespace {

// Both returns rely on implicit conversion: a failure becomes the error side, a string literal the
// value side.
Result<std::string> greet(bool ok) {
  if (!ok) return failure("no greeting");
  return "hello";
}

TEST(Result, HoldsAValueOrOneErrorText) {
  auto good = greet(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "hello");
  EXPECT_EQ(good->size(), 5u);
  auto bad = greet(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no greeting");
  // A default-constructed Result<void> counts as success, as there is no value to supply.
  Result<void> done;
  EXPECT_TRUE(done);
  Result<void> failed = failure("disk full");
  EXPECT_EQ(failed.error(), "disk full");
  Result<std::string> moved_out = std::string("x");
  // Calls value() on an rvalue, the form for taking the string out of a result that is no longer
  // needed.
  EXPECT_EQ(std::move(moved_out).value(), "x");
}

}  // namespace
}  // namespace tkm
