/*
 * Calls the registered date functions by name through the function registry, as a formula would,
 * and checks their results and error kinds and messages. A WithHolidays guard installs a test
 * holiday provider for one test, so business-day functions use its edited holidays. The provider's
 * call count shows when the calendar is consulted. The tests cover registration, holiday
 * replacement, deferred calendar lookups, argument checks, a nesting bound, and how days_range
 * reads float and array forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/test_calendars.hpp"
#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "functions/registry.hpp"
#include "platform/calendar.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using platform::testing::EditedHolidays;
using platform::testing::ymd;
using value::Array;
using value::Value;

Value text(const char* s) { return Value::str(utf8_to_text(s)); }
Value integer(std::int64_t n) { return Value::integer(n); }
// Converts a calendar date to days since the epoch, so expected dates can be written as year,
// month and day.
Value day(int y, int m, int d) { return Value::date(value::Date{platform::Date(y, m, d).days_since_epoch()}); }

// A formula's call of a library function.
Value call(const char* name, std::vector<Value> arguments) {
  const Function* f = get_functions().function(name);
  // An unknown name throws rather than returning a value, so a misspelled row fails loudly.
  if (f == nullptr) throw std::runtime_error(std::string("no function ") + name);
  return f->call(arguments);
}

std::string shown(const Value& v) { return text_to_utf8(value::repr(v)); }

// Installs a holiday source for one test.
class WithHolidays {
 public:
  // The provider's address is what gets installed, so p must outlive this guard; the destructor
  // clears it so later tests see no provider.
  explicit WithHolidays(const platform::HolidayProvider& p) { platform::set_holiday_provider(&p); }
  ~WithHolidays() { platform::set_holiday_provider(nullptr); }
};

TEST(DateFunctions, RegisteredUnderTheirFormulaNames) {
  const std::vector<std::string> expected = {
      "bizday_after_specific_day", "bizday_after_specific_weekday", "bizday_before_specific_day",
      "bizday_before_specific_weekday", "cast_date", "date_delta", "dates_diff", "days_range"};
  std::vector<std::string> found;
  for (const Function& f : get_functions().functions()) {
    if (f.module() == "date") found.push_back(f.name());
  }
  // The registry holds 53 date functions, and its first eight entries in registry order must match
  // the list above.
  ASSERT_EQ(found.size(), 53u);
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 8), expected);
}

TEST(DateFunctions, ReplacedHolidaysReachEveryBusinessDayFunction) {
  // Friday 7 July 2023 made a holiday of "BR".
  EditedHolidays edited({ymd(2023, 7, 7)});
  WithHolidays installed(edited);
  struct Row {
    const char* name;
    std::vector<Value> arguments;
    std::string expected;
  };
  // With 7 July a holiday, the last business day of that week is Thursday 6 July, while the false
  // flag gives Saturday 8 July. is_bday without a calendar ignores the edited holidays. One
  // business day after 6 July skips Friday and the weekend to Monday 10 July.
  const std::vector<Row> rows = {
      {"get_last_day_of_week", {text("20230703"), Value::boolean(true), text("BR")}, shown(day(2023, 7, 6))},
      {"get_last_day_of_week", {text("20230703"), Value::boolean(false), text("BR")}, shown(day(2023, 7, 8))},
      {"is_bday", {text("20230707"), text("BR")}, "False"},
      {"is_bday", {text("20230707")}, "True"},
      {"next_bizday", {text("20230706"), text("BR")}, shown(day(2023, 7, 10))},
      {"date_delta", {text("20230706"), integer(1), text("B"), text("BR")}, shown(day(2023, 7, 10))},
      {"dates_diff", {text("20230706"), text("20230710"), text("B"), text("BR")}, "1"},
      {"bizday_after_specific_day", {text("first"), text("20230706"), text("BR")}, shown(day(2023, 7, 10))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(call(row.name, row.arguments)), row.expected);
  }
}

TEST(DateFunctions, NoHolidaysAreAskedForBeforeADateIsRead) {
  EditedHolidays edited({});
  WithHolidays installed(edited);
  // Unreadable dates, empty arrays and missing periods never reach the calendar.
  call("get_last_day_of_month", {Value(), Value::boolean(true), text("BR")});
  call("is_bday", {Value::array(Array()), text("NOPE")});
  call("date_delta", {text("20230630"), Value(), text("B"), text("NOPE")});
  call("dates_diff", {Value(), text("20230630"), text("X"), text("NOPE")});
  EXPECT_EQ(edited.calls, 0);
  // One call over an array asks once per year span, not once per element.
  Value dates = Value::array(Array::of_text({"20230703", "20230704", "20230705", "20230706"}));
  call("is_bday", {dates, text("BR")});
  // All four dates lie in one year, so the provider is asked at most twice.
  EXPECT_LE(edited.calls, 2);
}

TEST(DateFunctions, CalendarCodesAreCheckedWhenADateArrives) {
  struct Row {
    const char* name;
    std::vector<Value> arguments;
    ErrorKind kind;
    std::string message;
  };
  // A non-text calendar is a Type error, and an unknown code is a Value error listing the known
  // codes. A bad periodicity names the valid choices.
  const std::vector<Row> rows = {
      {"is_bday", {text("20230703"), integer(1)}, ErrorKind::Type, "calendar must be a str or None, not int"},
      {"is_bday", {text("20230703"), text("XX")}, ErrorKind::Value, "Unknown calendar code: 'XX'. Known codes: ANBIMA, BR."},
      {"dates_diff", {text("20230731"), text("20230805"), text("INVALID")}, ErrorKind::Value,
       "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      call(row.name, row.arguments);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), row.kind);
      EXPECT_EQ(e.what(), row.message);
    }
  }
}

TEST(DateFunctions, PairingFunctionsBoundTheirNesting) {
  // A list nested deeper than any formula can write: a RecursionError, not a crash.
  Value nested = make_list({value::ListItem(text("20230630"))});
  // 5001 levels of nesting around one date text.
  for (int i = 0; i < 5000; ++i) nested = make_list({value::ListItem(nested)});
  for (const char* name : {"dates_diff", "date_delta"}) {
    SCOPED_TRACE(name);
    try {
      call(name, {nested, nested});
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Recursion);
    }
  }
}

TEST(DateFunctions, DaysRangeReadsFloatFormsAndFirstElements) {
  struct Row {
    Value start;
    Value end;
    const char* periodicity;
    std::string expected;
  };
  // A text or float end like 20230701.0 reads as that date, and an array end uses its first
  // element, so a leading 0 gives 0. Unreadable or missing dates give 0. Readable dates give a
  // float count: 5 July back to 1 July is -4.0, and 5 July to 10 July in business days is 3.0.
  const std::vector<Row> rows = {
      {text("20230705"), text("20230701.0"), "D", "-4.0"},
      {text("20230705"), Value::real(20230701.0), "D", "-4.0"},
      {text("20230705"), Value::array(Array::of_int64({20230710})), "B", "3.0"},
      {text("20230705"), Value::array(Array::of_int64({0, 20230710})), "D", "0"},
      {text("Any"), text("Any"), "D", "0"},
      {text("20230701"), Value(), "D", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(shown(call("days_range", {row.start, row.end, text(row.periodicity)})), row.expected);
  }
  try {
    // An int end without a periodicity is refused with a Type error rather than read as a date.
    call("days_range", {text("20230705"), integer(5)});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Type);
    EXPECT_STREQ(e.what(), "argument of type 'int' is not a container or iterable");
  }
}

}  // namespace
}  // namespace expr::functions
