#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/value.hpp"

// A column of host objects read where the host keeps them: a caller's
// object array is taken as its item pointers, and nothing of an element is
// read until a routine asks for it. Routines that only move elements move
// the pointers, as the host's own arrays do; the texts (HostTexts) or values
// are read on the first need, once for the column.
namespace expr::value {

struct OwnedObjects;
struct ObjectCensus;

struct HostObjects {
  void* const* items = nullptr;  // count of them, in C order
  std::size_t count = 0;
  // Keeps the items alive: the caller's array, or references of the column's own.
  std::shared_ptr<const void> owner;
  // The caller's array the items lie in, where they are its own (the host
  // checks that they still are before it reads them); null for a column
  // that holds a reference to each item itself.
  const void* array = nullptr;
  // For a column moved from callers' columns: those columns (array set),
  // whose texts are the caller's data wherever they are read first.
  std::vector<std::shared_ptr<const HostObjects>> callers;
  // How many of a caller's column's elements, from the first, have raised
  // the claim by their texts' share (once, whichever road reads them first:
  // one that reads the column in order counts each block it reads, any
  // other what is left at once).
  mutable std::atomic<std::size_t> counted{0};
  // The references of the column's own, one to each item (a routine's
  // result), which take_references may hand over; null for other columns.
  OwnedObjects* references = nullptr;
  // A text routine's result column: its census, known as it was made, so
  // that the next routine reads no item to take it.
  std::shared_ptr<const ObjectCensus> made_census;
};

// References a column handed over (take_references): the taker owns one to
// each item until it gives them back, having restored one to each.
struct TakenReferences {
  void* const* items = nullptr;
  std::size_t count = 0;
  OwnedObjects* from = nullptr;
  explicit operator bool() const { return items != nullptr; }
  void give_back() const;
};

// Where `v` alone holds a column of host objects that holds a reference to
// each of its items (a routine's result, moved or made), one-dimensional and
// in order: its references, handed over; empty otherwise.
TakenReferences take_references(const Value& v);

// What HostObjectsHooks::text_objects makes of an element: a new text, None,
// or the element's own object, which holds the text already.
enum TextMark : std::uint8_t { kNewText, kNoneItem, kOwnItem };

// What the host does with its objects. The binding sets them once; each
// takes the host's lock itself, so a caller may hold it or not.
struct HostObjectsHooks {
  // The elements as host texts, or null where one is neither a text nor a
  // missing value (or most are missing).
  std::shared_ptr<const HostTexts> (*texts)(const std::shared_ptr<const HostObjects>& objects) = nullptr;
  // Every element's value, in order (count of them).
  std::unique_ptr<Value[]> (*values)(const HostObjects& objects) = nullptr;
  // The value of the element at p alone, where reading it runs no host code
  // (a text, a number, None); nullopt for any other object, which is read
  // with the whole column (values), whose items are held first.
  std::optional<Value> (*value)(const HostObjects& objects, std::size_t p) = nullptr;
  // A new reference to each of n objects; and their release.
  void (*hold)(void* const* objects, std::size_t n) = nullptr;
  void (*release)(void* const* objects, std::size_t n) = nullptr;
  // A new reference to the host object v stands for.
  void* (*make)(const Value& v) = nullptr;
  // The records of elements [first, first + n) as host texts, written at
  // out, for a reader that runs under the host's lock and is done with them
  // before it lets it go: no reference is taken. An element that is no text
  // but whose value reads alone (None, a number: `value`) is marked missing
  // and reads as no text. false where an element is any other object.
  bool (*read_block)(const HostObjects& objects, std::size_t first, std::size_t n, HostText* out) = nullptr;
  // The same for the elements at positions[0, n), in that order.
  bool (*read_at)(const HostObjects& objects, const std::uint32_t* positions, std::size_t n, HostText* out) = nullptr;
  // n new host texts, a[k] joined with b[k] (the OR of whose code points is
  // bits[k]), written at out: all of them, or none where one cannot be made
  // (the host's error raised).
  void (*join)(const HostText* a, const HostText* b, const char32_t* bits, std::size_t n, void** out) = nullptr;
  // n new references written at out, by marks[k] (TextMark): None; the
  // host object items[k] where it is an exact text (its code points those
  // of texts[k], as the caller found: a routine that left an element as it
  // was gives the caller's own object back); else the object made for
  // texts[k - 1] where the two are equal, else a new text of texts[k]
  // (bits[k] the OR of its code points, for a new one). All, or none where
  // one cannot be made (the host's error raised).
  void (*text_objects)(void* const* items, const TextView* texts, const char32_t* bits, const std::uint8_t* marks,
                       std::size_t n, void** out) = nullptr;
  // The length of each element at positions[0, n) as the text its str()
  // makes (a text's code points, trailing NULs counted), or kNoneLength for
  // None, written at out; `widest` raised to the width numpy's astype(str)
  // gives each other element that is no text (item_text_width, by the
  // element's own type); false where an element is another object. Reads no
  // text: what a routine needs to know before it reads them.
  bool (*lengths)(const HostObjects& objects, const std::size_t* positions, std::size_t n, std::uint64_t* out,
                  std::size_t& widest) = nullptr;
  // Raises the host's error where a caller's array no longer holds its
  // items where they were taken (Python code resized it meanwhile).
  void (*check)(const HostObjects& objects) = nullptr;
  // The truth of the host's own `a < b` of two objects' handles
  // (HostObject::handle); its failure raised.
  bool (*less)(void* a, void* b) = nullptr;
  // The value of text element p of host texts read from host objects, kept
  // with the object it was read from (value::HostOrigin) while that item
  // still holds the text; nullopt where it does not (a new text then).
  std::optional<Value> (*text_value)(const HostTexts& texts, std::size_t p) = nullptr;
};

void set_host_objects_hooks(const HostObjectsHooks& hooks);
const HostObjectsHooks& host_objects_hooks();

// An object array's elements as a routine that moves them sees them: host
// objects not yet read, or host texts. Empty for any other array.
struct HostColumn {
  std::shared_ptr<const HostObjects> objects;
  std::shared_ptr<const HostTexts> texts;  // set only where objects is not
  std::shared_ptr<Buffer> buffer;          // theirs
  explicit operator bool() const { return objects != nullptr || texts != nullptr; }
  // Element p's value: its text or missing value, or its host object's value.
  Value value(std::size_t p) const;
};

// The array's buffer as a host column (empty for other arrays).
HostColumn host_column(const Array& a);

// The host objects of a one-dimensional array that lies over them in order,
// else null.
std::shared_ptr<const HostObjects> objects_in_order(const Array& a);

// Host texts read a block at a time.
inline constexpr std::size_t kHostTextBlock = 1024;

// HostObjectsHooks::lengths of None.
inline constexpr std::uint64_t kNoneLength = ~std::uint64_t{0};

// Thrown by a reader of host objects' texts that meets another object (one
// whose value only host code can read): nothing is made of what was read,
// and the caller takes the road of every element's value instead.
struct OtherObjects {};

// The elements of an array over host objects (any shape and layout) read
// in C order a block of kHostTextBlock at a time, each as the host's one
// rule has it: a text's record where it lies, or an element whose value
// reads alone (None, a number, a truth) marked missing. The records and
// items are valid while the host's lock is held: the reader keeps it from
// one read to the next, and nothing in between may run host code or give
// it up.
class ObjectBlocks {
 public:
  ObjectBlocks(const Array& a, const HostObjects& objects);
  ObjectBlocks(const ObjectBlocks&) = delete;
  ObjectBlocks& operator=(const ObjectBlocks&) = delete;

  std::int64_t size() const { return size_; }
  // Reads the block of elements from k (in the array's C order): false
  // where one of them is another object.
  bool read(std::int64_t k);
  // The lengths of that block's elements instead (HostObjectsHooks::lengths).
  bool read_lengths(std::int64_t k, std::uint64_t* out, std::size_t& widest);
  std::int64_t first() const { return first_; }
  std::size_t count() const { return count_; }
  // Whether element k lies in the block read last.
  bool holds(std::int64_t k) const { return static_cast<std::uint64_t>(k - first_) < count_; }
  const HostText& record(std::size_t j) const { return records_[j]; }
  // The same, for a reader that puts a missing element's str() in its place.
  HostText& record(std::size_t j) { return records_[j]; }
  // The buffer position of the block's element j.
  std::size_t position(std::size_t j) const { return run_ ? start_ + j : positions_[j]; }
  // The value of the block's missing element j, read alone.
  Value missing(std::size_t j) const;
  // The host object of the block's element j.
  void* item(std::size_t j) const { return objects_.items[position(j)]; }

 private:
  // The block from k: its place, and its positions where it is no run.
  void place(std::int64_t k);

  const Array& array_;
  const HostObjects& objects_;
  std::int64_t size_;
  bool linear_;  // positions offset + k * step
  std::int64_t step_ = 1;
  bool run_ = false;  // the block's positions are start_, start_ + 1, ...
  std::int64_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t start_ = 0;
  std::vector<std::size_t> positions_;  // the block's, where not one run
  std::vector<std::uint32_t> narrow_;    // the same, as read_at takes them
  std::vector<HostText> records_;
};

// each(k, record) for each element k of `a` (over `objects`, any layout)
// that is a text, missing(k, value) for each other element whose value
// reads alone, in C order a block at a time under the host's lock, which
// the caller holds throughout: nothing in either may run host code. false,
// part of the elements read, where an element is another object.
template <class Each, class Missing>
bool for_each_object_text(const Array& a, const HostObjects& objects, Each each, Missing missing) {
  ObjectBlocks blocks(a, objects);
  for (std::int64_t at = 0; at < blocks.size(); at += static_cast<std::int64_t>(kHostTextBlock)) {
    if (!blocks.read(at)) return false;
    const auto first = static_cast<std::size_t>(at);
    for (std::size_t k = 0; k < blocks.count(); ++k) {
      if (blocks.record(k).missing()) missing(first + k, blocks.missing(k));
      else each(first + k, blocks.record(k));
    }
  }
  return true;
}

// What a routine that takes every element's str() needs to know of an
// array over host objects before it writes its result: where None lies (a
// text routine gives None there), the longest element's str() (trailing
// NULs counted) and the width of the text array numpy's astype(str) makes of
// them, which a numpy number among them widens by its type. Taken in one
// pass that reads no text, just before the routine reads the elements, the
// host's lock held from one to the other, so that both see the same
// elements.
struct ObjectCensus {
  std::vector<std::int64_t> none;  // by C-order index, ascending
  std::size_t longest = 0;
  std::size_t width = 0;  // at least longest
  // Once every element is counted: None reads as its str() too, and the
  // width is at least the longest.
  void count_none_text() {
    if (!none.empty()) longest = std::max<std::size_t>(longest, 4);
    width = std::max(width, longest);
  }
};

// nullopt where an element is another object.
std::optional<ObjectCensus> census(const Array& a, const HostObjects& objects);

// References taken to host objects (what a reader keeps of them beyond the
// host's lock), given back when this goes.
class HeldItems {
 public:
  HeldItems() = default;
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;
  ~HeldItems();
  // A new reference to each of n objects.
  void hold(void* const* objects, std::size_t n);

 private:
  std::vector<void*> objects_;
};

// A column of new host objects, made a block at a time: each a reference
// the column owns from when `made` counts it, released with the column (or
// with this, where it is never finished).
class MadeObjects {
 public:
  explicit MadeObjects(std::size_t count);
  MadeObjects(const MadeObjects&) = delete;
  MadeObjects& operator=(const MadeObjects&) = delete;
  // Where the next n objects go, once `bytes`, their memory, is charged.
  void** room(std::size_t n, std::int64_t bytes);
  // The n objects written at room's place are made.
  void made(std::size_t n);
  // The column, contiguous, of `shape` (every one of count made), with its
  // census where the maker kept it.
  Array finish(Shape shape, std::shared_ptr<const ObjectCensus> census = nullptr);

 private:
  std::shared_ptr<OwnedObjects> owned_;
  std::size_t count_;
};

// A column made by moving elements of host columns (filter, delete, roll,
// shift, concatenate, where_np, sort, unique) and adding new ones. The
// elements are noted as they come; finish lays them out. Where every one
// comes from host objects, the result is host objects, the same ones (a
// reference each); else host texts (HostTextsBuilder), or where some column
// holds other objects than texts, a value per element.
class HostColumnBuilder {
 public:
  // Room for `count` elements taken from `sources` (empty ones are left
  // out) and made ones. Where every source is host objects, the pointers
  // are written as they are taken, and references to them taken by finish:
  // nothing between the first take and finish may run host code or give up
  // the host's lock. The callers' arrays are checked to hold their items
  // still at the first take and again at finish, before any is read.
  HostColumnBuilder(std::size_t count, const std::vector<HostColumn>& sources);
  // Whether `v` can be a new element: a text, or None or a float (a missing
  // element), as a column of host texts holds them.
  static bool holds(const Value& v) { return HostTextsBuilder::holds(v); }
  // A new element's value, made once and written by put as often as needed.
  std::size_t made(const Value& v);
  // Element `position` (a buffer position) of `column`: inline, as most
  // builds take element by element, mostly the one after the last.
  void take(const HostColumn& column, std::size_t position) {
    if (direct_) {
      if (size_ == count_ || !column.objects) refuse(column);
      if (!checked_) check_sources();
      direct_[size_++] = column.objects->items[position];
      return;
    }
    if (!runs_.empty() && size_ < count_ && column.objects.get() == last_.objects.get() &&
        column.texts.get() == last_.texts.get()) {
      Run& run = runs_.back();
      if (run.column == last_index_ && run.first + run.count == position) {
        ++run.count;
        ++size_;
        return;
      }
    }
    take_run(column, position, position + 1);
  }
  // The elements of `a` (an array over `column`'s buffer), in C order: in
  // runs where they lie in order.
  void take_all(const HostColumn& column, const Array& a);
  // Elements [first, last) of `column`, in order.
  void take_run(const HostColumn& column, std::size_t first, std::size_t last);
  void put(std::size_t made);
  std::size_t size() const { return size_; }
  // The column, contiguous, of `shape` (count elements).
  Array finish(Shape shape);

 private:
  static constexpr std::uint32_t kMade = 0xFFFFFFFFu;
  struct Run {
    std::uint32_t column;  // index into columns_, or kMade
    std::size_t first;     // a position of the column, or the made element
    std::size_t count;
  };
  [[noreturn]] void refuse(const HostColumn& column) const;
  // The callers' arrays among the sources (or columns) still hold their items.
  void check_sources();
  std::uint32_t column_index(const HostColumn& column);
  void note(std::uint32_t column, std::size_t first, std::size_t count);
  Array as_objects(Shape shape);
  Array as_texts(const std::vector<std::shared_ptr<const HostTexts>>& texts, Shape shape);
  Array as_values(Shape shape);

  std::size_t count_;
  std::size_t size_ = 0;
  std::vector<HostColumn> columns_;
  HostColumn last_;  // the column taken from last, at last_index_
  std::uint32_t last_index_ = 0;
  std::vector<Value> made_;
  std::vector<Run> runs_;
  // Host objects' pointers as they are taken (every source host objects),
  // and where the made elements go among them.
  std::unique_ptr<void*[]> direct_;
  std::vector<HostColumn> direct_sources_;
  std::vector<std::pair<std::size_t, std::size_t>> direct_made_;
  bool checked_ = false;
};

}  // namespace expr::value
