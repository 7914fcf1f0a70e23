/*
 * Tests how Registry::build assembles the function table from modules, each a name paired with a
 * callback that adds a static array of rows (name, signature pointer, body). The fake modules list
 * their rows out of order, so the expected name lists show the sorting. build orders modules by
 * name, then names inside each module. The rows of the _helpers and base_extra modules do not
 * appear in the table. Duplicate names and invalid signatures make build throw Error. The last
 * test checks that get_functions returns one shared instance whose names agree with get_names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/registry.hpp"

namespace expr::functions {
namespace {

// Every row shares this one-parameter signature, so all bodies bind a single argument.
const Signature kOne("func_fake", {"value"});
// first hands back its argument, so a call's result shows which body ran; other always returns a
// fixed text.
Value first(const Arguments& a) { return a[0]; }
Value other(const Arguments&) { return Value::str(U"other"); }

// Fake modules: rows deliberately out of order.
void register_date(Registry& r) {
  static const Row rows[] = {{"today", &kOne, first}, {"cast_date", &kOne, first}, {"now", &kOne, first}};
  r.add(rows);
}
void register_list(Registry& r) {
  static const Row rows[] = {{"shift", &kOne, first}, {"all", &kOne, first}, {"where_np", &kOne, first}};
  r.add(rows);
}
// math imports list's shift under another name: an alias row of math.
void register_math(Registry& r) {
  static const Row rows[] = {{"sign", &kOne, other}, {"shift_", &kOne, first}, {"scale", &kOne, other}};
  r.add(rows);
}
void register_string(Registry& r) {
  static const Row rows[] = {{"upper", &kOne, other}, {"is_in", &kOne, other}, {"is_alnum", &kOne, other}};
  r.add(rows);
}
void register_private(Registry& r) {
  static const Row rows[] = {{"hidden", &kOne, other}};
  r.add(rows);
}
void register_duplicate(Registry& r) {
  static const Row rows[] = {{"sum", &kOne, other}, {"now", &kOne, other}};
  r.add(rows);
}

TEST(Registry, OrdersModulesByNameAndNamesInsideEach) {
  const Registry::Module modules[] = {{"string", register_string}, {"math", register_math},
                                      {"_helpers", register_private}, {"base_extra", register_private},
                                      {"list", register_list},     {"date", register_date}};
  // The modules are given unsorted; build must order them date, list, math, string.
  Registry r = Registry::build(modules);
  // Inside each module the names are sorted too, for example cast_date before now before today.
  std::vector<std::string> expected = {"cast_date", "now",   "today", "all",   "shift",    "where_np",
                                       "scale",     "shift_", "sign",  "is_alnum", "is_in", "upper"};
  // shift_ sorts into math's group, between scale and sign, not beside list's shift.
  EXPECT_EQ(r.names(), expected);
  // Neither a name from a module left out of the table nor an unknown name is found; both give
  // nullptr.
  EXPECT_EQ(r.find(U"hidden"), nullptr);
  EXPECT_EQ(r.find(U"missing"), nullptr);
  ASSERT_NE(r.function("shift_"), nullptr);
  // The alias is the same function under a second name.
  EXPECT_EQ(r.function("shift_")->body(), r.function("shift")->body());
  EXPECT_EQ(&r.function("shift_")->signature(), &r.function("shift")->signature());
  std::vector<Value> args = {Value::integer(4)};
  // The alias runs list's first body, so 4 comes back rather than the text 'other'.
  EXPECT_EQ(r.find(U"shift_")->call(args).as_int64(), 4);
}

TEST(Registry, RefusesDuplicateNamesAcrossModules) {
  // date and misc both register "now".
  const Registry::Module modules[] = {{"date", register_date}, {"misc", register_duplicate}};
  try {
    Registry::build(modules);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Value);
    // The message names the clashing function.
    EXPECT_STREQ(e.what(), "Duplicate function name: now.");
  }
}

void register_twice(Registry& r) {
  // "b" appears twice inside one module, with different bodies.
  static const Row rows[] = {{"b", &kOne, first}, {"a", &kOne, first}, {"b", &kOne, other}};
  r.add(rows);
}

TEST(Registry, RefusesDuplicateNamesInsideAModule) {
  const Registry::Module modules[] = {{"logic", register_twice}};
  EXPECT_THROW(Registry::build(modules), Error);
}

// A parameter with a default is followed by one without, so validation must refuse it.
const Signature kBadDefaults("func_bad", {{"a", Value()}, "b"});
void register_bad(Registry& r) {
  static const Row rows[] = {{"bad", &kBadDefaults, first}};
  r.add(rows);
}

TEST(Registry, ChecksEachSignatureWhenRegistered) {
  const Registry::Module modules[] = {{"logic", register_bad}};
  // The signature is checked while build registers the row, not when the function is called.
  EXPECT_THROW(Registry::build(modules), Error);
}

TEST(Registry, ProcessTableIsBuiltOnce) {
  const Registry& a = get_functions();
  const Registry& b = get_functions();
  // Both calls return the same object.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&get_names(), &a.names());
  // The table holds exactly one name for each function.
  EXPECT_EQ(a.names().size(), a.functions().size());
}

}  // namespace
}  // namespace expr::functions
