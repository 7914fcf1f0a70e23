#include "platform/calendar.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/error.hpp"

namespace expr::platform {
namespace {

// Fixed-date national holidays (Lei 662/1949, 6.802/1980, 14.759/2023).
struct FixedHoliday {
  int month;
  int day;
  int first_year;
  const char32_t* name;
};

constexpr FixedHoliday kFixed[] = {
    {1, 1, kMinYear, U"Confraternização Universal"},
    {4, 21, kMinYear, U"Tiradentes"},
    {5, 1, kMinYear, U"Dia do Trabalho"},
    {9, 7, kMinYear, U"Independência do Brasil"},
    {10, 12, kMinYear, U"Nossa Senhora Aparecida"},
    {11, 2, kMinYear, U"Finados"},
    {11, 15, kMinYear, U"Proclamação da República"},
    {11, 20, 2024, U"Dia Nacional de Zumbi e da Consciência Negra"},
    {12, 25, kMinYear, U"Natal"},
};

// Offsets from Easter Sunday.
struct MovableHoliday {
  int offset;
  const char32_t* name;
};

constexpr MovableHoliday kMovable[] = {
    {-48, U"Carnaval"},
    {-47, U"Carnaval"},
    {-2, U"Paixão de Cristo"},
    {60, U"Corpus Christi"},
};

class NativeHolidays final : public HolidayProvider {
 public:
  HolidayMap get_holidays(std::string_view code, const std::vector<int>& years) const override {
    if (code != "BR" && code != "ANBIMA") {
      throw Error(ErrorKind::Value, "Unknown calendar code: '" + std::string(code) +
                                        "'. Known codes: ANBIMA, BR.");
    }
    HolidayMap holidays;
    for (const int year : years) {
      if (year < kMinYear || year > kMaxYear) {
        throw Error(ErrorKind::Value, "year " + std::to_string(year) + " is out of range");
      }
      for (const auto& h : kFixed) {
        if (year >= h.first_year) holidays.emplace(Date(year, h.month, h.day), h.name);
      }
      const Date easter = easter_sunday(year);
      for (const auto& h : kMovable) {
        // Carnival of year 1 would fall in year 0: outside the calendar.
        if (easter.days_since_epoch() + h.offset >= Date::kMinDays) {
          holidays.emplace(easter.add_days(h.offset), h.name);
        }
      }
    }
    return holidays;
  }
};

}  // namespace

const HolidayProvider& native_holidays() {
  static const NativeHolidays provider;
  return provider;
}

HolidayMap get_holidays(std::string_view code, const std::vector<int>& years) {
  return native_holidays().get_holidays(code, years);
}

namespace {
std::atomic<const HolidayProvider*> installed_provider{nullptr};
}  // namespace

void set_holiday_provider(const HolidayProvider* provider) { installed_provider.store(provider); }

const HolidayProvider& current_holiday_provider() {
  const HolidayProvider* provider = installed_provider.load();
  return provider != nullptr ? *provider : native_holidays();
}

Date easter_sunday(int year) {
  const int a = year % 19;
  const int b = year / 100;
  const int c = year % 100;
  const int d = b / 4;
  const int e = b % 4;
  const int f = (b + 8) / 25;
  const int g = (b - f + 1) / 3;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4;
  const int k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int month = (h + l - 7 * m + 114) / 31;
  const int day = (h + l - 7 * m + 114) % 31 + 1;
  return Date(year, month, day);
}

Calendar::Calendar(const HolidayProvider& provider, std::string code)
    : provider_(&provider), code_(std::move(code)) {
  // Ask once up front, so that an unknown code fails even for computations
  // that end up needing no holiday (a zero-day offset, an empty range).
  provider_->get_holidays(code_, {});
}

namespace {

int year_of_day(std::int64_t days) {
  return static_cast<int>(std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}}.year());
}

int weekday_of_day(std::int64_t days) { return static_cast<int>((days - Date::kMinDays) % 7); }

// A holiday as kept: its day and weekday in one number, ordered as the days.
std::int64_t entry(std::int64_t days) { return days * 8 + weekday_of_day(days); }
int entry_weekday(std::int64_t e) { return static_cast<int>(e & 7); }

}  // namespace

void Calendar::make_room(int first, int last) const {
  const int have_last = first_slot_year_ + static_cast<int>(slots_.size()) - 1;
  if (!slots_.empty() && first >= first_slot_year_ && last <= have_last) return;
  if (!slots_.empty()) {
    first = std::min(first, first_slot_year_);
    last = std::max(last, have_last);
  }
  // Double the room on the side that grows, so that loading year after year
  // moves each year a bounded number of times.
  const int length = last - first + 1;
  const int room_first = slots_.empty() || first >= first_slot_year_ ? first : std::max(kMinYear, first - length);
  const int room_last = slots_.empty() || last <= have_last ? last : std::min(kMaxYear, last + length);
  std::vector<Year> room(static_cast<std::size_t>(room_last - room_first + 1));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    room[static_cast<std::size_t>(first_slot_year_ - room_first) + i] = std::move(slots_[i]);
  }
  slots_ = std::move(room);
  first_slot_year_ = room_first;
}

void Calendar::load_years(int first, int last) const {
  if (provider_ == nullptr) return;
  first = std::max(first, kMinYear);
  last = std::min(last, kMaxYear);
  if (first > last) return;
  const bool empty = loaded_first_ > loaded_last_;
  if (!empty && first >= loaded_first_ && last <= loaded_last_) return;
  // The loaded years stay one contiguous span, so that "loaded" is two ints:
  // the gap between the old span and the new years is filled as well.
  const int span_first = empty ? first : std::min(first, loaded_first_);
  const int span_last = empty ? last : std::max(last, loaded_last_);
  const auto is_new = [&](int y) {
    return y >= span_first && y <= span_last && (empty || y < loaded_first_ || y > loaded_last_);
  };
  std::vector<int> missing;
  for (int y = span_first; y <= span_last; ++y) {
    if (is_new(y)) missing.push_back(y);
  }
  const HolidayMap holidays = provider_->get_holidays(code_, missing);
  make_room(span_first, span_last);
  // A provider may answer with days of other years; only the years asked
  // for are taken, so that no day is counted twice. The map is sorted and
  // holds each day once.
  for (const auto& [date, name] : holidays) {
    if (is_new(date.year())) slot(date.year()).days.push_back(entry(date.days_since_epoch()));
  }
  const auto add_year = [&](std::array<std::int64_t, 7>& counts, int y, std::int64_t sign) {
    for (const std::int64_t e : slot(y).days) counts[static_cast<std::size_t>(entry_weekday(e))] += sign;
  };
  // Running counts: forwards past the old span (from it, or from zero when
  // nothing was loaded), backwards before it.
  const int forward_from = empty ? span_first + 1 : loaded_last_ + 1;
  if (empty) slot(span_first).before = {};
  for (int y = forward_from; y <= span_last; ++y) {
    slot(y).before = slot(y - 1).before;
    add_year(slot(y).before, y - 1, 1);
  }
  for (int y = empty ? span_first - 1 : loaded_first_ - 1; y >= span_first; --y) {
    slot(y).before = slot(y + 1).before;
    add_year(slot(y).before, y, -1);
  }
  loaded_first_ = span_first;
  loaded_last_ = span_last;
  loaded_first_day_ = Date(span_first, 1, 1).days_since_epoch();
  loaded_last_day_ = Date(span_last, 12, 31).days_since_epoch();
}

void Calendar::load_days(std::int64_t first, std::int64_t last) const {
  if (first >= loaded_first_day_ && last <= loaded_last_day_) return;
  load_years(Date::from_days_since_epoch(first).year(), Date::from_days_since_epoch(last).year());
}

bool Calendar::is_holiday(Date date) const {
  if (provider_ == nullptr) return false;
  load_days(date.days_since_epoch(), date.days_since_epoch());
  const auto& days = slot(date.year()).days;
  return std::binary_search(days.begin(), days.end(), entry(date.days_since_epoch()));
}

std::int64_t Calendar::holidays_before(unsigned weekday_mask, std::int64_t day) const {
  // The day after the span counts the whole of its last year.
  const Year& y = slot(day > loaded_last_day_ ? loaded_last_ : year_of_day(day));
  std::int64_t total = 0;
  for (int w = 0; w < 7; ++w) {
    if ((weekday_mask >> w & 1u) != 0) total += y.before[static_cast<std::size_t>(w)];
  }
  const std::int64_t end = day * 8;  // below every entry of the day itself
  for (const std::int64_t e : y.days) {
    if (e >= end) break;
    total += weekday_mask >> entry_weekday(e) & 1u;
  }
  return total;
}

std::int64_t Calendar::count_holidays(unsigned weekday_mask, std::int64_t first, std::int64_t last) const {
  if (provider_ == nullptr || first >= last) return 0;
  load_days(first, last - 1);
  return holidays_before(weekday_mask, last) - holidays_before(weekday_mask, first);
}

}  // namespace expr::platform
