#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/value.hpp"

namespace expr::value {
class HeldItems;  // value/host_objects.hpp
}

namespace expr::host {

using value::Value;

// Python's hash for numbers (so 1, 1.0 and True agree), a stable hash for the
// other kinds; TypeError "unhashable type: 'numpy.ndarray'" for arrays.
std::int64_t host_hash(const Value& v);

// Python's hash of a text. Its seed is the host process's own, so only the
// host can give it: the binding installs the hook; without one (the core's
// own tests) a stable stand-in answers. Asked only where a text meets a host
// object, whose hash is Python's.
using TextHashHook = std::int64_t (*)(std::u32string_view text);
void set_text_hash_hook(TextHashHook hook);
std::int64_t host_text_hash(std::u32string_view text);

// A text read where it lies in a caller's `<U` buffer, which another
// thread may write meanwhile: the hash of its whole slot (`width` code
// points) and its set's tag, both from its first reading (a block's copy at
// a time). A comparison reads it again and checks that reading's hash
// against this one.
struct LiveText {
  std::uint64_t fingerprint;
  std::size_t width;
  std::uint64_t tag;
};

// Python's set of values: members by host hash and equality, so 1, 1.0 and
// True are one member and NaN finds nothing (the core's values have no
// identity). Each value is held once and each test takes constant time,
// however often a value repeats. Unhashable values raise. A host object
// looked up meets only the members whose Python hash equals its own, each
// asked by the object's own equality, as Python's set asks. Texts are held
// where they lie (a caller's str, a text array's storage), and what the set
// makes is taken from the claim before it is made.
class HostSet {
 public:
  HostSet() = default;
  // Moves only: the texts are views into what the set holds.
  HostSet(const HostSet&) = delete;
  HostSet& operator=(const HostSet&) = delete;
  HostSet(HostSet&&) = default;
  HostSet& operator=(HostSet&&) = default;

  // Adds `v`; false when an equal member was already there.
  bool insert(const Value& v);
  bool contains(const Value& v) const;

  // Every item of `a` along its first axis. Typed numeric vectors and
  // texts are read from their buffers, with no value made per element.
  void insert_items(const value::Array& a);
  // out[i] = contains(a[i]) for the items of a one-dimensional array. An
  // item that is an array raises, as contains does, unless `arrays_decline`:
  // then the answer is false, with nothing tested.
  bool contains_items(const value::Array& a, std::uint8_t* out, bool arrays_decline = false) const;

  // Texts longer than this are tagged by their length and first block alone,
  // so that one read a block at a time from a caller's buffer tags them; a
  // `<U` array wider than this is read an element at a time.
  static constexpr std::size_t kLongText = 4096;

 private:
  // Open addressing over 64-bit keys: the numbers' exact keys.
  class KeySet {
   public:
    bool insert(std::uint64_t key);
    bool contains(std::uint64_t key) const;
    // Asks for the cache line where the key's probe starts, where the keys
    // outgrow the nearer caches.
    void prefetch(std::uint64_t key) const {
      if (keys_.size() >= kFarSlots) __builtin_prefetch(&keys_[home_of(key)]);
    }
    void reserve(std::size_t keys);

   private:
    std::size_t slot_of(std::uint64_t key) const;
    // Fibonacci hashing: the product's high bits depend on every bit of the key.
    std::size_t home_of(std::uint64_t key) const {
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    // Free slots hold kFree; the key kFree itself is kept apart.
    static constexpr std::uint64_t kFree = 0x8000000000000001ULL;
    static constexpr std::size_t kFarSlots = std::size_t{1} << 15;  // 256 KiB of keys
    std::vector<std::uint64_t> keys_;
    int shift_ = 64;  // 64 - log2 of the capacity
    bool holds_free_key_ = false;
    std::size_t count_ = 0;
  };

  // Texts by their code points, each member the record of a text in the
  // width it came in (a caller's str, a text array's element, a text of the
  // engine's), looked up from a record of any width without widening it.
  class TextTable {
   public:
    // Adds `t` (its code points must outlive the table; `live` where they
    // lie in a caller's buffer); false where an equal text is held.
    bool insert(const value::HostText& t, const LiveText* live = nullptr) {
      if (count_ <= kScanned && scan(t, live)) return false;
      return add(t, live);
    }
    bool contains(const value::HostText& t, const LiveText* live = nullptr) const {
      if (!may_hold(t.size())) return false;
      if (count_ <= kScanned) return scan(t, live);
      return slots_[slot_of(t, live ? live->tag : tag_of(t), live)] != 0;
    }
    std::size_t size() const { return count_; }
    const value::HostText& member(std::size_t k) const { return blocks_[k / kBlock][k % kBlock]; }
    // The member added last now reads its code points at `data` (a copy of them).
    void move_last(const void* data) { blocks_[(count_ - 1) / kBlock][(count_ - 1) % kBlock].data = data; }
    // The high half of a text's hash: of its code points, or of a long
    // text's length and first kLongText code points.
    static std::uint64_t tag_of(const value::HostText& t) {
      return t.size() <= kLongText ? value::code_point_hash(t) >> 32 : long_tag_of(t);
    }
    static std::uint64_t long_tag_of(const value::HostText& t);

   private:
    // Whether a member may have n code points: within the members' lengths,
    // and n % 64 one of theirs. A text of another length is told apart
    // without a visit to it.
    bool may_hold(std::size_t n) const {
      return n >= shortest_ && n <= longest_ && ((lengths_ >> (n % 64)) & 1) != 0;
    }
    // A few members are compared one by one: no hash to make.
    static constexpr std::size_t kScanned = 4;
    bool scan(const value::HostText& t, const LiveText* live) const {
      if (live == nullptr && live_.empty()) [[likely]] {
        for (std::size_t k = 0; k < count_; ++k)
          if (value::host_texts_equal(blocks_[0][k], t)) return true;
        return false;
      }
      for (std::size_t k = 0; k < count_; ++k)
        if (same(k, t, live)) return true;
      return false;
    }
    // Whether member k equals `t`; a long text where either lies in a
    // caller's buffer is compared as read_as_first does.
    bool same(std::size_t k, const value::HostText& t, const LiveText* live) const {
      const value::HostText& m = member(k);
      if ((live != nullptr || !live_.empty()) && m.size() > kLongText && m.size() == t.size()) [[unlikely]]
        return same_long(k, t, live);
      return value::host_texts_equal(m, t);
    }
    bool same_long(std::size_t k, const value::HostText& t, const LiveText* live) const;
    // insert, where no member scanned equals `t`.
    bool add(const value::HostText& t, const LiveText* live);
    // The slot holding a member equal to `t`, or the free slot where it goes.
    std::size_t slot_of(const value::HostText& t, std::uint64_t tag, const LiveText* live) const;
    std::size_t home_of(std::uint64_t tag) const {
      return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    void grow();

    // The records in blocks that never move.
    static constexpr std::size_t kBlock = 1024;
    std::vector<std::unique_ptr<value::HostText[]>> blocks_;
    // Each slot the high half of a member's hash and one plus its index; 0 free.
    std::vector<std::uint64_t> slots_;
    int shift_ = 64;
    std::size_t count_ = 0;
    std::size_t shortest_ = SIZE_MAX, longest_ = 0;
    std::uint64_t lengths_ = 0;
    // The members that lie in a caller's buffer, by index.
    std::unordered_map<std::size_t, LiveText> live_;
  };

  // A number's one place: integral values within int64 by their integer,
  // other floats by their bits, big ints that no float equals among the rest.
  enum class Place { Integer, Float, Text, Other, Nowhere };
  static Place place_of(const Value& v, std::uint64_t& key);
  bool in_others(const Value& v, std::int64_t hash) const;
  // The numbers and texts held, by their Python hash (each as the host
  // value Python's set would hand the object's __eq__), built at the first
  // host object looked up: sets that never meet one pay nothing for it.
  const std::unordered_multimap<std::int64_t, Value>& hashed_members() const;
  void hash_member(const Value& member) const;
  auto prefetcher() const {
    return [this](bool integer, std::uint64_t key) { (integer ? integers_ : floats_).prefetch(key); };
  }
  // Whether a host object member (which may equal a number) is held.
  bool holds_objects_ = false;

  KeySet integers_;
  KeySet floats_;
  // The texts, in the storage of the host text columns added (kept alive
  // here), of copies of text arrays' elements, of the text arrays whose
  // long elements are members where they lie (kept alive here), or of texts
  // added one by one.
  TextTable texts_;
  // The code points of members of at most kLongText read from text arrays,
  // copied as they were read (another thread may write an array
  // afterwards): chunks that never move.
  value::CodePointCopies copies_;
  std::vector<value::Array> text_arrays_;
  std::vector<std::shared_ptr<const value::HostTexts>> text_columns_;
  // The str of host objects whose texts are members, read where they lie.
  std::shared_ptr<value::HeldItems> held_;
  std::deque<Text> own_texts_;
  std::unordered_multimap<std::int64_t, Value> others_;
  // The numbers added, in order (typed vectors whole): the first of equal
  // numbers is the member, as in Python's set.
  std::vector<Value> number_sources_;
  mutable std::optional<std::unordered_multimap<std::int64_t, Value>> hashed_;
};

}  // namespace expr::host
