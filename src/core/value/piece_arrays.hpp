#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "value/array.hpp"

// One-dimensional text arrays, each of its own width, laid out one after
// another in one store: what cutting every text of a column gives, an
// object array of them. An array of its own per element (its buffer, its
// shape, its value) costs several times the texts it holds; held this way
// the elements cost their code points and one entry each, and the host's
// arrays of them are made straight from the store.
namespace expr::value {

struct PieceArrays {
  struct Entry {
    std::int64_t end;    // where the element's code points end in the store
    std::int64_t count;  // its texts; none: numpy's empty float64 array
  };

  // Code points, each element's texts `width` code points each, NUL padded
  // (a buffer of <U1 elements).
  std::shared_ptr<Buffer> store;
  std::vector<Entry> entries;  // one per element

  std::size_t size() const { return entries.size(); }
  std::int64_t begin(std::size_t i) const { return i == 0 ? 0 : entries[i - 1].end; }
  std::int64_t count(std::size_t i) const { return entries[i].count; }
  // numpy's width of element i's texts (0 where it has none).
  std::int32_t width(std::size_t i) const {
    return entries[i].count == 0 ? 0 : static_cast<std::int32_t>((entries[i].end - begin(i)) / entries[i].count);
  }
  const char32_t* data(std::size_t i) const {
    return static_cast<const char32_t*>(store->data()) + static_cast<std::size_t>(begin(i));
  }
  // Element i as an array of its own.
  Array element(std::size_t i) const;
  // Element i read where it lies in the store, which the array keeps alive:
  // no copy until its first write. For a routine that reads each element in
  // turn (apply); what reaches the host stays element(), writable as numpy's.
  Array view(std::size_t i) const;
};

}  // namespace expr::value
