#include "common/claim.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "common/limits.hpp"

namespace expr::claim {

namespace {

// The ledger open on this thread. Read at every allocation, so in the
// thread's static block: one load, no call to find the module's storage.
[[gnu::tls_model("initial-exec")]] thread_local Ledger* open_ledger = nullptr;

// Who refused the last block this thread asked for quietly and did not get
// (for a library that then reports "no memory"): the claim, with its limit
// then, or the system. Cleared as an evaluation opens and closes, so that
// each report names what refused in its own evaluation.
enum class QuietRefusal : std::uint8_t { None, Claim, System };
thread_local QuietRefusal quiet_refusal = QuietRefusal::None;
thread_local std::int64_t quiet_refusal_limit = 0;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// Each block starts with the ledger it was taken from and a word holding
// its size and the distance of the user's memory from the block's start (as
// a power of two): release() finds there whom to give the bytes back to.
struct Header {
  Ledger* ledger;
  std::uint64_t word;
};
static_assert(sizeof(Header) == 16);

constexpr int kShiftBit = 42;
constexpr std::uint64_t kBytesMask = (std::uint64_t{1} << kShiftBit) - 1;

Header* header_of(const void* p) {
  return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(p)) - sizeof(Header));
}

// The word of a block at malloc's alignment, but for its size.
constexpr std::uint64_t kPlainWord = std::uint64_t{4} << kShiftBit;
static_assert(std::size_t{1} << 4 == sizeof(Header));

std::size_t block_bytes(const Header* h) { return static_cast<std::size_t>(h->word & kBytesMask); }

std::size_t offset_of(const Header* h) { return std::size_t{1} << ((h->word >> kShiftBit) & 63); }

// Takes left on this thread before one is refused whatever its size (a
// test's refusal placed at one allocation, testing::refuse_take), and what
// the count started at; never reached otherwise.
constexpr std::int64_t kNeverRefused = std::numeric_limits<std::int64_t>::max();
[[gnu::tls_model("initial-exec")]] thread_local std::int64_t takes_left = kNeverRefused;
thread_local std::int64_t takes_armed = kNeverRefused;

}  // namespace

Refused::Refused(std::int64_t limit) noexcept {
  std::snprintf(message_, sizeof message_, "the formula would hold more than %lld bytes beyond its inputs",
                static_cast<long long>(limit));
}

inline bool Ledger::try_take(std::int64_t bytes) noexcept {
  // A test's refusal counts every take down; otherwise the count starts too
  // high to reach zero.
  if (--takes_left == 0 || saturating_add(live(), bytes) > limit()) [[unlikely]] return false;
  local_ += bytes;
  return true;
}

inline void Ledger::take(std::int64_t bytes) {
  if (!try_take(bytes)) [[unlikely]] refuse();
}

inline void Ledger::give(std::int64_t bytes) noexcept {
  if (this == open_ledger) {
    local_ -= bytes;
    return;
  }
  give_elsewhere(bytes);
}

namespace {

// A block of `bytes` usable bytes aligned to `align`, or null with what
// refused it noted (nothing taken then).
void* allocate_block(std::size_t bytes, std::size_t align, QuietRefusal& refused) noexcept {
  if (align < sizeof(Header)) align = sizeof(Header);
  const std::size_t offset = align;
  std::size_t total;
  Ledger* ledger = open_ledger;
  if (__builtin_add_overflow(bytes, offset, &total) || total > kBytesMask) {
    // More than any claim holds, or than the system has.
    refused = ledger != nullptr ? QuietRefusal::Claim : QuietRefusal::System;
    return nullptr;
  }
  if (ledger != nullptr && !ledger->try_take(static_cast<std::int64_t>(total))) {
    refused = QuietRefusal::Claim;
    return nullptr;
  }
  void* base = offset == sizeof(Header) ? std::malloc(total)
                                         : std::aligned_alloc(align, (total + align - 1) & ~(align - 1));
  if (base == nullptr) {
    if (ledger != nullptr) ledger->give(static_cast<std::int64_t>(total));
    refused = QuietRefusal::System;
    return nullptr;
  }
  char* user = static_cast<char*>(base) + offset;
  Header* h = header_of(user);
  h->ledger = ledger;
  h->word = total | (static_cast<std::uint64_t>(__builtin_ctzll(offset)) << kShiftBit);
  return user;
}

[[noreturn]] void throw_refused(QuietRefusal refused) {
  if (refused == QuietRefusal::Claim) {
    if (Ledger* ledger = open_ledger) ledger->refuse();
  }
  throw std::bad_alloc();
}

}  // namespace

void* allocate(std::size_t bytes, std::size_t align) {
  // The road of nearly every block, kept short: malloc's alignment, a size
  // far from the bound.
  if (align <= sizeof(Header) && bytes < kBytesMask - sizeof(Header)) [[likely]] {
    const std::size_t total = bytes + sizeof(Header);
    Ledger* ledger = open_ledger;
    if (ledger != nullptr) ledger->take(static_cast<std::int64_t>(total));
    auto* h = static_cast<Header*>(std::malloc(total));
    if (h == nullptr) [[unlikely]] {
      if (ledger != nullptr) ledger->give(static_cast<std::int64_t>(total));
      throw std::bad_alloc();
    }
    h->ledger = ledger;
    h->word = total | kPlainWord;
    return h + 1;
  }
  QuietRefusal refused = QuietRefusal::None;
  void* p = allocate_block(bytes, align, refused);
  if (p == nullptr) throw_refused(refused);
  return p;
}

void* try_allocate(std::size_t bytes, std::size_t align) noexcept {
  QuietRefusal refused = QuietRefusal::None;
  void* p = allocate_block(bytes, align, refused);
  if (p == nullptr) {
    quiet_refusal = refused;
    if (refused == QuietRefusal::Claim && open_ledger != nullptr) quiet_refusal_limit = open_ledger->limit();
  }
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  Header* h = header_of(p);
  Ledger* ledger = h->ledger;
  const std::size_t total = block_bytes(h);
  void* base = static_cast<char*>(p) - offset_of(h);
  std::free(base);
  if (ledger != nullptr) ledger->give(static_cast<std::int64_t>(total));
}

void out_of_memory() {
  if (std::exchange(quiet_refusal, QuietRefusal::None) == QuietRefusal::Claim) {
    throw Refused(quiet_refusal_limit);
  }
  throw std::bad_alloc();
}

std::size_t usable(const void* p) noexcept {
  const Header* h = header_of(p);
  return block_bytes(h) - offset_of(h);
}

void* try_reallocate(void* p, std::size_t bytes) noexcept {
  void* fresh = try_allocate(bytes);
  if (fresh == nullptr || p == nullptr) return fresh;
  const std::size_t had = usable(p);
  std::memcpy(fresh, p, had < bytes ? had : bytes);
  release(p);
  return fresh;
}

// ---- ledgers -----------------------------------------------------------------

// Ledgers no evaluation and no block holds, for the next evaluations: a
// ledger is recycled by whoever gives its last byte back, which may be any
// thread, so the pool is shared; each thread keeps one aside as well.
struct LedgerPool {
  std::mutex mutex;
  Ledger* free = nullptr;
  std::atomic<std::int64_t> in_use{0};

  void put(Ledger* ledger) noexcept {
    in_use.fetch_sub(1, std::memory_order_relaxed);
    const std::lock_guard lock(mutex);
    ledger->next_ = free;
    free = ledger;
  }
  Ledger* get() {
    in_use.fetch_add(1, std::memory_order_relaxed);
    {
      const std::lock_guard lock(mutex);
      if (Ledger* ledger = free) {
        free = ledger->next_;
        return ledger;
      }
    }
    return new Ledger();  // no ledger is open here: counted against nothing
  }
};

namespace {

LedgerPool& pool() {
  static LedgerPool* p = new LedgerPool();  // never destroyed: blocks may be freed at exit
  return *p;
}

// A thread's claim besides the open ledger: the caller's data being read
// (whose ledger is set aside meanwhile).
struct ThreadClaim {
  Ledger* reading = nullptr;
};
thread_local ThreadClaim thread_claim;

}  // namespace

void Ledger::give_elsewhere(std::int64_t bytes) noexcept {
  if (held_.fetch_sub(bytes, std::memory_order_acq_rel) == bytes) pool().put(this);
}

void Ledger::check(std::int64_t bytes) const {
  if (bytes > 0 && saturating_add(live(), bytes) > limit()) refuse();
}

void Ledger::add_caller(std::int64_t bytes) noexcept {
  if (bytes <= 0) return;
  const std::int64_t caller = caller_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t share;
  limit_.store(__builtin_mul_overflow(caller, limits::kClaimShare, &share)
                   ? std::numeric_limits<std::int64_t>::max()
                   : saturating_add(limits::kClaimBytes, share),
               std::memory_order_relaxed);
}

void Ledger::refuse() const { throw Refused(limit()); }

void Ledger::open() noexcept {
  local_ = 0;
  held_.store(kOpen, std::memory_order_relaxed);
  caller_.store(0, std::memory_order_relaxed);
  limit_.store(limits::kClaimBytes, std::memory_order_relaxed);
}

void Ledger::close() noexcept {
  const std::int64_t local = std::exchange(local_, 0);
  if (held_.fetch_add(local - kOpen, std::memory_order_acq_rel) == kOpen - local) pool().put(this);
}

Ledger* current() noexcept { return open_ledger; }

void testing::refuse_take(std::int64_t n) noexcept { takes_left = takes_armed = n > 0 ? n : kNeverRefused; }

std::int64_t testing::takes() noexcept { return takes_armed - takes_left; }

std::int64_t ledgers_in_use() noexcept { return pool().in_use.load(std::memory_order_relaxed); }

Evaluation::Evaluation() {
  if (open_ledger != nullptr) return;
  // Python code run while a caller's data is read may evaluate a formula of
  // its own: it gets a claim of its own, and the reading resumes after it.
  reading_ = std::exchange(thread_claim.reading, nullptr);
  opened_ = pool().get();
  opened_->open();
  quiet_refusal = QuietRefusal::None;
  open_ledger = opened_;
}

Evaluation::~Evaluation() {
  if (opened_ == nullptr) return;
  open_ledger = nullptr;
  quiet_refusal = QuietRefusal::None;
  thread_claim.reading = reading_;
  opened_->close();
}

CallerData::CallerData() noexcept {
  ThreadClaim& claim = thread_claim;
  if (open_ledger == nullptr) {
    ledger_ = claim.reading;
    return;
  }
  ledger_ = open_ledger;
  claim.reading = open_ledger;
  open_ledger = nullptr;
  outermost_ = true;
}

CallerData::~CallerData() {
  if (!outermost_) return;
  open_ledger = ledger_;
  thread_claim.reading = nullptr;
}

Unclaimed::Unclaimed() noexcept : open_(open_ledger) { open_ledger = nullptr; }

Unclaimed::~Unclaimed() { open_ledger = open_; }

namespace {

struct StaticsMade {
  int depth = 0;
  Ledger* open = nullptr;  // set aside by the outermost
};
thread_local StaticsMade statics_made;

}  // namespace

void enter_static() noexcept {
  StaticsMade& made = statics_made;
  if (made.depth++ == 0) made.open = std::exchange(open_ledger, nullptr);
}

void leave_static() noexcept {
  StaticsMade& made = statics_made;
  if (--made.depth == 0) open_ledger = std::exchange(made.open, nullptr);
}

Charge& Charge::operator=(Charge&& o) noexcept {
  if (this != &o) {
    release();
    ledger_ = std::exchange(o.ledger_, nullptr);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

void Charge::add(std::int64_t bytes) {
  if (bytes <= 0) return;
  Ledger* ledger = ledger_ != nullptr ? ledger_ : open_ledger;
  if (ledger == nullptr) return;
  if (ledger == open_ledger) {
    ledger->take(bytes);
  } else {
    // Its evaluation has ended or runs elsewhere: counted, not checked.
    ledger->held_.fetch_add(bytes, std::memory_order_relaxed);
  }
  ledger_ = ledger;
  bytes_ += bytes;
}

void Charge::release() noexcept {
  if (ledger_ != nullptr) ledger_->give(bytes_);
  ledger_ = nullptr;
  bytes_ = 0;
}

}  // namespace expr::claim

