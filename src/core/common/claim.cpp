#include "common/claim.hpp"

#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"

namespace expr::claim {

namespace {

// A thread's claim: the ledger of the evaluation running on it (null while
// the caller's data is read, which sets it aside as `reading`), and the one
// before it, kept for the next evaluation while nothing holds a share of it.
// One record, so that a claim's bookkeeping costs one look-up of the
// thread's storage.
struct ThreadClaim {
  std::shared_ptr<Ledger> owner;  // of `open`, or of `reading` while it is set aside
  Ledger* open = nullptr;
  Ledger* reading = nullptr;
  std::shared_ptr<Ledger> spare;
};

thread_local ThreadClaim thread_claim;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

}  // namespace

std::int64_t Ledger::limit() const {
  std::int64_t share;
  if (__builtin_mul_overflow(caller_.load(std::memory_order_relaxed), limits::kClaimShare, &share))
    return std::numeric_limits<std::int64_t>::max();
  return saturating_add(limits::kClaimBytes, share);
}

void Ledger::check(std::int64_t bytes) const {
  if (bytes > 0 && saturating_add(live(), bytes) > limit()) refuse();
}

void Ledger::take(std::int64_t bytes) {
  if (bytes <= 0) return;
  const std::int64_t was = live_.fetch_add(bytes, std::memory_order_relaxed);
  if (saturating_add(was, bytes) > limit()) {
    give(bytes);
    refuse();
  }
}

void Ledger::add_caller(std::int64_t bytes) noexcept {
  if (bytes > 0) caller_.fetch_add(bytes, std::memory_order_relaxed);
}

void Ledger::refuse() const {
  throw Error(ErrorKind::Memory, "the formula would hold more than " + std::to_string(limit()) + " bytes beyond its inputs");
}

Ledger* current() noexcept { return thread_claim.open; }

std::shared_ptr<Ledger> current_shared() noexcept {
  const ThreadClaim& claim = thread_claim;
  return claim.open == nullptr ? nullptr : claim.owner;
}

void Ledger::reset() noexcept {
  live_.store(0, std::memory_order_relaxed);
  caller_.store(0, std::memory_order_relaxed);
}

Evaluation::Evaluation() {
  ThreadClaim& claim = thread_claim;
  if (claim.open != nullptr) return;
  outer_owner_ = std::move(claim.owner);
  // The last evaluation's ledger again, unless a buffer it made still lives.
  if (claim.spare && claim.spare.use_count() == 1) {
    claim.owner = std::move(claim.spare);
    claim.owner->reset();
  } else {
    claim.owner = std::make_shared<Ledger>();
  }
  claim.open = claim.owner.get();
  opened_ = true;
}

Evaluation::~Evaluation() {
  if (!opened_) return;
  ThreadClaim& claim = thread_claim;
  claim.open = nullptr;
  claim.spare = std::move(claim.owner);
  claim.owner = std::move(outer_owner_);
}

CallerData::CallerData() {
  ThreadClaim& claim = thread_claim;
  if (claim.open == nullptr) {
    ledger_ = claim.reading;
    return;
  }
  ledger_ = claim.open;
  outer_ = claim.reading;
  claim.reading = claim.open;
  claim.open = nullptr;
  outermost_ = true;
}

CallerData::~CallerData() {
  if (!outermost_) return;
  ThreadClaim& claim = thread_claim;
  claim.open = ledger_;
  claim.reading = outer_;
}

void Charge::add(std::int64_t bytes) {
  if (bytes <= 0) return;
  if (!ledger_) {
    const ThreadClaim& claim = thread_claim;
    if (claim.open == nullptr) return;
    ledger_ = claim.owner;
  }
  ledger_->take(bytes);
  bytes_ += bytes;
}

}  // namespace expr::claim
