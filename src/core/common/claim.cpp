#include "common/claim.hpp"

#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"

namespace expr::claim {

namespace {

thread_local std::shared_ptr<Ledger> open_ledger;
// The ledger set aside while the caller's data is read, for the reads nested
// in that one (the items of a caller's list).
thread_local std::shared_ptr<Ledger> reading_ledger;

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

Ledger* current() noexcept { return open_ledger.get(); }

Evaluation::Evaluation() {
  if (open_ledger) return;
  open_ledger = std::make_shared<Ledger>();
  opened_ = true;
}

Evaluation::~Evaluation() {
  if (opened_) open_ledger.reset();
}

CallerData::CallerData() {
  if (!open_ledger) {
    ledger_ = reading_ledger;
    return;
  }
  ledger_ = std::move(open_ledger);
  outer_ = std::move(reading_ledger);
  reading_ledger = ledger_;
  outermost_ = true;
}

CallerData::~CallerData() {
  if (!outermost_) return;
  reading_ledger = std::move(outer_);
  open_ledger = std::move(ledger_);
}

void Charge::add(std::int64_t bytes) {
  if (bytes <= 0) return;
  if (!ledger_) {
    if (!open_ledger) return;
    ledger_ = open_ledger;
  }
  ledger_->take(bytes);
  bytes_ += bytes;
}

}  // namespace expr::claim
