#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// The one claim on memory of an evaluation (limits::kClaimBytes,
// limits::kClaimShare): what the formula makes (arrays, texts, the Python
// objects of its result) and what routines hold while they work (their
// containers through Allocator below, other scratch through Charge) is
// taken from its ledger before the memory is spent and given back when it
// is freed; the caller's data is never taken, and raises the claim by its
// share instead.
//
// The ledger of the evaluation running on a thread is that thread's own:
// the binding opens one (Evaluation) at every entry into the core, and
// whatever is allocated in it, on any road, is counted. With none open (the
// core's own tests, values the binding converts outside an evaluation)
// nothing is counted.
namespace expr::claim {

class Ledger {
 public:
  // Bytes the evaluation may hold at once: the base claim and the share of
  // the caller's data.
  std::int64_t limit() const;
  std::int64_t live() const { return live_.load(std::memory_order_relaxed); }

  // MemoryError, with nothing taken, unless `bytes` more fit the limit.
  void take(std::int64_t bytes);
  void give(std::int64_t bytes) noexcept { live_.fetch_sub(bytes, std::memory_order_relaxed); }
  // MemoryError unless `bytes` more would fit now; nothing is taken.
  void check(std::int64_t bytes) const;
  // The caller handed over `bytes` of data.
  void add_caller(std::int64_t bytes) noexcept;
  // Empty again, for the next evaluation.
  void reset() noexcept;

 private:
  [[noreturn]] void refuse() const;

  // Atomic: a buffer may be freed by another thread than the one it was
  // made in (a result's array released by the host).
  std::atomic<std::int64_t> live_{0};
  std::atomic<std::int64_t> caller_{0};
};

// The ledger of the evaluation running on this thread, or null.
Ledger* current() noexcept;
// The same, shared: for what holds memory that may outlive the evaluation.
std::shared_ptr<Ledger> current_shared() noexcept;

// An evaluation: opens a ledger for this thread unless one is open already
// (an evaluation that runs inside another, through a function the caller
// placed in the table, takes from the outer one's ledger).
class Evaluation {
 public:
  Evaluation();
  ~Evaluation();
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

 private:
  bool opened_ = false;
  // What an evaluation opened while the caller's data is read (Python code
  // the reading runs) set aside, and gives back when it ends.
  std::shared_ptr<Ledger> outer_owner_;
};

// While the caller's values are read into the core: what is made of them
// (the copies of widened types, arrays of a caller's lists) is the caller's
// data and is not taken; add() raises the claim by the share of its bytes.
class CallerData {
 public:
  CallerData();
  ~CallerData();
  CallerData(const CallerData&) = delete;
  CallerData& operator=(const CallerData&) = delete;
  void add(std::int64_t bytes) noexcept {
    if (ledger_ != nullptr) ledger_->add_caller(bytes);
  }

 private:
  Ledger* ledger_ = nullptr;
  Ledger* outer_ = nullptr;  // what an outer read had set aside
  bool outermost_ = false;
};

// MemoryError unless `bytes` more fit the current claim (nothing taken).
inline void check(std::int64_t bytes) {
  if (Ledger* ledger = current()) ledger->check(bytes);
}

// Whether `bytes` more fit the current claim.
inline bool fits(std::int64_t bytes) {
  Ledger* ledger = current();
  return ledger == nullptr || bytes <= ledger->limit() - ledger->live();
}

// Bytes taken from the ledger of the evaluation it was made in, given back
// when it is destroyed: held by what owns the memory (a buffer, a text, a
// routine's working set).
class Charge {
 public:
  Charge() = default;
  // Takes `bytes` from the current ledger, if any (MemoryError past it).
  explicit Charge(std::int64_t bytes) { add(bytes); }
  Charge(Charge&& o) noexcept : ledger_(std::move(o.ledger_)), bytes_(o.bytes_) { o.bytes_ = 0; }
  Charge& operator=(Charge&& o) noexcept {
    if (this != &o) {
      release();
      ledger_ = std::move(o.ledger_);
      bytes_ = o.bytes_;
      o.bytes_ = 0;
    }
    return *this;
  }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { release(); }

  // Takes `bytes` more, from the ledger this charge holds or else the current one.
  void add(std::int64_t bytes);
  std::int64_t bytes() const { return bytes_; }

 private:
  void release() noexcept {
    if (ledger_) ledger_->give(bytes_);
    bytes_ = 0;
  }

  std::shared_ptr<Ledger> ledger_;
  std::int64_t bytes_ = 0;
};

// The allocator of a routine's own containers (working sets, scratch,
// tables): what they allocate is taken from the ledger of the evaluation
// they were made in before it is allocated, and given back when it is
// freed, so a container that grows cannot pass the claim unseen. One take
// per allocation, nothing per element. A copy (and a move: the source
// stays usable) takes from the same ledger, which containers carry along
// with their memory.
template <class T>
class Allocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  Allocator() noexcept : ledger_(current_shared()) {}
  Allocator(const Allocator&) noexcept = default;
  Allocator& operator=(const Allocator&) noexcept = default;
  template <class U>
  Allocator(const Allocator<U>& o) noexcept : ledger_(o.ledger_) {}

  T* allocate(std::size_t n) {
    const std::int64_t bytes = bytes_of(n);
    if (ledger_) ledger_->take(bytes);
    try {
      return std::allocator<T>().allocate(n);
    } catch (...) {
      if (ledger_) ledger_->give(bytes);
      throw;
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::allocator<T>().deallocate(p, n);
    if (ledger_) ledger_->give(bytes_of(n));
  }

  template <class U>
  bool operator==(const Allocator<U>& o) const noexcept {
    return ledger_ == o.ledger_;
  }

 private:
  template <class U>
  friend class Allocator;
  // Past int64 the take refuses; std::allocator then never sees the count.
  static std::int64_t bytes_of(std::size_t n) noexcept {
    std::int64_t bytes;
    return __builtin_mul_overflow(n, sizeof(T), &bytes) ? INT64_MAX : bytes;
  }

  std::shared_ptr<Ledger> ledger_;
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace expr::claim
