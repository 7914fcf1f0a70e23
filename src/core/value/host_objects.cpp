/*
 * Moves, reads and makes host objects through one installed table of hooks, which every function
 * here calls for references, element reads and new objects. OwnedObjects owns one reference per
 * item of a result column: MadeObjects fills one a block at a time, HostColumnBuilder copies
 * pointers into one, and take_references hands its references over while they are still all held.
 * ObjectBlocks finds each block's buffer positions, either as one run or one by one, and census
 * uses it for a lengths pass. HostColumnBuilder either copies pointers as they come, when every
 * source is host objects, or notes runs that finish lays out as objects, texts or values.
 */
#include "value/host_objects.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/claim.hpp"
#include "value/format.hpp"

namespace expr::value {

namespace {

// The hook table every function here calls through; its pointers are null until
// set_host_objects_hooks copies a table in, so that must come before any other call.
HostObjectsHooks installed;

}  // namespace

// References taken on host objects, released together (the host's lock is
// taken by the hook).
struct OwnedObjects {
  OwnedObjects() = default;
  OwnedObjects(const OwnedObjects&) = delete;
  OwnedObjects& operator=(const OwnedObjects&) = delete;
  ~OwnedObjects() {
    // Only the first `held` items are released; take_references sets `held` to 0, so nothing is
    // released while the references are handed over.
    if (held > 0) installed.release(items.get(), held);
  }
  claim::Charge charge;  // of the host objects made (the host's memory)
  std::unique_ptr<void*[]> items;
  std::size_t held = 0;  // the first `held` items are references of ours
};

namespace {

// A column over the items `owned` holds references to (count of them).
std::shared_ptr<HostObjects> owned_column(std::shared_ptr<OwnedObjects> owned, std::size_t count) {
  auto objects = std::make_shared<HostObjects>();
  objects->items = owned->items.get();
  objects->count = count;
  // A raw pointer beside `owner`, which keeps the OwnedObjects alive, so that take_references can
  // zero `held` through it; `array` stays null, so check_callers never checks such a column.
  objects->references = owned.get();
  objects->owner = std::move(owned);
  return objects;
}

}  // namespace

void set_host_objects_hooks(const HostObjectsHooks& hooks) { installed = hooks; }

HeldItems::~HeldItems() {
  if (!objects_.empty()) installed.release(objects_.data(), objects_.size());
}

void HeldItems::hold(void* const* objects, std::size_t n) {
  // Reserving before the hook takes the references means the insert cannot reallocate and throw
  // afterwards, which would leave the new references with no one to release them.
  objects_.reserve(objects_.size() + n);
  installed.hold(objects, n);
  objects_.insert(objects_.end(), objects, objects + n);
}
const HostObjectsHooks& host_objects_hooks() { return installed; }

Value HostColumn::value(std::size_t p) const {
  // A column of host texts has no objects; a host object whose value does not read alone comes
  // from the buffer, read as an array of Value.
  if (!objects) return host_text_value(*texts, p);
  if (std::optional<Value> alone = installed.value(*objects, p)) return *std::move(alone);
  return static_cast<const Value*>(buffer->data())[p];
}

HostColumn host_column(const Array& a) {
  if (a.dtype() != DType::Object) return {};
  if (std::shared_ptr<const HostObjects> objects = a.buffer()->host_objects())
    return {std::move(objects), nullptr, a.buffer()};
  // The buffer is kept only where texts were found, so an empty HostColumn carries no buffer.
  std::shared_ptr<const HostTexts> texts = a.buffer()->host_texts(Buffer::Missing::Read);
  return {nullptr, std::move(texts), texts ? a.buffer() : nullptr};
}

std::shared_ptr<const HostObjects> objects_in_order(const Array& a) {
  if (a.ndim() != 1 || a.dtype() != DType::Object || !a.is_contiguous()) return nullptr;
  return a.buffer()->host_objects();
}

ObjectBlocks::ObjectBlocks(const Array& a, const HostObjects& objects)
    : array_(a), objects_(objects), size_(a.size()), linear_(a.ndim() == 1 || a.is_contiguous()),
      step_(a.ndim() == 1 ? a.strides()[0] : 1), run_(linear_ && step_ == 1) {
  // No more records than elements: 10 elements give 10 records, 5000 give kHostTextBlock (1024).
  records_.resize(std::min<std::size_t>(kHostTextBlock, static_cast<std::size_t>(size_)));
}

void ObjectBlocks::place(std::int64_t k) {
  first_ = k;
  // The last block may be short: with 2500 elements, the block from 2048 holds 452.
  count_ = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kHostTextBlock), size_ - k));
  if (run_) {
    start_ = static_cast<std::size_t>(array_.offset() + k);
    return;
  }
  positions_.resize(count_);
  for (std::size_t j = 0; j < count_; ++j) {
    const std::int64_t at = k + static_cast<std::int64_t>(j);
    // Laid out linearly, position is offset + index * step; any other layout asks the array for
    // each position.
    positions_[j] = static_cast<std::size_t>(linear_ ? array_.offset() + at * step_ : array_.position(at));
  }
}

bool ObjectBlocks::read(std::int64_t k) {
  place(k);
  if (run_) return installed.read_block(objects_, start_, count_, records_.data());
  // read_at takes 32-bit positions; every position is below objects_.count, so this bound keeps
  // them from being cut.
  if (objects_.count <= std::numeric_limits<std::uint32_t>::max()) {
    narrow_.assign(positions_.begin(), positions_.end());
    return installed.read_at(objects_, narrow_.data(), count_, records_.data());
  }
  // Otherwise each element is read as a block of one at its own position.
  for (std::size_t j = 0; j < count_; ++j)
    if (!installed.read_block(objects_, positions_[j], 1, records_.data() + j)) return false;
  return true;
}

bool ObjectBlocks::read_lengths(std::int64_t k, std::uint64_t* out, std::size_t& widest) {
  place(k);
  if (run_) {
    // The lengths hook takes a list of positions, so a run's consecutive positions are written
    // out.
    positions_.resize(count_);
    for (std::size_t j = 0; j < count_; ++j) positions_[j] = start_ + j;
  }
  return installed.lengths(objects_, positions_.data(), count_, out, widest);
}

Value ObjectBlocks::missing(std::size_t j) const {
  std::optional<Value> v = installed.value(objects_, position(j));
  // The hooks mark an element missing only where its value reads alone, so a nullopt here means
  // the two hooks disagree.
  if (!v) throw std::logic_error("a missing element of host objects whose value does not read alone");
  return *std::move(v);
}

std::optional<ObjectCensus> census(const Array& a, const HostObjects& objects) {
  // The census kept at making is reused only when the array is the whole column in order from 0;
  // any view of part of it is counted afresh.
  if (objects.made_census && a.is_contiguous() && a.offset() == 0 && static_cast<std::size_t>(a.size()) == objects.count)
    return *objects.made_census;
  ObjectCensus c;
  ObjectBlocks blocks(a, objects);
  std::vector<std::uint64_t> lengths(kHostTextBlock);
  std::size_t widest = 0;
  for (std::int64_t at = 0; at < blocks.size(); at += static_cast<std::int64_t>(kHostTextBlock)) {
    if (!blocks.read_lengths(at, lengths.data(), widest)) return std::nullopt;
    for (std::size_t j = 0; j < blocks.count(); ++j) {
      // Blocks go in C order, so the indices of None stay ascending.
      if (lengths[j] == kNoneLength) c.none.push_back(at + static_cast<std::int64_t>(j));
      else c.longest = std::max<std::size_t>(c.longest, lengths[j]);
    }
  }
  // widest comes from the hook, which widens it for numbers by their type; count_none_text then
  // counts None as four characters and makes width at least longest.
  c.width = widest;
  c.count_none_text();
  return c;
}

TakenReferences take_references(const Value& v) {
  if (!v.is_array() || !v.sole()) return {};
  const Array& a = v.as_array();
  // The handover needs this value to be the only owner of the array and the array the only owner
  // of the buffer, laid out from 0 in order and covering every item.
  if (a.buffer().use_count() != 1 || a.ndim() != 1 || !a.is_contiguous() || a.offset() != 0) return {};
  const std::shared_ptr<const HostObjects> objects = a.buffer()->host_objects();
  if (!objects || objects->references == nullptr || objects->count != static_cast<std::size_t>(a.size()) ||
      objects->references->held != objects->count)
    return {};
  // Zeroing `held` makes the taker the owner of every reference; the OwnedObjects destructor then
  // releases none.
  objects->references->held = 0;
  return {objects->items, objects->count, objects->references};
}

// The taker must have restored one reference to each item first, since the destructor will release
// `count` of them again.
void TakenReferences::give_back() const { from->held = count; }

MadeObjects::MadeObjects(std::size_t count) : owned_(std::make_shared<OwnedObjects>()), count_(count) {
  owned_->items = std::make_unique_for_overwrite<void*[]>(std::max<std::size_t>(count, 1));
}

void** MadeObjects::room(std::size_t n, std::int64_t bytes) {
  // Objects written at the returned slots belong to no one until made() counts them; they are
  // charged here, before they are made.
  if (owned_->held + n > count_) throw std::logic_error("made objects past their count");
  owned_->charge.add(bytes);
  return owned_->items.get() + owned_->held;
}

void MadeObjects::made(std::size_t n) { owned_->held += n; }

Array MadeObjects::finish(Shape shape, std::shared_ptr<const ObjectCensus> census) {
  // owned_ is moved into the column, so from here the column, not this, releases the references.
  if (owned_->held != count_) throw std::logic_error("a column of made objects finished short");
  std::shared_ptr<HostObjects> objects = owned_column(std::move(owned_), count_);
  objects->made_census = std::move(census);
  return Array::of_host_objects(std::move(objects), std::move(shape));
}

HostColumnBuilder::HostColumnBuilder(std::size_t count, const std::vector<HostColumn>& sources) : count_(count) {
  // Empty sources do not prevent the direct road; a single source of host texts does.
  const bool objects = std::all_of(sources.begin(), sources.end(), [](const HostColumn& c) { return c.objects || !c; });
  if (!objects) return;
  direct_sources_ = sources;
  direct_ = std::make_unique_for_overwrite<void*[]>(std::max<std::size_t>(count, 1));
}

namespace {

// The host checks that each caller's array among `columns` still holds its items.
void check_callers(const std::vector<HostColumn>& columns) {
  for (const HostColumn& c : columns)
    if (c.objects && c.objects->array != nullptr) installed.check(*c.objects);
}

}  // namespace

void HostColumnBuilder::check_sources() {
  // Before the first take in direct mode the sources are checked; otherwise the columns noted so
  // far are. checked_ keeps later takes from checking again.
  check_callers(direct_ ? direct_sources_ : columns_);
  checked_ = true;
}

void HostColumnBuilder::refuse(const HostColumn& column) const {
  // A full column is the first reason given; otherwise the column held texts, or was empty.
  if (size_ == count_) throw std::logic_error("a host column built past its count");
  throw std::logic_error(column ? "a host column of objects given texts" : "a host column built from an array that is none");
}

std::size_t HostColumnBuilder::made(const Value& v) {
  if (!holds(v)) throw std::logic_error("a host column given an element that is no text nor missing");
  made_.push_back(v);
  return made_.size() - 1;
}

std::uint32_t HostColumnBuilder::column_index(const HostColumn& column) {
  // Most builds take from one or two columns: the last is asked first.
  for (std::size_t i = columns_.size(); i-- > 0;)
    if (columns_[i].objects == column.objects && columns_[i].texts == column.texts) return static_cast<std::uint32_t>(i);
  // A new column is noted only if it holds objects or texts; its index stays below kMade, which
  // marks made elements.
  if (!column) throw std::logic_error("a host column built from an array that is none");
  columns_.push_back(column);
  return static_cast<std::uint32_t>(columns_.size() - 1);
}

void HostColumnBuilder::note(std::uint32_t column, std::size_t first, std::size_t count) {
  if (count == 0) return;
  // size_ never passes count_, so this subtraction cannot wrap.
  if (count > count_ - size_) throw std::logic_error("a host column built past its count");
  size_ += count;
  if (!runs_.empty()) {
    Run& last = runs_.back();
    // Made runs are never merged: as_objects and as_texts write one element per made run, so a
    // merged run would lose elements.
    if (last.column == column && column != kMade && last.first + last.count == first) {
      last.count += count;
      return;
    }
  }
  runs_.push_back({column, first, count});
}

void HostColumnBuilder::take_run(const HostColumn& column, std::size_t first, std::size_t last) {
  if (direct_) {
    if (last - first > count_ - size_ || !column.objects) refuse(column);
    if (!checked_) check_sources();
    // Only the pointers are copied; as_objects takes the references at finish.
    std::copy(column.objects->items + first, column.objects->items + last, direct_.get() + size_);
    size_ += last - first;
    return;
  }
  last_index_ = column_index(column);
  // last_ and last_index_ feed take's inline fast path for the element after the last.
  if (last_.objects != column.objects || last_.texts != column.texts) last_ = column;
  note(last_index_, first, last - first);
}

void HostColumnBuilder::take_all(const HostColumn& column, const Array& a) {
  const auto n = static_cast<std::size_t>(a.size());
  if (a.is_contiguous()) {
    const auto first = static_cast<std::size_t>(a.offset());
    take_run(column, first, first + n);
    return;
  }
  const Positions position(a);
  // A non-contiguous array is taken element by element in C order; take still merges the positions
  // that follow each other.
  for (std::size_t i = 0; i < n; ++i) take(column, static_cast<std::size_t>(position(static_cast<std::int64_t>(i))));
}

void HostColumnBuilder::put(std::size_t made) {
  if (made >= made_.size()) throw std::logic_error("a host column given an element it did not make");
  if (!direct_) {
    note(kMade, made, 1);
    return;
  }
  if (size_ == count_) throw std::logic_error("a host column built past its count");
  // In direct mode the slot is left null and recorded; as_objects fills it with the object made
  // for `made`.
  direct_made_.emplace_back(size_, made);
  direct_[size_++] = nullptr;
}

Array HostColumnBuilder::finish(Shape shape) {
  if (size_ != count_) throw std::logic_error("a host column built short of its count");
  // With no noted columns (only made elements, or nothing), all_of holds and the result is host
  // objects.
  if (direct_ || std::all_of(columns_.begin(), columns_.end(), [](const HostColumn& c) { return c.objects != nullptr; }))
    return as_objects(std::move(shape));
  std::vector<std::shared_ptr<const HostTexts>> texts;
  for (const HostColumn& c : columns_) {
    texts.push_back(c.objects ? c.buffer->host_texts(Buffer::Missing::Read) : c.texts);
    // A null from the texts hook means some element is neither text nor missing, so every element
    // is read as a value instead.
    if (!texts.back()) return as_values(std::move(shape));
  }
  return as_texts(texts, std::move(shape));
}

// The pointers moved, then a reference taken to each, as the host's own
// arrays move their objects; the new elements made as host objects once.
Array HostColumnBuilder::as_objects(Shape shape) {
  const std::vector<HostColumn> sources = direct_ ? std::move(direct_sources_) : columns_;
  auto owned = std::make_shared<OwnedObjects>();
  // Each made object arrives with one reference from make; hold below adds one for the result, and
  // this local's destructor releases the first, so each ends with exactly one.
  OwnedObjects made;
  made.items = std::make_unique_for_overwrite<void*[]>(std::max<std::size_t>(made_.size(), 1));
  for (const Value& v : made_) made.items[made.held++] = installed.make(v);
  // Making the new elements ran host code: the items are read after it.
  check_callers(sources);
  if (direct_) {
    owned->items = std::move(direct_);
    for (const auto& [at, m] : direct_made_) owned->items[at] = made.items[m];
  } else {
    owned->items = std::make_unique_for_overwrite<void*[]>(std::max<std::size_t>(count_, 1));
    void** out = owned->items.get();
    for (const Run& run : runs_) {
      if (run.column == kMade) {
        *out++ = made.items[run.first];
      } else {
        // A taken run is copied as pointers in one block; a made run always has count 1, so a
        // single pointer is written.
        std::memcpy(out, columns_[run.column].objects->items + run.first, run.count * sizeof(void*));
        out += run.count;
      }
    }
  }
  installed.hold(owned->items.get(), count_);
  // Every slot, made ones included, now has a reference of the result's own, released with the
  // column.
  owned->held = count_;
  const std::shared_ptr<HostObjects> objects = owned_column(std::move(owned), count_);
  for (const HostColumn& c : sources) {
    if (!c.objects) continue;
    // A source over a caller's array passes on itself, and a result column passes on its own
    // callers, so repeated builds still reach every caller's array; each is added once.
    const auto& from = c.objects->array != nullptr ? std::vector{c.objects} : c.objects->callers;
    for (const auto& caller : from)
      if (std::find(objects->callers.begin(), objects->callers.end(), caller) == objects->callers.end())
        objects->callers.push_back(caller);
  }
  return Array::of_host_objects(std::move(objects), std::move(shape));
}

Array HostColumnBuilder::as_texts(const std::vector<std::shared_ptr<const HostTexts>>& texts, Shape shape) {
  HostTextsBuilder built(count_);
  std::vector<std::size_t> made;
  for (const Value& v : made_) made.push_back(built.made(v));
  for (const Run& run : runs_) {
    // Made values are made once in the texts builder, and their indices are replayed wherever a
    // made run stands.
    if (run.column == kMade) built.put(made[run.first]);
    else built.take_run(texts[run.column], run.first, run.first + run.count);
  }
  return Array::of_host_texts(built.finish(), std::move(shape));
}

Array HostColumnBuilder::as_values(Shape shape) {
  Array out = Array::empty(ElementType::object(), std::move(shape));
  Value* slots = out.mutable_data<Value>();
  for (const Run& run : runs_) {
    for (std::size_t k = 0; k < run.count; ++k)
      *slots++ = run.column == kMade ? made_[run.first] : columns_[run.column].value(run.first + k);
  }
  return out;
}

}  // namespace expr::value
