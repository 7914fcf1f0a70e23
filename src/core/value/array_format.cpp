// numpy's str() of arrays: the element formatters of numpy's array printer
// and its line layout, with numpy's default print options (precision 8,
// floatmode "maxprec", line width 75, threshold 1000, edge items 3).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "value/format.hpp"

namespace expr::value {

namespace {

constexpr std::size_t kLineWidth = 75;
constexpr std::int64_t kThreshold = 1000;
constexpr std::int64_t kEdgeItems = 3;
constexpr int kPrecision = 8;

// The digits of an element of an integer array.
std::string integer_text(const Value& v) {
  return v.is(Kind::NpUInt64) ? std::to_string(v.as_uint64()) : std::to_string(v.as_int64());
}

// ---- float digits ----------------------------------------------------------

struct Sci {
  std::string digits;  // significant digits, no trailing zeros
  int exp = 0;         // value = d.ddd * 10**exp
};

// Digits of |v| (finite, nonzero) in scientific form: the shortest
// round-trip digits when at most `max_frac` follow the first one, else the
// exact value rounded to `max_frac` digits (numpy's "unique" digits cut at the
// precision).
Sci sci_digits(double v, int max_frac) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, r.ptr);
  std::size_t e = s.find('e');
  std::string d = s.substr(0, e);
  if (d.size() > 1) d.erase(1, 1);
  Sci out{d, std::stoi(s.substr(e + 1))};
  if (static_cast<int>(out.digits.size()) - 1 > max_frac) {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, max_frac);
    s.assign(buf, r.ptr);
    e = s.find('e');
    d = s.substr(0, e);
    if (d.size() > 1) d.erase(1, 1);
    out = Sci{d, std::stoi(s.substr(e + 1))};
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

// Positional digits: int part (with sign) and fractional part, trailing zeros
// trimmed, at most `max_frac` fractional digits.
std::pair<std::string, std::string> positional(double v, int max_frac) {
  std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0.0) return {sign + "0", ""};
  Sci s = sci_digits(v, 400);  // shortest digits
  int frac_needed = std::max(0, static_cast<int>(s.digits.size()) - 1 - s.exp);
  std::string ip, fp;
  if (frac_needed > max_frac) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, max_frac);
    std::string t(buf, r.ptr);
    std::size_t dot = t.find('.');
    ip = t.substr(0, dot);
    fp = dot == std::string::npos ? "" : t.substr(dot + 1);
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
  } else if (s.exp < 0) {
    ip = "0";
    fp = std::string(static_cast<std::size_t>(-s.exp - 1), '0') + s.digits;
  } else {
    auto n = static_cast<std::size_t>(s.exp + 1);
    if (s.digits.size() <= n) {
      ip = s.digits + std::string(n - s.digits.size(), '0');
    } else {
      ip = s.digits.substr(0, n);
      fp = s.digits.substr(n);
    }
  }
  return {sign + ip, fp};
}

struct FloatFormat {
  bool exp_format = false;
  std::size_t pad_left = 0, pad_right = 0;
  int precision = 0;   // exp format: mantissa digits after the point
  int exp_size = 0;    // exp format: exponent digits

  explicit FloatFormat(const std::vector<double>& data) {
    std::vector<double> finite;
    for (double x : data)
      if (std::isfinite(x)) finite.push_back(x);
    double max_val = 0, min_val = 0;
    bool any_nonzero = false;
    for (double x : finite) {
      if (x == 0.0) continue;
      double a = std::fabs(x);
      if (!any_nonzero) max_val = min_val = a;
      max_val = std::max(max_val, a);
      min_val = std::min(min_val, a);
      any_nonzero = true;
    }
    if (any_nonzero && (max_val >= 1e8 || min_val < 0.0001 || max_val / min_val > 1000.0)) exp_format = true;

    if (finite.empty()) {
      pad_left = pad_right = 0;
    } else if (exp_format) {
      for (double x : finite) {
        auto [ip, fp, ex] = sci_parts(x, kPrecision);
        pad_left = std::max(pad_left, ip.size());
        precision = std::max(precision, static_cast<int>(fp.size()));
        exp_size = std::max(exp_size, static_cast<int>(ex.size()) - 1);
      }
      pad_right = static_cast<std::size_t>(exp_size + 2 + precision);
    } else {
      for (double x : finite) {
        auto [ip, fp] = positional(x, kPrecision);
        pad_left = std::max(pad_left, ip.size());
        pad_right = std::max(pad_right, fp.size());
      }
    }
    if (finite.size() != data.size()) {
      bool neginf = false;
      for (double x : data)
        if (std::isinf(x) && x < 0) neginf = true;
      std::size_t offset = pad_right + 1;
      std::size_t need = std::max<std::size_t>(3, 3 + (neginf ? 1 : 0));
      if (need > offset) pad_left = std::max(pad_left, need - offset);
    }
  }

  // Mantissa int part (with sign), fraction digits, exponent with sign and at
  // least two digits.
  static std::tuple<std::string, std::string, std::string> sci_parts(double x, int max_frac) {
    std::string sign = std::signbit(x) ? "-" : "";
    Sci s = x == 0.0 ? Sci{"0", 0} : sci_digits(x, max_frac);
    std::string ex = std::to_string(std::abs(s.exp));
    if (ex.size() < 2) ex.insert(0, 2 - ex.size(), '0');
    return {sign + s.digits.substr(0, 1), s.digits.substr(1), (s.exp < 0 ? "-" : "+") + ex};
  }

  std::string operator()(double x) const {
    if (!std::isfinite(x)) {
      std::string r = std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf");
      std::size_t width = pad_left + pad_right + 1;
      return std::string(width > r.size() ? width - r.size() : 0, ' ') + r;
    }
    if (exp_format) {
      auto [ip, fp, ex] = sci_parts(x, precision);
      if (fp.size() < static_cast<std::size_t>(precision) && x != 0.0) {
        // numpy prints the further digits of the exact value, not zeros:
        // 5e-324 beside a value that needs one decimal reads 4.9e-324.
        char buf[512];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, precision);
        const std::string s(buf, r.ptr);
        const std::size_t e = s.find('e'), dot = s.find('.');
        ip = s.substr(0, dot);
        fp = s.substr(dot + 1, e - dot - 1);
        const int exponent = std::stoi(s.substr(e + 1));
        std::string digits = std::to_string(std::abs(exponent));
        if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
        ex = (exponent < 0 ? "-" : "+") + digits;
      }
      fp.append(static_cast<std::size_t>(precision) - std::min(fp.size(), static_cast<std::size_t>(precision)), '0');
      std::string digits = ex.substr(1);
      if (digits.size() < static_cast<std::size_t>(exp_size))
        digits.insert(0, static_cast<std::size_t>(exp_size) - digits.size(), '0');
      return std::string(pad_left - std::min(pad_left, ip.size()), ' ') + ip + "." + fp + "e" + ex[0] + digits;
    }
    auto [ip, fp] = positional(x, kPrecision);
    return std::string(pad_left - std::min(pad_left, ip.size()), ' ') + ip + "." + fp +
           std::string(pad_right - std::min(pad_right, fp.size()), ' ');
  }
};

// ---- layout -------------------------------------------------------------------

struct Printer {
  const Array& a;
  bool summarise;
  std::vector<Text> cells;  // formatted element per C-order index, filled for shown ones

  static bool shown(std::int64_t i, std::int64_t n, bool summarise) {
    return !summarise || n <= 2 * kEdgeItems || i < kEdgeItems || i >= n - kEdgeItems;
  }

  // C-order indices of the elements printed: the edge items of every axis
  // when summarising.
  std::vector<std::int64_t> shown_indices() const {
    std::vector<std::int64_t> out{0};
    for (std::int64_t n : a.shape().dims) {
      std::vector<std::int64_t> next;
      for (std::int64_t base : out)
        for (std::int64_t j = 0; j < n; ++j)
          if (shown(j, n, summarise)) next.push_back(base * n + j);
      out = std::move(next);
    }
    return out;
  }

  void format_cells() {
    cells.assign(static_cast<std::size_t>(a.size()), Text());
    auto idx = shown_indices();
    switch (a.dtype()) {
      case DType::Float64: {
        std::vector<double> data;
        for (auto k : idx) data.push_back(a.item(k).as_double());
        FloatFormat f(data);
        for (std::size_t n = 0; n < idx.size(); ++n) cells[static_cast<std::size_t>(idx[n])] = utf8_to_text(f(data[n]));
        break;
      }
      case DType::Int64:
      case DType::UInt64: {
        // Each element read once: the width is measured on the texts laid
        // out (a caller's buffer may change between two readings).
        std::vector<std::string> texts;
        std::size_t width = 0;
        for (auto k : idx) width = std::max(width, texts.emplace_back(integer_text(a.item(k))).size());
        for (std::size_t n = 0; n < idx.size(); ++n)
          cells[static_cast<std::size_t>(idx[n])] = utf8_to_text(std::string(width - texts[n].size(), ' ') + texts[n]);
        break;
      }
      case DType::Bool:
        for (auto k : idx) cells[static_cast<std::size_t>(k)] = a.item(k).as_bool() ? U" True" : U"False";
        break;
      case DType::Str:
        for (auto k : idx) cells[static_cast<std::size_t>(k)] = text_repr(a.item(k).as_text());
        break;
      case DType::Object:
        for (auto k : idx) cells[static_cast<std::size_t>(k)] = repr(a.item(k));
        break;
    }
  }

  static void extend_line(Text& s, Text& line, const Text& word, std::size_t width, const Text& prefix) {
    bool wrap = line.size() + word.size() > width;
    if (line.size() <= prefix.size()) wrap = false;  // wrapping would not help
    if (wrap) {
      std::size_t end = line.size();
      while (end > 0 && line[end - 1] == U' ') --end;
      s += line.substr(0, end) + U"\n";
      line = prefix;
    }
    line += word;
  }

  // One row of elements: cells row*cols .. row*cols+cols-1.
  Text format_row(std::int64_t row, std::int64_t cols, const Text& hanging, std::size_t width) const {
    std::size_t elem_width = width - 1;  // room for the closing bracket
    bool summary = summarise && 2 * kEdgeItems < cols;
    std::int64_t leading = summary ? kEdgeItems : 0;
    std::int64_t trailing = summary ? kEdgeItems : cols;
    Text s, line = hanging;
    auto cell = [&](std::int64_t j) -> const Text& { return cells[static_cast<std::size_t>(row * cols + j)]; };
    for (std::int64_t i = 0; i < leading; ++i) {
      extend_line(s, line, cell(i), elem_width, hanging);
      line += U" ";
    }
    if (summary) {
      extend_line(s, line, U"...", elem_width, hanging);
      line += U" ";
    }
    for (std::int64_t i = trailing; i > 1; --i) {
      extend_line(s, line, cell(cols - i), elem_width, hanging);
      line += U" ";
    }
    extend_line(s, line, cell(cols - 1), elem_width, hanging);
    s += line;
    return U"[" + s.substr(hanging.size()) + U"]";
  }

  // The sub-array whose C-order prefix index is `base` along the axes before
  // `axis`, as numpy's recursive layout prints it: one more space of hanging
  // indent and one column less per level, blank lines between blocks.
  Text format_axis(int axis, std::int64_t base, const Text& hanging, std::size_t width) const {
    const std::int64_t n = a.shape().dims[axis];
    if (axis == a.ndim() - 1) return format_row(base, n, hanging, width);
    const Text inner = hanging + U" ";
    const Text line_sep(static_cast<std::size_t>(a.ndim() - axis - 1), U'\n');
    bool summary = summarise && 2 * kEdgeItems < n;
    std::int64_t leading = summary ? kEdgeItems : 0;
    std::int64_t trailing = summary ? kEdgeItems : n;
    Text s;
    for (std::int64_t i = 0; i < leading; ++i) s += hanging + format_axis(axis + 1, base * n + i, inner, width - 1) + line_sep;
    if (summary) s += hanging + U"..." + line_sep;
    for (std::int64_t i = trailing; i > 1; --i)
      s += hanging + format_axis(axis + 1, base * n + n - i, inner, width - 1) + line_sep;
    s += hanging + format_axis(axis + 1, base * n + n - 1, inner, width - 1);
    return U"[" + s.substr(hanging.size()) + U"]";
  }

  Text format() const { return format_axis(0, 0, U" ", kLineWidth); }
};

}  // namespace

Text array_str(const Array& a) {
  if (a.ndim() == 0) return str(a.item(0));  // numpy prints the element alone
  if (a.size() == 0) return U"[]";
  Printer p{a, a.size() > kThreshold, {}};
  p.format_cells();
  return p.format();
}

}  // namespace expr::value
