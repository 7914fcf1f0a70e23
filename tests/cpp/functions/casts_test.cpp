/*
 * Checks the cast functions against tables of inputs and expected text forms. cast_date reads
 * compact "YYYYMMDD" and "YYYYMMDD HH:MM:SS" texts and keeps dates and datetimes; for anything
 * else it returns the default and logs exactly one warning. cast_np_array, cast_int and
 * cast_string are compared through the repr or str of their results. Warnings are captured in two
 * ways: a RecordingLogger is passed in directly, or a LoggerSource is installed globally and
 * removed again before the test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::Kind;

// Renders a value through repr and then UTF-8, so expected results can be written as Python-style
// reprs such as "None" or "'abc'".
std::string show(const Value& v) { return text_to_utf8(value::repr(v)); }
Value text(const char* s) { return Value::str(utf8_to_text(s)); }

// Stores each warning text instead of emitting it; warnings is mutable because the overridden
// warning method is const.
class RecordingLogger final : public Logger {
 public:
  void warning(std::string_view t) const override { warnings.emplace_back(t); }
  mutable std::vector<std::string> warnings;
};

// The "20230704" rows below expect this value, so day count 19542 is the date those texts parse
// to.
const Value kJuly4 = Value::date(value::Date{19542});

TEST(CastDate, ReadsCompactTextsAndKeepsDates) {
  // 19542 days times 86400000000 microseconds per day is midnight; adding 3723 seconds (3600 + 120
  // + 3) in microseconds gives the time noted.
  Value dt = Value::datetime(value::DateTime{19542 * 86400000000LL + 3723000000LL});  // 01:02:03
  struct R {
    Value value;
    // When true, a date is returned even for datetime input or datetime text, so the time part is
    // dropped.
    bool only_date;
    Value expected;
  };
  std::vector<R> rows = {
      {text("20230704"), false, kJuly4},
      {text("20230704"), true, kJuly4},
      {text("20230704 01:02:03"), false, dt},
      {text("20230704 01:02:03"), true, kJuly4},
      {kJuly4, false, kJuly4},
      {dt, false, dt},
      {dt, true, kJuly4},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh logger per row makes the empty-warnings check apply to that row alone.
    RecordingLogger log;
    // The default is None here; because no warning may be logged, the default is never used.
    EXPECT_EQ(show(cast_date(rows[i].value, Value(), rows[i].only_date, log)), show(rows[i].expected));
    EXPECT_TRUE(log.warnings.empty());
  }
}

TEST(CastDate, FallsBackToTheDefaultWithOneWarning) {
  struct R {
    Value value;
    Value default_value;
    std::string result;
    std::string warning;
  };
  // Each warning shows the input and the default with their Python type names, joined by "->". ISO
  // texts with dashes are unreadable, and so are impossible fields such as month 15 or hour 99.
  std::vector<R> rows = {
      {Value(), Value(), "None",
       "Datetime to_date forced to default: None, <class 'NoneType'> -> None, <class 'NoneType'>"},
      {Value::integer(141212), Value(), "None",
       "Datetime to_date forced to default: 141212, <class 'int'> -> None, <class 'NoneType'>"},
      {Value::integer(141212), Value::integer(1), "1",
       "Datetime to_date forced to default: 141212, <class 'int'> -> 1, <class 'int'>"},
      {text("invalid"), Value(), "None",
       "Datetime to_date forced to default: invalid, <class 'str'> -> None, <class 'NoneType'>"},
      {text("2023-07-04"), Value(), "None",
       "Datetime to_date forced to default: 2023-07-04, <class 'str'> -> None, <class 'NoneType'>"},
      {text("20231515"), Value(), "None",
       "Datetime to_date forced to default: 20231515, <class 'str'> -> None, <class 'NoneType'>"},
      {text("20231515 99:00:00"), Value(), "None",
       "Datetime to_date forced to default: 20231515 99:00:00, <class 'str'> -> None, <class 'NoneType'>"},
      {Value::np_float64(1.5), Value(), "None",
       "Datetime to_date forced to default: 1.5, <class 'numpy.float64'> -> None, <class 'NoneType'>"},
      // Control characters are escaped, so a value cannot forge log lines.
      {text("a\nb\x1b"), Value(), "None",
       "Datetime to_date forced to default: a\\nb\\x1b, <class 'str'> -> None, <class 'NoneType'>"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    RecordingLogger log;
    EXPECT_EQ(show(cast_date(rows[i].value, rows[i].default_value, false, log)), rows[i].result);
    // ASSERT rather than EXPECT, so warnings[0] is never read when nothing was logged.
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0], rows[i].warning);
  }
}

TEST(CastDate, LongValuesAreCutInTheWarning) {
  RecordingLogger log;
  // A 100000-character text must be cut: the warning holds kMaxLoggedValueLength x's followed by
  // "..." and stays under twice that length.
  cast_date(Value::str(Text(100000, U'x')), Value(), false, log);
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_LT(log.warnings[0].size(), 2 * kMaxLoggedValueLength);
  EXPECT_NE(log.warnings[0].find(std::string(kMaxLoggedValueLength, 'x') + "..."), std::string::npos);
}

// Hands out one fixed logger and checks that the caller asks for it under kBaseModule.
class Source final : public LoggerSource {
 public:
  explicit Source(std::shared_ptr<const Logger> l) : logger_(std::move(l)) {}
  std::shared_ptr<const Logger> logger(std::string_view module) const override {
    EXPECT_EQ(module, kBaseModule);
    return logger_;
  }

 private:
  std::shared_ptr<const Logger> logger_;
};

TEST(CastDate, LogsThroughTheInstalledSource) {
  auto log = std::make_shared<RecordingLogger>();
  install_logger_source(std::make_shared<Source>(log));
  // Called with the value only, cast_date takes its logger from the installed source.
  cast_date(Value());
  // Removing the source also keeps it from reaching later tests in the same process; the next call
  // logs nowhere, so the count stays at 1.
  install_logger_source(nullptr);
  cast_date(Value());  // the silent default again
  EXPECT_EQ(log->warnings.size(), 1u);
}

TEST(CastNpArray, Table) {
  Value same = Value::array(Array::of_int64({1, 2, 3}));
  // Input that is already an array comes back sharing its buffer, not copied.
  EXPECT_TRUE(cast_np_array(same).as_array().shares_buffer(same.as_array()));
  struct R {
    Value value;
    std::string expected;
  };
  // None and an empty list both give an empty float64 array. A scalar or a text becomes a
  // one-element array; three characters give type <U3. A tuple of two ints becomes a 1-by-2 nested
  // array.
  std::vector<R> rows = {
      {Value(), "float64 []"},
      {make_list({}), "float64 []"},
      {Value::integer(1), "int64 [1]"},
      {text("abc"), "<U3 ['abc']"},
      {make_list({Value::integer(1), Value::integer(2), Value::integer(3)}), "int64 [1 2 3]"},
      {make_tuple({Value::integer(1), Value::integer(2)}), "int64 [[1 2]]"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    Value out = cast_np_array(rows[i].value);
    // The text compared is the element type name, a space and the str of the array, e.g. "int64 [1
    // 2 3]".
    EXPECT_EQ(value::element_type_name(out.as_array().type()) + " " + text_to_utf8(value::str(out)), rows[i].expected);
  }
}

TEST(CastInt, Table) {
  Value fallback = Value::integer(-1);
  struct R {
    Value value;
    std::string expected;
  };
  // Floats truncate toward zero (10.5 to 10, -10.5 to -10). Texts may carry surrounding spaces and
  // underscores between digits, and a one-element text array is read through its element. "1.5",
  // NaN, infinity, numpy booleans, dates, and empty or multi-element arrays all give the fallback
  // -1.
  std::vector<R> rows = {
      {Value::real(10.5), "10"},
      {Value::real(-10.5), "-10"},
      {Value::real(1.0), "1"},
      {Value::real(1e20), "100000000000000000000"},
      {Value::integer(7), "7"},
      {Value::boolean(true), "1"},
      {text("1"), "1"},
      {text(" 12 "), "12"},
      {text("1_0"), "10"},
      {Value::np_float64(1.5), "1"},
      {Value::np_int64(3), "3"},
      {Value::array(Array::of_text({"7"})), "7"},
      {text("invalid"), "-1"},
      {text("1.5"), "-1"},
      {Value(), "-1"},
      {Value::real(std::numeric_limits<double>::quiet_NaN()), "-1"},
      {Value::real(std::numeric_limits<double>::infinity()), "-1"},
      {Value::np_bool(true), "-1"},
      {Value::array(Array::of_text({"invalid"})), "-1"},
      {Value::array(Array::of_int64({1, 2})), "-1"},
      {Value::array(Array()), "-1"},
      {kJuly4, "-1"},
      {Value::str(Text(5000, U'1')), "-1"},  // past Python's digit limit
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    Value out = cast_int(rows[i].value, fallback);
    EXPECT_EQ(show(out), rows[i].expected);
    // Every result, the fallback included, must be a host Int rather than a numpy integer.
    EXPECT_TRUE(out.is(Kind::Int));
  }
}

TEST(CastString, Table) {
  struct R {
    Value value;
    Value default_value;
    std::string expected;
  };
  // The default replaces None only: an empty text stays '' even with default "x". Lists and arrays
  // are rendered through their str form, so a list containing a quoted item comes back wrapped in
  // double quotes.
  std::vector<R> rows = {
      {Value(), Value(), "None"},
      {Value(), text("batata"), "'batata'"},
      {Value::integer(1), Value(), "'1'"},
      {Value::real(3.14), Value(), "'3.14'"},
      {text(""), text("x"), "''"},
      {text("abc"), Value(), "'abc'"},
      {make_list({Value::integer(1), text("a")}), Value(), "\"[1, 'a']\""},
      {Value::array(Array::of_int64({1, 2})), Value(), "'[1 2]'"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(show(cast_string(rows[i].value, rows[i].default_value)), rows[i].expected);
  }
}

}  // namespace
}  // namespace expr::functions
