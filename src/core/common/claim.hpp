#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// The one claim on memory of an evaluation (limits::kClaimBytes,
// limits::kClaimShare). Every allocation the engine makes (its containers
// and texts through the global operator new, element buffers, PCRE2's match
// data and backtracking frames through the general context the engine gives
// it) goes through allocate() below, which takes its bytes from the ledger
// of the evaluation running on the thread before the memory is spent and
// notes that ledger in the block, so that release() gives them back to it on
// whichever thread and whenever the block is freed. A routine is inside the claim because it allocates;
// nothing is taken by hand but the Python objects the binding makes for a
// result (Charge), which are not the engine's memory. ICU, shared with the
// whole process, keeps its own heap, unhooked: a conversion that may make
// more there than its buffer on the stack holds first asks the claim for
// room for the most it can make (check()). PCRE2's compiled patterns are
// the process's cache's, made with the C library's malloc.
//
// The caller's data is never taken: while it is read (CallerData) the
// thread has no ledger open, and the claim grows by its share instead.
// With no evaluation open (the core's own tests, conversions outside an
// evaluation, process-wide caches) nothing is counted.
namespace expr::claim {

// The claim's refusal: an allocation failure, as the standard has operator
// new report one, so that a library's catch of std::bad_alloc sees it and no
// catch meant for unreadable input (expr::Error) takes it for "no value".
// Only the evaluation's top catches it, as MemoryError with these words. It
// carries its message in place: nothing is allocated to report a refusal.
class Refused : public std::bad_alloc {
 public:
  explicit Refused(std::int64_t limit) noexcept;
  const char* what() const noexcept override { return message_; }

 private:
  char message_[96];
};

class Ledger {
 public:
  // Bytes the evaluation may hold at once: the base claim and the share of
  // the caller's data.
  std::int64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  // Bytes held now, by the evaluation and by what it made that still lives
  // (asked on the thread the evaluation runs on, while it runs).
  std::int64_t live() const { return local_ + held_.load(std::memory_order_relaxed) - kOpen; }

  // Refused, with nothing taken, unless `bytes` more fit the limit; on the
  // thread the evaluation runs on, while it runs.
  void take(std::int64_t bytes);
  // take() without the exception: whether the bytes were taken.
  bool try_take(std::int64_t bytes) noexcept;
  // On any thread, at any time.
  void give(std::int64_t bytes) noexcept;
  // Refused unless `bytes` more would fit now; nothing is taken.
  void check(std::int64_t bytes) const;
  // The caller handed over `bytes` of data.
  void add_caller(std::int64_t bytes) noexcept;
  // Throws the claim's Refused.
  [[noreturn]] void refuse() const;

 private:
  friend class Evaluation;
  friend class Charge;
  friend struct LedgerPool;
  // While its evaluation runs, what its thread takes and gives is counted
  // in local_, without an atomic operation, and held_ carries this bias
  // besides what other threads gave back, so that it reaches zero exactly
  // once: at the end of the evaluation, which adds local_ to it, or at the
  // release of the last block it counted, whichever comes last. Then the
  // ledger is recycled.
  static constexpr std::int64_t kOpen = std::int64_t{1} << 62;

  void open() noexcept;
  // give() from another thread than the evaluation's, or after it.
  void give_elsewhere(std::int64_t bytes) noexcept;
  void close() noexcept;

  std::int64_t local_ = 0;
  std::atomic<std::int64_t> held_{0};
  std::atomic<std::int64_t> caller_{0};
  std::atomic<std::int64_t> limit_{0};
  Ledger* next_ = nullptr;  // in the pool of ledgers not in use
};

// The ledger of the evaluation running on this thread, or null.
Ledger* current() noexcept;

// Memory counted against the current claim: `bytes` usable bytes aligned to
// `align` (a power of two), the ledger's take included (Refused past the
// claim, std::bad_alloc where the system has none). release() takes a block
// allocate() made, on any thread, and nothing else: every block the
// extension's code, its C++ runtime and PCRE2 (through its contexts) free
// was made here, so a block's owner is never guessed from the bytes before it.
void* allocate(std::size_t bytes, std::size_t align = 16);
void* try_allocate(std::size_t bytes, std::size_t align = 16) noexcept;  // null instead of throwing
void release(void* p) noexcept;
// A block of `bytes` with the contents of `p` (null: a new block); `p` is
// released once the copy is made. Null, with `p` untouched, on failure.
void* try_reallocate(void* p, std::size_t bytes) noexcept;
// The usable bytes of a block allocate() made.
std::size_t usable(const void* p) noexcept;
// A library reported no memory for what it was asked: Refused where the
// claim refused the last block this thread's evaluation asked for quietly
// and failed, std::bad_alloc where the system did (or nothing was refused).
[[noreturn]] void out_of_memory();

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
  Ledger* opened_ = nullptr;
  Ledger* reading_ = nullptr;  // a caller's data being read when it began
};

// While the caller's values are read into the core: what is made of them
// (the copies of widened types, arrays of a caller's lists) is the caller's
// data and is not taken; add() raises the claim by the share of its bytes.
class CallerData {
 public:
  CallerData() noexcept;
  ~CallerData();
  CallerData(const CallerData&) = delete;
  CallerData& operator=(const CallerData&) = delete;
  void add(std::int64_t bytes) noexcept {
    if (ledger_ != nullptr) ledger_->add_caller(bytes);
  }

 private:
  Ledger* ledger_ = nullptr;
  bool outermost_ = false;
};

// What is made in its scope belongs to no evaluation: caches kept for the
// process or the thread, and the claim's own error.
class Unclaimed {
 public:
  Unclaimed() noexcept;
  ~Unclaimed();
  Unclaimed(const Unclaimed&) = delete;
  Unclaimed& operator=(const Unclaimed&) = delete;

 private:
  Ledger* open_;
};

// A function's static is being made (entered once per static, left once,
// nested in order): counted against no evaluation.
void enter_static() noexcept;
void leave_static() noexcept;

// Refused unless `bytes` more fit the current claim (nothing taken).
inline void check(std::int64_t bytes) {
  if (Ledger* ledger = current()) ledger->check(bytes);
}

// Whether `bytes` more fit the current claim.
inline bool fits(std::int64_t bytes) {
  Ledger* ledger = current();
  return ledger == nullptr || bytes <= ledger->limit() - ledger->live();
}

// Bytes of memory that is not the engine's own (the Python objects the
// binding makes for a result) taken from the current claim and given back
// when the charge is destroyed.
class Charge {
 public:
  Charge() = default;
  // Takes `bytes` from the current ledger, if any (Refused past it).
  explicit Charge(std::int64_t bytes) { add(bytes); }
  Charge(Charge&& o) noexcept : ledger_(o.ledger_), bytes_(o.bytes_) {
    o.ledger_ = nullptr;
    o.bytes_ = 0;
  }
  Charge& operator=(Charge&& o) noexcept;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { release(); }

  // Takes `bytes` more, from the ledger this charge holds or else the current one.
  void add(std::int64_t bytes);
  std::int64_t bytes() const { return bytes_; }

 private:
  void release() noexcept;

  Ledger* ledger_ = nullptr;  // set while bytes_ > 0
  std::int64_t bytes_ = 0;
};

// Ledgers not yet recycled: open, or holding what an evaluation made that
// still lives (the tests' view of whether every take was given back).
std::int64_t ledgers_in_use() noexcept;

// The tests' hooks.
namespace testing {
// From now on, this thread's evaluations refuse their `n`-th take (counted
// from 1 over all of them: an allocation, or a charge of the Python objects
// of a result), whatever its size; 0 refuses none. Either way the count
// starts again.
void refuse_take(std::int64_t n) noexcept;
// The takes counted on this thread since refuse_take().
std::int64_t takes() noexcept;
}  // namespace testing

}  // namespace expr::claim
