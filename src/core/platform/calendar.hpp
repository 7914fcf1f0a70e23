#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "platform/date.hpp"

// Holiday calendars. A calendar code ("BR", "ANBIMA") names a set of
// holidays; the set comes from a HolidayProvider, asked year by year. The
// native provider computes Brazil's national holidays; the binding may put a
// provider of its own in its place (a Python callable), which is why every
// computation asks the provider it is handed rather than a fixed table.
namespace expr::platform {

// Holiday date -> holiday name.
using HolidayMap = std::map<Date, Text>;

class HolidayProvider {
 public:
  virtual ~HolidayProvider() = default;
  // The holidays of `code` in the given years. An unknown code raises a
  // Value error: it never means "no holidays".
  virtual HolidayMap get_holidays(std::string_view code, const std::vector<int>& years) const = 0;
};

// The built-in tables: "BR" and "ANBIMA" both hold Brazil's national
// holidays, the Easter-based ones included. Stateless.
const HolidayProvider& native_holidays();

// Shorthand for native_holidays().get_holidays(code, years).
HolidayMap get_holidays(std::string_view code, const std::vector<int>& years);

// The provider that library functions take holidays from: the native tables
// until the binding installs its own (which answers from a replacement of
// get_holidays made in Python). The provider must outlive every use;
// nullptr restores the native tables. Thread-safe.
void set_holiday_provider(const HolidayProvider* provider);
const HolidayProvider& current_holiday_provider();

// Easter Sunday of a Gregorian year (anonymous Gregorian algorithm).
Date easter_sunday(int year);

// The holidays of one calendar code (or of none), loaded from a provider for
// the years a computation touches and indexed by year with running counts per
// weekday, so that counting holidays over any span costs a lookup and a scan
// of two years' holidays. One object serves one computation:
// it caches what it loaded and is not shared between threads.
class Calendar {
 public:
  // No calendar: no holidays.
  Calendar() = default;
  Calendar(const HolidayProvider& provider, std::string code);

  bool has_code() const { return provider_ != nullptr; }
  const std::string& code() const { return code_; }

  bool is_holiday(Date date) const;
  // Holidays in [first, last) (days since the epoch) that fall on a weekday
  // of `weekday_mask` (bit 0 Monday .. bit 6 Sunday).
  std::int64_t count_holidays(unsigned weekday_mask, std::int64_t first, std::int64_t last) const;
  // Makes sure the holidays of every year from `first` to `last` are loaded.
  void load_years(int first, int last) const;

 private:
  const HolidayProvider* provider_ = nullptr;
  std::string code_;
  // Loaded years [loaded_first_, loaded_last_]; empty while first > last.
  mutable int loaded_first_ = 1;
  mutable int loaded_last_ = 0;
  // The same span in days since 1970 [first, last], so that a day inside it
  // needs no calendar arithmetic to know it is loaded; empty while first > last.
  mutable std::int64_t loaded_first_day_ = 1;
  mutable std::int64_t loaded_last_day_ = 0;
  void load_days(std::int64_t first, std::int64_t last) const;

  // The holidays of one loaded year, sorted, each as day * 8 + weekday (a
  // scan reads the weekday without dividing), and how many holidays of each
  // weekday the loaded years before it hold, counted from an origin that
  // never moves (counts are differences of these), so that loading years
  // on either side costs only the new years.
  struct Year {
    std::vector<std::int64_t> days;
    std::array<std::int64_t, 7> before{};
  };
  // Room for the years [first_slot_year_, + slots_.size()), grown by
  // doubling; only the loaded years are filled.
  mutable std::vector<Year> slots_;
  mutable int first_slot_year_ = 0;
  Year& slot(int y) const { return slots_[static_cast<std::size_t>(y - first_slot_year_)]; }
  void make_room(int first, int last) const;
  // Holidays on a weekday of `weekday_mask` before `day` (a loaded day or
  // the day after the loaded span), from the origin.
  std::int64_t holidays_before(unsigned weekday_mask, std::int64_t day) const;
};

}  // namespace expr::platform
