#include "date_binding.hpp"
#include "value_convert.hpp"

#include <map>

#include <datetime.h>
#include <nanobind/stl/string_view.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/business_days.hpp"
#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "platform/zone.hpp"
#include "python_text.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

namespace pf = expr::platform;
using value::Value;

constexpr const char* kPackage = "quorvel.core.datetime";
constexpr const char* kCalendarModule = "quorvel.core.datetime.calendar";
constexpr std::int64_t kMicrosPerDay = pf::DateTime::kMicrosPerDay;

[[noreturn]] void fail(ErrorKind kind, std::string message) { throw Error(kind, std::move(message)); }

// Python's own way of naming an argument's type in messages ("None" for None).
std::string arg_type_name(nb::handle object) {
  return object.is_none() ? "None" : Py_TYPE(object.ptr())->tp_name;
}

// --- The Python classes -------------------------------------------------------
// Looked up at first use: the package is plain Python that imports nothing
// native, and start-up should not pay for it. Plain pointers rather than a
// guarded static: the import may release the GIL, and a thread blocked on a
// static's guard while holding the GIL would deadlock with it.

struct DateClasses {
  PyTypeObject* date = nullptr;
  PyTypeObject* date_time = nullptr;
};

const DateClasses& date_classes() {
  static DateClasses classes;
  if (classes.date_time == nullptr) {
    nb::module_ package = nb::module_::import_(kPackage);
    nb::object date = package.attr("Date");
    nb::object date_time = package.attr("DateTime");
    if (!PyType_Check(date.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(date.ptr()), PyDateTimeAPI->DateType) ||
        !PyType_Check(date_time.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(date_time.ptr()), PyDateTimeAPI->DateTimeType)) {
      fail(ErrorKind::Type, std::string(kPackage) + ".Date and .DateTime must subclass datetime.date and datetime.datetime");
    }
    // Kept for the life of the process, as the module that defines them is.
    classes.date = reinterpret_cast<PyTypeObject*>(date.release().ptr());
    classes.date_time = reinterpret_cast<PyTypeObject*>(date_time.release().ptr());
  }
  return classes;
}

nb::object checked(PyObject* result) {
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// Built through the C API with the subclass as type: no Python-level
// constructor runs, and every date-time the component makes is in UTC.
nb::object make_date(pf::Date date) {
  return checked(PyDateTimeAPI->Date_FromDate(date.year(), date.month(), date.day(), date_classes().date));
}

nb::object make_date_time(pf::DateTime moment) {
  const pf::Date date = moment.date();
  return checked(PyDateTimeAPI->DateTime_FromDateAndTime(date.year(), date.month(), date.day(), moment.hour(),
                                                         moment.minute(), moment.second(), moment.microsecond(),
                                                         PyDateTime_TimeZone_UTC, date_classes().date_time));
}

nb::object make_time(std::int64_t micros) {
  const auto hour = static_cast<int>(micros / pf::DateTime::kMicrosPerHour);
  const auto minute = static_cast<int>(micros / pf::DateTime::kMicrosPerMinute % 60);
  const auto second = static_cast<int>(micros / pf::DateTime::kMicrosPerSecond % 60);
  const auto microsecond = static_cast<int>(micros % pf::DateTime::kMicrosPerSecond);
  return checked(PyDateTimeAPI->Time_FromTime(hour, minute, second, microsecond, Py_None, PyDateTimeAPI->TimeType));
}

// --- Python values in ---------------------------------------------------------

// pandas' NaT, its missing date: a datetime subclass whose fields read
// 0001-01-01 00:00:00. Known by its type's name (NaTType, or _NaT below it),
// so that pandas need not be imported to ask.
bool is_nat(PyObject* p) {
  if (PyDateTime_CheckExact(p) || PyDate_CheckExact(p)) return false;
  for (const PyTypeObject* type = Py_TYPE(p); type != nullptr; type = type->tp_base) {
    const std::string_view name = type->tp_name;
    const std::string_view last = name.substr(name.rfind('.') + 1);
    if (last == "NaTType" || last == "_NaT") return true;
  }
  return false;
}

// A date or date-time with a day to read: a missing one (pandas' NaT) is no
// more a date than None is.
void require_date(nb::handle object, const char* what) {
  PyObject* p = object.ptr();
  if (!PyDate_Check(p) || is_nat(p))
    fail(ErrorKind::Type, std::string(what) + " must be a date, not " + arg_type_name(object));
}

// The calendar day a date or date-time shows (a date-time's own wall date,
// as Date.ensure takes it).
pf::Date wall_date(nb::handle object, const char* what) {
  require_date(object, what);
  PyObject* p = object.ptr();
  return pf::Date(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p));
}

std::int64_t time_micros(int hour, int minute, int second, int microsecond) {
  return hour * pf::DateTime::kMicrosPerHour + minute * pf::DateTime::kMicrosPerMinute +
         second * pf::DateTime::kMicrosPerSecond + microsecond;
}

// The offset east of UTC of an aware date-time; 0 for a naive one, which
// the component reads as UTC.
std::int64_t utc_offset_micros(PyObject* date_time) {
  PyObject* zone = PyDateTime_DATE_GET_TZINFO(date_time);
  if (zone == Py_None || zone == PyDateTime_TimeZone_UTC) return 0;
  nb::object offset = checked(PyObject_CallMethod(date_time, "utcoffset", nullptr));
  if (offset.is_none()) return 0;
  if (!PyDelta_Check(offset.ptr())) fail(ErrorKind::Type, "utcoffset() must return a timedelta or None");
  PyObject* o = offset.ptr();
  return PyDateTime_DELTA_GET_DAYS(o) * kMicrosPerDay +
         PyDateTime_DELTA_GET_SECONDS(o) * pf::DateTime::kMicrosPerSecond + PyDateTime_DELTA_GET_MICROSECONDS(o);
}

// The UTC moment of a datetime.datetime.
pf::DateTime utc_moment(nb::handle object) {
  PyObject* p = object.ptr();
  const pf::Date day(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p));
  const std::int64_t local =
      day.days_since_epoch() * kMicrosPerDay +
      time_micros(PyDateTime_DATE_GET_HOUR(p), PyDateTime_DATE_GET_MINUTE(p), PyDateTime_DATE_GET_SECOND(p),
                  PyDateTime_DATE_GET_MICROSECOND(p));
  return pf::DateTime::from_micros_since_epoch(local - utc_offset_micros(p));
}

Text text_arg(nb::handle object, const char* function, int position) {
  if (!PyUnicode_Check(object.ptr())) {
    fail(ErrorKind::Type, std::string(function) + " argument " + std::to_string(position) + " must be str, not " +
                              arg_type_name(object));
  }
  return to_text(object);
}

std::string utf8(nb::handle str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

// Anything but a known code is refused by the core with its own message;
// a code that is not text becomes one it refuses.
std::string periodicity_arg(nb::handle object) {
  if (!PyUnicode_Check(object.ptr())) return {};
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::int64_t int64_arg(nb::handle object, const char* what) {
  nb::object index = checked(PyNumber_Index(object.ptr()));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) fail(ErrorKind::Overflow, std::string(what) + " is out of range");
  if (value == -1 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return value;
}

// Python's date() texts for fields beyond a C int.
int int_arg(nb::handle object, const char* what) {
  const std::int64_t value = int64_arg(object, what);
  if (value > INT_MAX) fail(ErrorKind::Overflow, "signed integer is greater than maximum");
  if (value < INT_MIN) fail(ErrorKind::Overflow, "signed integer is less than minimum");
  return static_cast<int>(value);
}

bool native_holidays_in_use();

// The calendar named by `code`. While the holidays come from the native
// tables, which never change, each calendar is kept with the years it has
// loaded, so that business-day arithmetic over decades costs a lookup, not a
// fresh table; a replaced get_holidays is asked anew at every call.
std::shared_ptr<const pf::Calendar> calendar_arg(nb::handle code) {
  if (code.is_none()) return std::make_shared<const pf::Calendar>();
  if (!PyUnicode_Check(code.ptr())) fail(ErrorKind::Type, "calendar must be a str or None, not " + arg_type_name(code));
  std::string name = utf8(code);
  if (!native_holidays_in_use()) return std::make_shared<const pf::Calendar>(holiday_provider(), std::move(name));
  static auto* kept = new std::map<std::string, std::shared_ptr<const pf::Calendar>>();  // under the GIL
  auto found = kept->find(name);
  if (found == kept->end()) {
    auto calendar = std::make_shared<const pf::Calendar>(pf::native_holidays(), name);  // unknown codes raise
    found = kept->emplace(std::move(name), std::move(calendar)).first;
  }
  return found->second;
}

// --- Holidays -----------------------------------------------------------------

nb::object holidays_to_python(const pf::HolidayMap& holidays) {
  nb::dict out;
  for (const auto& [date, name] : holidays) out[make_date(date)] = from_text(name);
  return out;
}

pf::HolidayMap holidays_from_python(nb::handle answer) {
  nb::object items = nb::steal(PyMapping_Items(answer.ptr()));
  if (!items.is_valid()) {
    PyErr_Clear();
    fail(ErrorKind::Type, "get_holidays must return a mapping of dates to names, not " + arg_type_name(answer));
  }
  pf::HolidayMap holidays;
  for (nb::handle item : items) {
    nb::object key = item[0];
    nb::object name = item[1];
    const pf::Date date = wall_date(key, "a holiday");
    holidays.emplace(date, to_text(PyUnicode_Check(name.ptr()) ? name : nb::str(name)));
  }
  return holidays;
}

PyObject* calendar_module() {
  static PyObject* module = nullptr;
  if (module == nullptr) module = nb::module_::import_(kCalendarModule).release().ptr();
  return module;
}

// The replaceable hook: the module attribute is read at each call, so that a
// replacement made from Python takes effect at once; the original function
// is recognised by identity and answered natively.
bool native_holidays_in_use() {
  nb::handle module = calendar_module();
  return module.attr("get_holidays").is(module.attr("_native_get_holidays"));
}

class PythonHolidays final : public pf::HolidayProvider {
 public:
  pf::HolidayMap get_holidays(std::string_view code, const std::vector<int>& years) const override {
    nb::handle module = calendar_module();
    nb::object current = module.attr("get_holidays");
    if (current.is(module.attr("_native_get_holidays"))) return pf::native_holidays().get_holidays(code, years);
    nb::list year_list;
    for (const int year : years) year_list.append(year);
    nb::object answer = current(nb::str(code.data(), code.size()), nb::arg("years") = year_list);
    return holidays_from_python(answer);
  }
};

// The native tables, for the original get_holidays. `years` may be None
// (the current year), one year or an iterable of years; each is checked as
// it is read, so that a huge iterable fails at its first bad year.
nb::object native_holidays(nb::handle code, nb::handle years) {
  if (!PyUnicode_Check(code.ptr())) fail(ErrorKind::Type, "calendar code must be a str, not " + arg_type_name(code));
  std::vector<int> wanted;
  const auto add = [&wanted](nb::handle year) {
    const std::int64_t y = int64_arg(year, "year");
    if (y < pf::kMinYear || y > pf::kMaxYear) fail(ErrorKind::Value, "year " + std::to_string(y) + " is out of range");
    wanted.push_back(static_cast<int>(y));
  };
  if (years.is_none()) {
    wanted.push_back(pf::today_utc().year());
  } else if (PyIndex_Check(years.ptr())) {
    add(years);
  } else {
    for (nb::handle year : years) add(year);
  }
  return holidays_to_python(pf::native_holidays().get_holidays(utf8(code), wanted));
}

// --- Operations -----------------------------------------------------------------

nb::object strptime(nb::handle data, nb::handle format) {
  const Text text = text_arg(data, "strptime()", 1);
  return make_date_time(pf::strptime(text, text_arg(format, "strptime()", 2)));
}

nb::object strptime_compact(nb::handle data, bool with_time) {
  const Text text = text_arg(data, "strptime()", 1);
  return with_time ? make_date_time(pf::strptime_date_time(text)) : make_date(pf::strptime_date(text));
}

bool is_string_date(nb::handle object) {
  return PyUnicode_Check(object.ptr()) && pf::is_string_date(to_text(object));
}

// A date-time is written as its UTC moment; None as format is the compact form.
nb::object strftime(nb::handle value, nb::handle format) {
  require_date(value, "value");
  if (PyDateTime_Check(value.ptr())) {
    const pf::DateTime moment = utc_moment(value);
    if (format.is_none()) return nb::str(pf::compact(moment).c_str());
    return from_text(pf::strftime(moment, text_arg(format, "strftime()", 1)));
  }
  const pf::Date date = wall_date(value, "value");
  if (format.is_none()) return nb::str(pf::compact(date).c_str());
  return from_text(pf::strftime(date, text_arg(format, "strftime()", 1)));
}

nb::object isoformat(nb::handle value) {
  require_date(value, "value");
  if (PyDateTime_Check(value.ptr())) return nb::str(pf::isoformat(utc_moment(value)).c_str());
  return nb::str(pf::isoformat(wall_date(value, "value")).c_str());
}

nb::object fromisoformat(nb::handle data, bool with_time) {
  if (!PyUnicode_Check(data.ptr())) fail(ErrorKind::Type, "fromisoformat: argument must be str");
  const Text text = to_text(data);
  return with_time ? make_date_time(pf::date_time_fromisoformat(text)) : make_date(pf::date_fromisoformat(text));
}

// Python's fromtimestamp takes a float, or anything with __index__.
nb::object fromtimestamp(nb::handle seconds, bool with_time) {
  double value = 0;
  if (PyFloat_Check(seconds.ptr())) {
    value = PyFloat_AS_DOUBLE(seconds.ptr());
  } else {
    nb::object index = checked(PyNumber_Index(seconds.ptr()));
    value = PyLong_AsDouble(index.ptr());
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      fail(ErrorKind::Overflow, "timestamp out of range for platform time_t");
    }
  }
  const pf::DateTime moment = pf::DateTime::from_timestamp(value);
  return with_time ? make_date_time(moment) : make_date(moment.date());
}

// (UTC moment, offset in seconds, abbreviation); the offset and name are
// those of `zone` at that moment, or of UTC when zone is None.
nb::object now(nb::handle zone) {
  const pf::DateTime moment = pf::now_utc();
  if (zone.is_none()) return nb::make_tuple(make_date_time(moment), 0, "UTC");
  if (!PyUnicode_Check(zone.ptr())) {
    fail(ErrorKind::Type, "tzinfo must be a time-zone name, a tzinfo or None, not " + arg_type_name(zone));
  }
  const pf::ZoneOffset offset = pf::zone_offset(utf8(zone), moment);
  return nb::make_tuple(make_date_time(moment), offset.seconds,
                        nb::str(offset.abbreviation.data(), offset.abbreviation.size()));
}

nb::object date_part(nb::handle value, std::string_view name) {
  const pf::Date date = wall_date(value, "value");
  if (name == "quarter") return nb::int_(date.quarter());
  if (name == "week_of_year") return nb::int_(date.week_of_year());
  if (name == "week_of_month") return nb::int_(date.week_of_month());
  if (name == "day_of_year") return nb::int_(date.day_of_year());
  if (name == "month_name") return nb::str(date.month_name().data(), date.month_name().size());
  if (name == "day_name") return nb::str(date.day_name().data(), date.day_name().size());
  fail(ErrorKind::Value, "unknown date part: " + std::string(name));
}

pf::Period period_arg(std::string_view name) {
  if (name == "week") return pf::Period::Week;
  if (name == "month") return pf::Period::Month;
  if (name == "quarter") return pf::Period::Quarter;
  if (name == "year") return pf::Period::Year;
  fail(ErrorKind::Value, "unknown period: " + std::string(name));
}

pf::Boundary boundary_arg(std::string_view name) {
  if (name == "first") return pf::Boundary::First;
  if (name == "last") return pf::Boundary::Last;
  fail(ErrorKind::Value, "unknown boundary: " + std::string(name));
}

bool truth(nb::handle object) {
  const int result = PyObject_IsTrue(object.ptr());
  if (result < 0) throw nb::python_error();
  return result != 0;
}

// The arguments of the period operations, read and checked in one place.
struct PeriodQuery {
  pf::Date date;
  pf::Period period;
  pf::Boundary boundary;
  bool only_bizdays;
  std::shared_ptr<const pf::Calendar> calendar;
};

PeriodQuery period_query(nb::handle value, std::string_view period, std::string_view boundary, nb::handle bizdays,
                         nb::handle calendar) {
  const pf::Date date = wall_date(value, "value");
  const pf::Period p = period_arg(period);
  const pf::Boundary b = boundary_arg(boundary);
  const bool only_bizdays = truth(bizdays);
  return {date, p, b, only_bizdays, calendar_arg(calendar)};
}

nb::object period_boundary(nb::handle value, std::string_view period, std::string_view boundary, nb::handle bizdays,
                           nb::handle calendar) {
  const PeriodQuery q = period_query(value, period, boundary, bizdays, calendar);
  return make_date(pf::period_boundary(q.date, q.period, q.boundary, q.only_bizdays, *q.calendar));
}

bool is_period_boundary(nb::handle value, std::string_view period, std::string_view boundary, nb::handle bizdays,
                        nb::handle calendar) {
  const PeriodQuery q = period_query(value, period, boundary, bizdays, calendar);
  return pf::is_period_boundary(q.date, q.period, q.boundary, q.only_bizdays, *q.calendar);
}

nb::object delta(nb::handle value, nb::handle period, nb::handle periodicity, nb::handle calendar) {
  const pf::Date date = wall_date(value, "value");
  const std::int64_t count = int64_arg(period, "period");
  const std::string code = periodicity_arg(periodicity);
  const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
  return make_date(pf::delta(date, count, code, *cal));
}

std::int64_t diff(nb::handle start, nb::handle end, nb::handle periodicity, nb::handle calendar) {
  const pf::Date first = wall_date(start, "start");
  const pf::Date last = wall_date(end, "end");
  const std::string code = periodicity_arg(periodicity);
  const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
  return pf::diff(first, last, code, *cal);
}

bool is_business_day(nb::handle value, nb::handle calendar) {
  const pf::Date date = wall_date(value, "date");
  const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
  return pf::is_business_day(date, *cal);
}

// The length of [start, end) in days, or in business days with `bizdays`.
std::int64_t count_range(nb::handle start, nb::handle end, bool bizdays, nb::handle calendar) {
  const pf::Date first = wall_date(start, "start");
  const pf::Date last = wall_date(end, "end");
  if (!bizdays) return pf::count_days_range(first, last);
  const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
  return pf::count_bizdays_range(first, last, *cal);
}

nb::object from_expression(nb::handle expression, nb::handle year, nb::handle month, nb::handle day,
                           nb::handle calendar) {
  if (!PyUnicode_Check(expression.ptr())) {
    fail(ErrorKind::Type, "expression must be a str, not " + arg_type_name(expression));
  }
  const std::string text = utf8(expression);
  const int y = int_arg(year, "year");
  const int m = int_arg(month, "month");
  if (day.is_none()) {
    const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
    return make_date(pf::date_from_expression(text, y, m, *cal));
  }
  const int d = int_arg(day, "day");
  const std::shared_ptr<const pf::Calendar> cal = calendar_arg(calendar);
  return make_date(pf::date_from_expression(text, y, m, d, *cal));
}

}  // namespace

PyTypeObject* date_class() { return date_classes().date; }

PyTypeObject* date_time_class() { return date_classes().date_time; }

const platform::HolidayProvider& holiday_provider() {
  static const PythonHolidays provider;
  return provider;
}

void bind_dates(nb::module_& module) {
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw nb::python_error();
  // Formulas take their holidays from get_holidays as Python sees it.
  pf::set_holiday_provider(&holiday_provider());

  module.def("date_strptime", &strptime, nb::arg("data").none(), nb::arg("format").none());
  module.def("date_strptime_compact", &strptime_compact, nb::arg("data").none(), nb::arg("with_time"));
  module.def("date_is_string_date", &is_string_date, nb::arg("value").none());
  module.def("date_strftime", &strftime, nb::arg("value").none(), nb::arg("format").none());
  module.def("date_isoformat", &isoformat, nb::arg("value").none());
  module.def("date_fromisoformat", &fromisoformat, nb::arg("data").none(), nb::arg("with_time"));
  module.def("date_fromtimestamp", &fromtimestamp, nb::arg("seconds").none(), nb::arg("with_time"));
  module.def("date_now", &now, nb::arg("zone").none());
  module.def("date_today", [] { return make_date(pf::today_utc()); });
  module.def("date_part", &date_part, nb::arg("value").none(), nb::arg("name"));
  module.def("date_period_boundary", &period_boundary, nb::arg("value").none(), nb::arg("period"),
             nb::arg("boundary"), nb::arg("bizdays").none(), nb::arg("calendar").none());
  module.def("date_is_period_boundary", &is_period_boundary, nb::arg("value").none(), nb::arg("period"),
             nb::arg("boundary"), nb::arg("bizdays").none(), nb::arg("calendar").none());
  module.def("date_delta", &delta, nb::arg("value").none(), nb::arg("period").none(),
             nb::arg("periodicity").none(), nb::arg("calendar").none());
  module.def("date_diff", &diff, nb::arg("start").none(), nb::arg("end").none(), nb::arg("periodicity").none(),
             nb::arg("calendar").none());
  module.def("date_is_business_day", &is_business_day, nb::arg("value").none(), nb::arg("calendar").none());
  module.def("date_count_range", &count_range, nb::arg("start").none(), nb::arg("end").none(),
             nb::arg("bizdays"), nb::arg("calendar").none());
  module.def("date_from_expression", &from_expression, nb::arg("expression").none(), nb::arg("year").none(),
             nb::arg("month").none(), nb::arg("day").none(), nb::arg("calendar").none());
  module.def("date_holidays", &native_holidays, nb::arg("code").none(), nb::arg("years").none());
}


bool is_pandas_nat(PyObject* object) { return PyDate_Check(object) && is_nat(object); }

std::optional<Value> date_to_value(nb::handle object) {
  PyObject* p = object.ptr();
  if (is_pandas_nat(p)) return Value::none();
  if (PyDateTime_Check(p)) {
    const value::DateTime moment{utc_moment(object).micros_since_epoch()};
    PyObject* zone = PyDateTime_DATE_GET_TZINFO(p);
    if (zone == Py_None || zone == PyDateTime_TimeZone_UTC) return Value::datetime(moment);
    // Another zone stays with the moment: its parts are that zone's wall clock.
    const std::int64_t offset = utc_offset_micros(p) / pf::DateTime::kMicrosPerSecond;
    return Value::datetime(moment, std::make_shared<const value::ShownZone>(
                                       value::ShownZone{offset, {}, opaque_value(nb::handle(zone))}));
  }
  if (PyDate_Check(p)) return Value::date(value::Date{wall_date(object, "value").days_since_epoch()});
  if (PyTime_Check(p)) {
    return Value::time(value::TimeOfDay{time_micros(PyDateTime_TIME_GET_HOUR(p), PyDateTime_TIME_GET_MINUTE(p),
                                                    PyDateTime_TIME_GET_SECOND(p),
                                                    PyDateTime_TIME_GET_MICROSECOND(p))});
  }
  return std::nullopt;
}

nb::object date_from_value(const Value& v) {
  switch (v.kind()) {
    case value::Kind::Date: return make_date(pf::Date::from_days_since_epoch(v.as_date().days));
    case value::Kind::DateTime: {
      nb::object moment = make_date_time(pf::DateTime::from_micros_since_epoch(v.as_datetime().micros));
      const value::ShownZone* zone = v.shown_zone();
      if (zone == nullptr) return moment;
      // The same moment shown in its zone, as DateTime.now(tzinfo=...) makes it.
      nb::object tzinfo;
      if (zone->tzinfo.is_none()) {
        nb::module_ datetime = nb::module_::import_("datetime");
        tzinfo = datetime.attr("timezone")(datetime.attr("timedelta")(nb::arg("seconds") = zone->offset_seconds),
                                           nb::str(zone->abbreviation.data(), zone->abbreviation.size()));
      } else {
        tzinfo = from_value(zone->tzinfo);
      }
      return moment.attr("astimezone")(tzinfo);
    }
    case value::Kind::Time: return make_time(v.as_time().micros);
    default: break;
  }
  throw nb::type_error("not a date value");
}

}  // namespace expr::python
