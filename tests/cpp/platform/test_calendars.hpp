#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/calendar.hpp"

namespace expr::platform::testing {

inline Date ymd(int y, int m, int d) { return Date(y, m, d); }

// A replacement holiday source, as the binding installs one: the native
// holidays of a code with some days added and some taken away.
class EditedHolidays final : public HolidayProvider {
 public:
  EditedHolidays(std::vector<Date> added, std::vector<Date> removed = {})
      : added_(added.begin(), added.end()), removed_(removed.begin(), removed.end()) {}

  HolidayMap get_holidays(std::string_view code, const std::vector<int>& years) const override {
    ++calls;
    HolidayMap map = native_holidays().get_holidays(code, years);
    for (const Date& d : removed_) map.erase(d);
    for (const Date& d : added_) {
      for (const int y : years) {
        if (d.year() == y) map.emplace(d, U"test");
      }
    }
    return map;
  }

  mutable int calls = 0;

 private:
  std::set<Date> added_;
  std::set<Date> removed_;
};

}  // namespace expr::platform::testing
