/*
 * Tests the argument checking and binding that registered functions apply before their bodies run:
 * check_arguments for bodies wrapped with Check::Vectorize, bind_arguments and bind_positional for
 * the rest, and Signature::validate. Each echo body renders everything it received as one string:
 * parameters by name, then the *rest values, then the keywords. A single string comparison
 * therefore covers either the whole binding or the Type error text. Each row runs once with its
 * keywords, and again, when it has none, through the positional-only call a formula makes, which
 * must give the same text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/registry.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

// What a body received, as one text: "a=1 b=None *=[3] **={d=4}".
Value echo(const Arguments& args, const Signature& s) {
  // Positions in args line up with s.parameters(), so each bound value is printed under its
  // parameter's name.
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i)
    out += s.parameters()[i].name + "=" + text_to_utf8(value::repr(args[i])) + " ";
  out += "*=[";
  // Each extra positional value is followed by a comma, for example "*=[3,]".
  for (const auto& v : args.rest()) out += text_to_utf8(value::repr(v)) + ",";
  out += "] **={";
  // Keywords are printed in the order they arrive, for example "**={c=3,d=4,}".
  for (const auto& k : args.keywords()) out += k.name + "=" + text_to_utf8(value::repr(k.value)) + ",";
  out += "}";
  return Value::str(utf8_to_text(out));
}

const Signature kConstant("constant", {});
const Signature kLabel("label", {"a"});
// a is required; b defaults to None.
const Signature kPair("pair", {"a", {"b", Value()}});
// The arguments after the parameter list name the *args and **kwargs collectors; an empty name
// means there is none, as kOptions shows.
const Signature kCollect("collect", {}, "args");
const Signature kOptions("options", {}, "", "kwargs");
const Signature kMixed("mixed", {"a", {"b", Value()}}, "args", "kwargs");
const Signature kSpread("spread", {}, "args", "kwargs");

// A Body takes only Arguments, so each signature needs its own wrapper that passes it to echo.
Value echo_constant(const Arguments& a) { return echo(a, kConstant); }
Value echo_label(const Arguments& a) { return echo(a, kLabel); }
Value echo_pair(const Arguments& a) { return echo(a, kPair); }
Value echo_collect(const Arguments& a) { return echo(a, kCollect); }
Value echo_options(const Arguments& a) { return echo(a, kOptions); }
Value echo_mixed(const Arguments& a) { return echo(a, kMixed); }
Value echo_spread(const Arguments& a) { return echo(a, kSpread); }

Value one() { return Value::integer(1); }
Value num(std::int64_t i) { return Value::integer(i); }

struct CallRow {
  const Signature* signature;
  Body body;
  std::vector<Value> positional;
  std::vector<Keyword> keywords;
  std::string expected;  // the echo, or the TypeError text
};

// Under the vectorized check, a call with no positional argument always reports 'value' missing,
// whatever the parameters are called, even for kConstant, which has none.
constexpr const char* kMissingValue = "() missing 1 required positional argument: 'value'";

// The wrapped example functions, called as a direct Python call would call them.
TEST(CheckArguments, WrappedExampleFunctions) {
  // Counts join positional values and keywords unless **kwargs exists: label with 1 and b=1 counts
  // 2, but options with 1 and b=2 counts only 1. With *args and no **kwargs, any keyword is
  // refused.
  std::vector<CallRow> rows = {
      {&kConstant, echo_constant, {}, {}, std::string("constant") + kMissingValue},
      {&kConstant, echo_constant, {one()}, {}, "constant takes 0 arguments but 1 was given."},
      {&kLabel, echo_label, {one()}, {}, "a=1 *=[] **={}"},
      {&kLabel, echo_label, {}, {{"a", one()}}, std::string("label") + kMissingValue},
      {&kLabel, echo_label, {}, {{"a", one()}, {"b", one()}}, std::string("label") + kMissingValue},
      {&kLabel, echo_label, {one(), one()}, {}, "label takes 1 arguments but 2 was given."},
      {&kLabel, echo_label, {one()}, {{"b", one()}}, "label takes 1 arguments but 2 was given."},
      {&kPair, echo_pair, {one()}, {}, "a=1 b=None *=[] **={}"},
      {&kPair, echo_pair, {one(), num(2)}, {}, "a=1 b=2 *=[] **={}"},
      {&kPair, echo_pair, {one()}, {{"b", num(2)}}, "a=1 b=2 *=[] **={}"},
      {&kPair, echo_pair, {}, {{"a", one()}, {"b", num(2)}}, std::string("pair") + kMissingValue},
      {&kPair, echo_pair, {one(), num(2), num(3)}, {}, "pair takes 2 arguments but 3 was given."},
      {&kPair, echo_pair, {one()}, {{"b", num(2)}, {"c", num(3)}}, "pair takes 2 arguments but 3 was given."},
      {&kCollect, echo_collect, {}, {{"a", one()}}, std::string("collect") + kMissingValue},
      {&kCollect, echo_collect, {one()}, {}, "*=[1,] **={}"},
      {&kCollect, echo_collect, {one(), num(2)}, {}, "*=[1,2,] **={}"},
      {&kCollect, echo_collect, {one()}, {{"b", num(2)}}, "collect got an unexpected keyword argument."},
      {&kOptions, echo_options, {}, {{"a", one()}}, std::string("options") + kMissingValue},
      {&kOptions, echo_options, {one()}, {}, "options takes 0 arguments but 1 was given."},
      {&kOptions, echo_options, {one()}, {{"b", num(2)}}, "options takes 0 arguments but 1 was given."},
      {&kMixed, echo_mixed, {one()}, {}, "a=1 b=None *=[] **={}"},
      {&kMixed, echo_mixed, {one(), num(2), num(3)}, {}, "a=1 b=2 *=[3,] **={}"},
      {&kMixed, echo_mixed, {one(), num(2), num(3)}, {{"d", num(4)}}, "a=1 b=2 *=[3,] **={d=4,}"},
      {&kMixed, echo_mixed, {one(), num(2)}, {{"c", num(3)}, {"d", num(4)}}, "a=1 b=2 *=[] **={c=3,d=4,}"},
      {&kMixed, echo_mixed, {one()}, {{"b", num(2)}, {"c", num(3)}, {"d", num(4)}}, "a=1 b=2 *=[] **={c=3,d=4,}"},
      {&kMixed, echo_mixed, {}, {{"a", one()}, {"b", one()}}, std::string("mixed") + kMissingValue},
      {&kSpread, echo_spread, {one()}, {}, "*=[1,] **={}"},
      {&kSpread, echo_spread, {one(), num(2)}, {}, "*=[1,2,] **={}"},
      {&kSpread, echo_spread, {one()}, {{"b", num(2)}}, "*=[1,] **={b=2,}"},
      // `value` by keyword is the positional value.
      {&kPair, echo_pair, {}, {{"value", num(5)}}, "a=5 b=None *=[] **={}"},
      {&kPair, echo_pair, {one()}, {{"value", num(5)}}, "pair() got multiple values for argument 'value'"},
      // The count passes, then Python's own binding of the function speaks.
      {&kPair, echo_pair, {one()}, {{"a", num(2)}}, "pair() got multiple values for argument 'a'"},
      {&kPair, echo_pair, {one()}, {{"c", num(2)}}, "pair() got an unexpected keyword argument 'c'"},
  };
  // Each row wraps its signature and body in a Function checked with Check::Vectorize.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const CallRow& r = rows[i];
    Function f(r.signature->name(), "test", Row{"x", r.signature, r.body, Check::Vectorize});
    try {
      // A successful call returns the echo text; a failing one must throw a Type error with the
      // expected text.
      Value out = f.call(r.positional, r.keywords);
      EXPECT_EQ(text_to_utf8(out.as_text()), r.expected);
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Type);
      EXPECT_EQ(std::string(e.what()), r.expected);
    }
    // The positional-only call takes no keywords, so only rows without keywords run it.
    if (r.keywords.empty()) {  // a formula's call gives the same
      try {
        EXPECT_EQ(text_to_utf8(f.call(r.positional).as_text()), r.expected);
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), r.expected);
      }
    }
  }
}

TEST(CheckArguments, NamesTheDefinitionWithItsPrefix) {
  const Signature exists("func_exists", {"value"});
  try {
    // Two positional values against one parameter; the message keeps the func_ prefix of the
    // definition's name.
    check_arguments(exists, 2, {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "func_exists takes 1 arguments but 2 was given.");
  }
}

// Functions not wrapped by vectorize report Python's own binding texts.
TEST(BindArguments, PythonTexts) {
  // Messages use Python's wording: "argument" for one and "arguments" otherwise, "was given" or
  // "were given", and "from 1 to 2" when there are defaults.
  const Signature len("func_len", {"value"});
  const Signature round("func_round", {"value", {"precision", Value::integer(0)}});
  const Signature three("func_three", {"a", "b", "c"});
  const Signature none("func_today", {});
  struct R {
    const Signature* s;
    std::vector<Value> positional;
    std::vector<Keyword> keywords;
    // An empty error means the call must bind.
    std::string error;  // empty: binds
  };
  std::vector<R> rows = {
      {&len, {}, {}, "func_len() missing 1 required positional argument: 'value'"},
      {&len, {one(), one()}, {}, "func_len() takes 1 positional argument but 2 were given"},
      {&none, {one()}, {}, "func_today() takes 0 positional arguments but 1 was given"},
      {&round, {one(), one(), one()}, {}, "func_round() takes from 1 to 2 positional arguments but 3 were given"},
      {&three, {}, {}, "func_three() missing 3 required positional arguments: 'a', 'b', and 'c'"},
      {&three, {one()}, {}, "func_three() missing 2 required positional arguments: 'b' and 'c'"},
      {&three, {one()}, {{"c", one()}}, "func_three() missing 1 required positional argument: 'b'"},
      {&round, {one()}, {{"value", one()}}, "func_round() got multiple values for argument 'value'"},
      {&round, {one()}, {{"digits", one()}}, "func_round() got an unexpected keyword argument 'digits'"},
      {&round, {one()}, {}, ""},
      {&round, {}, {{"precision", one()}, {"value", one()}}, ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const R& r = rows[i];
    try {
      // On success there is one named entry per parameter, with defaults filled in.
      BoundCall call = bind_arguments(*r.s, r.positional, r.keywords);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(call.named.size(), r.s->parameters().size());
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Type);
      EXPECT_EQ(std::string(e.what()), r.error);
    }
    if (r.keywords.empty()) {
      try {
        // Binding the same positional values alone must succeed or fail with the same text.
        bind_positional(*r.s, r.positional);
        EXPECT_EQ(r.error, "");
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), r.error);
      }
    }
  }
}

TEST(BindArguments, PositionalFillsDefaultsAndTail) {
  // a is required, b defaults to 7, and rest collects any extra positional values.
  const Signature s("func_f", {"a", {"b", Value::integer(7)}}, "rest");
  std::vector<Value> one_arg = {one()};
  // With one value, b takes its default 7 and rest stays empty.
  Arguments a = bind_positional(s, one_arg);
  EXPECT_EQ(a[1].as_int64(), 7);
  EXPECT_TRUE(a.rest().empty());
  std::vector<Value> four = {one(), num(2), num(3), num(4)};
  // With four values, b is 2 and rest holds 3 and 4.
  Arguments b = bind_positional(s, four);
  EXPECT_EQ(b[1].as_int64(), 2);
  ASSERT_EQ(b.rest().size(), 2u);
  EXPECT_EQ(b.rest()[1].as_int64(), 4);
}

TEST(Signature, ValidationRefusesWhatPythonWouldNotCompile) {
  // Defaults after required parameters, with both collectors named, validate.
  EXPECT_NO_THROW(Signature("func_ok", {"a", {"b", Value()}}, "args", "kwargs").validate());
  struct R {
    Signature s;
    std::string error;
  };
  std::vector<R> rows = {
      {Signature("func_f", {{"a", Value()}, "b"}),
       "func_f: parameter 'b' without a default follows parameter with a default"},
      {Signature("func_f", {"a", "a"}), "func_f: duplicate argument 'a' in function definition"},
      {Signature("func_f", {"a"}, "a"), "func_f: duplicate argument 'a' in function definition"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      rows[i].s.validate();
      FAIL();
    } catch (const Error& e) {
      // Validation failures are Value errors, unlike binding's Type errors.
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_EQ(std::string(e.what()), rows[i].error);
    }
  }
}

}  // namespace
}  // namespace expr::functions
