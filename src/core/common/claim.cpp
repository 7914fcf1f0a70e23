#include "common/claim.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/limits.hpp"

namespace expr::claim {

namespace {

// The ledger open on this thread. Read at every allocation, so in the
// thread's static block: one load, no call to find the module's storage.
[[gnu::tls_model("initial-exec")]] thread_local Ledger* open_ledger = nullptr;
// Whether the claim refused the last block asked for without an exception.
thread_local bool refused_quietly = false;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// Each block starts with the ledger it was taken from and a word holding
// its size, the distance of the user's memory from the block's start (as a
// power of two) and a tag: release() finds there whom to give the bytes
// back to, and leaves to free() a block some other allocator made (what a
// library allocated before its hooks were set).
struct Header {
  Ledger* ledger;
  std::uint64_t word;
};
static_assert(sizeof(Header) == 16);

constexpr std::uint64_t kTag = std::uint64_t{0xC1A1} << 48;
constexpr std::uint64_t kTagMask = std::uint64_t{0xFFFF} << 48;
constexpr int kShiftBit = 42;
constexpr std::uint64_t kBytesMask = (std::uint64_t{1} << kShiftBit) - 1;

Header* header_of(const void* p) { return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(p)) - sizeof(Header)); }

// The word of a block at malloc's alignment, but for its size.
constexpr std::uint64_t kPlainWord = kTag | (std::uint64_t{4} << kShiftBit);
static_assert(std::size_t{1} << 4 == sizeof(Header));

bool ours(const Header* h) { return (h->word & kTagMask) == kTag; }

std::size_t block_bytes(const Header* h) { return static_cast<std::size_t>(h->word & kBytesMask); }

std::size_t offset_of(const Header* h) { return std::size_t{1} << ((h->word >> kShiftBit) & 63); }

}  // namespace

inline void Ledger::take(std::int64_t bytes) {
  if (saturating_add(live(), bytes) > limit()) refuse();
  local_ += bytes;
}

inline void Ledger::give(std::int64_t bytes) noexcept {
  if (this == open_ledger) {
    local_ -= bytes;
    return;
  }
  give_elsewhere(bytes);
}

namespace {

// A block of `bytes` usable bytes; null where the system has none. Throws
// the claim's error past the claim unless `quiet`, which gives null then too.
void* allocate_block(std::size_t bytes, std::size_t align, bool quiet) {
  if (align < sizeof(Header)) align = sizeof(Header);
  const std::size_t offset = align;
  std::size_t total;
  if (__builtin_add_overflow(bytes, offset, &total) || total > kBytesMask) {
    if (quiet) return nullptr;
    if (Ledger* ledger = open_ledger) ledger->check(std::numeric_limits<std::int64_t>::max());
    throw std::bad_alloc();
  }
  Ledger* ledger = open_ledger;
  if (ledger != nullptr) {
    if (quiet) {
      if (!fits(static_cast<std::int64_t>(total))) {
        refused_quietly = true;
        return nullptr;
      }
      ledger->take(static_cast<std::int64_t>(total));  // fits: only this thread takes from it
    } else {
      ledger->take(static_cast<std::int64_t>(total));
    }
  }
  void* base = offset == sizeof(Header) ? std::malloc(total) : std::aligned_alloc(align, (total + align - 1) & ~(align - 1));
  if (base == nullptr) {
    if (ledger != nullptr) ledger->give(static_cast<std::int64_t>(total));
    return nullptr;
  }
  char* user = static_cast<char*>(base) + offset;
  Header* h = header_of(user);
  h->ledger = ledger;
  h->word = total | (static_cast<std::uint64_t>(__builtin_ctzll(offset)) << kShiftBit) | kTag;
  return user;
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
  void* p = allocate_block(bytes, align, false);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* try_allocate(std::size_t bytes, std::size_t align) noexcept {
  try {
    return allocate_block(bytes, align, true);
  } catch (...) {
    return nullptr;
  }
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  Header* h = header_of(p);
  if (!ours(h)) {
    std::free(p);
    return;
  }
  Ledger* ledger = h->ledger;
  const std::size_t total = block_bytes(h);
  void* base = static_cast<char*>(p) - offset_of(h);
  h->word = 0;  // a second release of the block is no longer taken for ours
  std::free(base);
  if (ledger != nullptr) ledger->give(static_cast<std::int64_t>(total));
}

void out_of_memory() {
  Ledger* ledger = open_ledger;
  if (std::exchange(refused_quietly, false) && ledger != nullptr) ledger->refuse();
  throw std::bad_alloc();
}

std::size_t usable(const void* p) noexcept {
  const Header* h = header_of(p);
  return block_bytes(h) - offset_of(h);
}

void* try_reallocate(void* p, std::size_t bytes) noexcept {
  if (p != nullptr && !ours(header_of(p))) return std::realloc(p, bytes);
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

void Ledger::refuse() const {
  const Unclaimed unclaimed;  // the message itself must not be refused
  throw Error(ErrorKind::Memory, "the formula would hold more than " + std::to_string(limit()) + " bytes beyond its inputs");
}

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

std::int64_t ledgers_in_use() noexcept { return pool().in_use.load(std::memory_order_relaxed); }

Evaluation::Evaluation() {
  if (open_ledger != nullptr) return;
  // Python code run while a caller's data is read may evaluate a formula of
  // its own: it gets a claim of its own, and the reading resumes after it.
  reading_ = std::exchange(thread_claim.reading, nullptr);
  opened_ = pool().get();
  opened_->open();
  open_ledger = opened_;
}

Evaluation::~Evaluation() {
  if (opened_ == nullptr) return;
  open_ledger = nullptr;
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

