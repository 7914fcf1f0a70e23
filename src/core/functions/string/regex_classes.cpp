#include <algorithm>
#include <array>

#include "functions/string/regex_tree.hpp"
#include "functions/string/unicode.hpp"

namespace expr::functions::strings::regex_parts {

Ranges normalized(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (auto [lo, hi] : r) {
    if (!out.empty() && lo <= out.back().second + 1) out.back().second = std::max(out.back().second, hi);
    else out.push_back({lo, hi});
  }
  return out;
}

Ranges unite(Ranges a, const Ranges& b) {
  a.insert(a.end(), b.begin(), b.end());
  return normalized(std::move(a));
}

Ranges complement(const Ranges& r) {
  Ranges out;
  char32_t next = 0;
  for (auto [lo, hi] : r) {
    if (lo > next) out.push_back({next, lo - 1});
    next = hi + 1;
  }
  if (next <= kMaxCode) out.push_back({next, kMaxCode});
  return out;
}

namespace {

bool contains(const Ranges& r, char32_t c) {
  auto it = std::upper_bound(r.begin(), r.end(), c, [](char32_t v, const auto& range) { return v < range.first; });
  return it != r.begin() && std::prev(it)->second >= c;
}

bool intersects(const Ranges& a, const Ranges& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].second < b[j].first) ++i;
    else if (b[j].second < a[i].first) ++j;
    else return true;
  }
  return false;
}

template <class P>
Ranges ranges_where(P predicate) {
  Ranges out;
  for (char32_t c = 0; c <= kMaxCode; ++c)
    if (predicate(c)) out.push_back({c, c});
  return normalized(std::move(out));
}

}  // namespace

const Ranges& category(Category which, bool ascii) {
  static const Ranges ascii_digit{{U'0', U'9'}};
  static const Ranges ascii_space{{U'\t', U'\r'}, {U' ', U' '}};
  static const Ranges ascii_word = normalized({{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}});
  if (ascii) return which == Category::Digit ? ascii_digit : which == Category::Space ? ascii_space : ascii_word;
  switch (which) {
    case Category::Digit: {
      static const Ranges r = ranges_where(is_decimal_char);
      return r;
    }
    case Category::Space: {
      static const Ranges r = ranges_where(is_space_char);
      return r;
    }
    case Category::Word: break;
  }
  static const Ranges r = ranges_where([](char32_t c) { return c == U'_' || is_alnum_char(c); });
  return r;
}

namespace {

// What re's IGNORECASE compares: the lowercase of each character, where the
// characters whose lowercase differs are few.
struct CaseTable {
  std::vector<std::pair<char32_t, char32_t>> moved;  // (c, lower(c)), lower(c) != c
  Ranges moved_ranges;
  Ranges cased;  // lower(c) != c or upper(c) != c, re taking the first
                 // character of a mapping to several (upper('ß') is 'S')
};

const CaseTable& case_table(bool ascii) {
  static const CaseTable unicode = [] {
    CaseTable t;
    for (char32_t c = 0; c <= kMaxCode; ++c) {
      const char32_t l = simple_lower(c);
      if (l != c) t.moved.push_back({c, l});
      if (l != c || simple_upper(c) != c || changes_case(c)) t.cased.push_back({c, c});
    }
    for (auto [c, l] : t.moved) t.moved_ranges.push_back({c, c});
    t.moved_ranges = normalized(std::move(t.moved_ranges));
    t.cased = normalized(std::move(t.cased));
    return t;
  }();
  static const CaseTable plain = [] {
    CaseTable t;
    for (char32_t c = U'A'; c <= U'Z'; ++c) t.moved.push_back({c, c + 32});
    t.moved_ranges = {{U'A', U'Z'}};
    t.cased = {{U'A', U'Z'}, {U'a', U'z'}};
    return t;
  }();
  return ascii ? plain : unicode;
}

// Characters re treats as case partners although their lowercase forms differ.
const std::array<std::array<char32_t, 3>, 24> kExtraCases{{
    {0x69, 0x131},    {0x73, 0x17F},    {0xB5, 0x3BC},    {0x345, 0x3B9, 0x1FBE}, {0x390, 0x1FD3}, {0x3B0, 0x1FE3},
    {0x3B2, 0x3D0},   {0x3B5, 0x3F5},   {0x3B8, 0x3D1},   {0x3BA, 0x3F0},         {0x3C0, 0x3D6},  {0x3C1, 0x3F1},
    {0x3C2, 0x3C3},   {0x3C6, 0x3D5},   {0x432, 0x1C80},  {0x434, 0x1C81},        {0x43E, 0x1C82}, {0x441, 0x1C83},
    {0x442, 0x1C84, 0x1C85}, {0x44A, 0x1C86}, {0x463, 0x1C87}, {0x1C88, 0xA64B},  {0x1E61, 0x1E9B}, {0xFB05, 0xFB06},
}};

}  // namespace

// Under IGNORECASE a set matches the characters whose lowercase is among the
// lowercased items (with their extra partners) or in a category. A set with
// no cased item matches as written.
Ranges fold_case(const Ranges& items, const Ranges& categories, bool ascii) {
  const CaseTable& t = case_table(ascii);
  if (!intersects(items, t.cased)) return unite(items, categories);
  Ranges lowered = items;
  for (auto [c, l] : t.moved)
    if (contains(items, c)) lowered.push_back({l, l});
  lowered = normalized(std::move(lowered));
  if (!ascii) {
    Ranges extra;
    for (const auto& partners : kExtraCases) {
      bool any = false;
      for (char32_t p : partners) any = any || (p != 0 && contains(lowered, p));
      if (any)
        for (char32_t p : partners)
          if (p != 0) extra.push_back({p, p});
    }
    lowered = unite(std::move(lowered), extra);
  }
  const Ranges wanted = unite(std::move(lowered), categories);
  // (wanted minus the moved characters) plus the moved ones that lower into it
  Ranges out = complement(unite(complement(wanted), t.moved_ranges));
  for (auto [c, l] : t.moved)
    if (contains(wanted, l)) out.push_back({c, c});
  return normalized(std::move(out));
}

}  // namespace expr::functions::strings::regex_parts
