#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "common/limits.hpp"
#include "host/external.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/infer.hpp"

namespace expr::value {
namespace {

constexpr std::int64_t kClaim = limits::kClaimBytes;

// "ok", or "refused" where `f` raises the claim's MemoryError.
std::string outcome(const std::function<void()>& f) {
  try {
    f();
  } catch (const claim::Refused& e) {
    EXPECT_NE(std::string(e.what()).find("beyond its inputs"), std::string::npos) << e.what();
    return "refused";
  }
  return "ok";
}

std::int64_t live() { return claim::current()->live(); }

TEST(Claim, ElementsCountAtTheirSize) {
  EXPECT_EQ(element_bytes(ElementType::boolean()), 1);
  EXPECT_EQ(element_bytes(ElementType::float64()), 8);
  EXPECT_EQ(element_bytes(ElementType::str(65536)), 262144);
  EXPECT_EQ(element_bytes(ElementType::str(0)), 4);  // numpy's <U1 at least
  EXPECT_EQ(add_bytes(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(multiply_bytes(std::int64_t{1} << 62, 4), INT64_MAX);
}

// A library that reports "no memory" after a block asked for quietly was
// refused: the claim's error where the claim refused it in this evaluation,
// the system's otherwise (a refusal of an earlier evaluation is not this
// one's). The claim's error is an allocation failure, which no catch of the
// engine's own errors takes.
TEST(Claim, ALibrarysReportNamesWhatRefusedInItsOwnEvaluation) {
  {
    const claim::Evaluation evaluation;
    claim::testing::refuse_take(1);
    EXPECT_EQ(claim::try_allocate(64), nullptr);
    EXPECT_THROW(claim::out_of_memory(), claim::Refused);
    claim::testing::refuse_take(1);
    EXPECT_EQ(claim::try_allocate(64), nullptr);
    claim::testing::refuse_take(1);
    EXPECT_THROW(static_cast<void>(std::make_unique<char[]>(8)), std::bad_alloc);
  }
  claim::testing::refuse_take(0);
  const claim::Evaluation later;
  try {
    claim::out_of_memory();
  } catch (const claim::Refused&) {
    ADD_FAILURE() << "an earlier evaluation's refusal reported as this one's";
  } catch (const std::bad_alloc&) {
  }
  claim::testing::refuse_take(1);
  try {
    static_cast<void>(std::make_unique<char[]>(8));
    ADD_FAILURE() << "not refused";
  } catch (const Error&) {
    ADD_FAILURE() << "the claim's refusal taken for an engine error";
  } catch (const claim::Refused&) {
  }
  claim::testing::refuse_take(0);
}

TEST(Claim, IsInclusiveSaturatesAndCountsNothingOutsideAnEvaluation) {
  EXPECT_EQ(outcome([] { check_built(INT64_MAX, 8); }), "ok");  // no evaluation: nothing counted
  const claim::Evaluation evaluation;
  struct Row {
    std::int64_t count, each;
    const char* outcome;
  };
  // What is left of the claim fits, to the byte.
  const std::int64_t room = kClaim - live();
  EXPECT_EQ(outcome([&] { check_built(room, 1); }), "ok");
  EXPECT_EQ(outcome([&] { check_built(room + 1, 1); }), "refused");
  const Row rows[] = {
      {kClaim / 8 + 1, 8, "refused"},  // 2**26 float64 and one: past the claim itself
      {kClaim / 262144 + 1, 262144, "refused"},  // texts of 2**16 code points
      {std::int64_t{1} << 62, std::int64_t{1} << 62, "refused"},  // a product past int64
      {-5, 8, "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " x " + std::to_string(row.each));
    EXPECT_EQ(outcome([&] { check_built(row.count, row.each); }), row.outcome);
  }
}

TEST(Claim, IsOneForTheWholeEvaluationAndGivenBackAsMemoryIsFreed) {
  const claim::Evaluation evaluation;
  // Just under half the claim each, with their records.
  const Shape half = Shape::vector((std::int64_t{1} << 25) - 1024);
  {
    const Array a = Array::zeros(ElementType::float64(), half);
    EXPECT_GE(live(), kClaim / 2 - 8192);
    EXPECT_LT(live(), kClaim / 2);
    // A second array of the same size fits, a third does not: the claim is
    // one for the evaluation, not one per array.
    const Array b = Array::zeros(ElementType::float64(), half);
    EXPECT_EQ(outcome([&] { Array::zeros(ElementType::float64(), Shape::vector(4096)); }), "refused");
    {
      // A nested evaluation takes from the same claim.
      const claim::Evaluation nested;
      EXPECT_EQ(outcome([&] { Array::zeros(ElementType::float64(), Shape::vector(4096)); }), "refused");
    }
  }
  EXPECT_EQ(live(), 0);
  // Texts take their code points and their record as they are made.
  {
    const Value text = Value::str(Text(1000, U'a'));
    EXPECT_GE(live(), 4004);
    EXPECT_LT(live(), 4200);
  }
  EXPECT_EQ(live(), 0);
}

TEST(Claim, EveryAllocationTakesWhatItAllocatesAndGivesItBackWhereverItIsFreed) {
  std::vector<double> outside(8);  // made outside an evaluation: counted nowhere
  const std::int64_t in_use = claim::ledgers_in_use();
  std::vector<double> kept_after;
  {
    const claim::Evaluation evaluation;
    {
      std::vector<double> kept(1000);
      const std::int64_t one = live();
      EXPECT_GE(one, 8000);
      EXPECT_LE(one, 8000 + 32);
      std::vector<double> moved = std::move(kept);
      std::vector<double> swapped(1000);
      std::swap(moved, swapped);
      EXPECT_EQ(live(), 2 * one);
      swapped.clear();
      swapped.shrink_to_fit();
      EXPECT_EQ(live(), one);
      // Past the claim an allocation is refused before it is made, and the
      // container holds what it held.
      EXPECT_EQ(outcome([&] { moved.resize(std::size_t{1} << 27); }), "refused");
      EXPECT_EQ(outcome([] { std::vector<char>(std::size_t{1} << 40); }), "refused");
      EXPECT_EQ(outcome([] { std::vector<char>(std::size_t{1} << 60); }), "refused");
      EXPECT_EQ(live(), one);
      outside = std::vector<double>();  // freed here, counted nowhere: nothing given back
      EXPECT_EQ(live(), one);
      kept_after = std::move(moved);
    }
    EXPECT_GT(live(), 0);
  }
  // What outlives its evaluation holds its ledger until it is freed, on any
  // thread; then the ledger is free for another evaluation.
  EXPECT_EQ(claim::ledgers_in_use(), in_use + 1);
  std::thread([&] { kept_after = std::vector<double>(); }).join();
  EXPECT_EQ(claim::ledgers_in_use(), in_use);
}

TEST(Claim, TheCallersDataIsNotTakenAndRaisesTheClaimByItsShare) {
  const claim::Evaluation evaluation;
  const std::int64_t bytes = std::int64_t{1} << 20;
  {
    claim::CallerData caller;
    // What reading the caller's data makes is its own.
    const Array copy = Array::zeros(ElementType::float64(), Shape::vector(bytes / 8));
    caller.add(bytes);
    {
      claim::CallerData nested;  // the items of a caller's list
      nested.add(bytes);
    }
    EXPECT_EQ(claim::current(), nullptr);
  }
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(claim::current()->limit(), kClaim + 2 * bytes * limits::kClaimShare);
  EXPECT_EQ(outcome([&] { check_built(kClaim + 2 * bytes * limits::kClaimShare, 1); }), "ok");
  EXPECT_EQ(outcome([&] { check_built(kClaim + 2 * bytes * limits::kClaimShare + 1, 1); }), "refused");
}

TEST(Claim, LiteralsOfArraysAreLaidOutFromTheirStorage) {
  const claim::Evaluation evaluation;
  // Two arrays of 128 MiB: the literal takes its 256 MiB, and no node per element.
  const std::int64_t n = (std::int64_t{1} << 24) - 512;
  const Value x = Value::array(Array::zeros(ElementType::float64(), Shape::vector(n)));
  const Value y = Value::array(Array::zeros(ElementType::float64(), Shape::vector(n)).flip());
  const std::int64_t before = live();
  const std::vector<Value> items{x, y};
  const Array stacked = array_from_values(items);
  EXPECT_EQ(stacked.shape(), Shape::matrix(2, n));
  EXPECT_EQ(stacked.type(), ElementType::float64());
  EXPECT_GE(live() - before, 16 * n);
  EXPECT_LT(live() - before, 16 * n + 4096);
  // Past the claim: refused before the result is allocated.
  const std::vector<Value> more{x, x, x, x};
  EXPECT_EQ(outcome([&] { array_from_values(more); }), "refused");
}

TEST(ReturnedBytes, CountSlotsAndTheObjectsMadeForThem) {
  const std::int64_t slot = 8;
  EXPECT_EQ(host::returned_bytes(Array::of_bools({true, false})), 2 * slot);  // shared objects
  EXPECT_EQ(host::returned_bytes(Array::of_float64({1.5, 2.5})), 2 * (slot + 32));
  // Texts at the narrowest kind that holds them: ASCII, then 1, 2, 4 bytes a code point.
  const Array texts = Array::of_text({"ab", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"});
  EXPECT_EQ(host::returned_bytes(texts), 4 * slot + (48 + 3) + (72 + 2) + (72 + 4) + (72 + 8));
  const Array objects = Array::of_objects({Value::str(U"ab"), Value(), Value::integer(std::int64_t{1})});
  EXPECT_EQ(host::returned_bytes(objects), 3 * slot + (48 + 3) + 32);
  // A strided view counts the elements it shows, an empty one nothing.
  EXPECT_EQ(host::returned_bytes(texts.slice(0, 4, 2)), 2 * slot + (48 + 3) + (72 + 4));
  EXPECT_EQ(host::returned_bytes(texts.slice(0, 0, 1)), 0);
}

TEST(ReturnedBytes, TheListTakesFromTheSameClaim) {
  // 2**22 floats: 32 MiB as numbers, 160 MiB as a list; with 400 MiB held
  // besides, the list no longer fits.
  const claim::Evaluation evaluation;
  const Array floats = Array::zeros(ElementType::float64(), Shape::vector(std::int64_t{1} << 22));
  EXPECT_EQ(outcome([&] { host::check_returned(floats); }), "ok");
  const claim::Charge held(400 << 20);
  EXPECT_EQ(outcome([&] { host::check_returned(floats); }), "refused");
  // Texts of 1024 code points, 2**16 of them (one broadcast): ASCII fits, four
  // bytes a code point do not.
  const Shape many = Shape::vector(std::int64_t{1} << 16);
  const auto texts = [&](const std::string& text) { return Array::of_text({text.c_str()}).broadcast_to(many); };
  EXPECT_EQ(outcome([&] { host::check_returned(texts(std::string(1024, 'a'))); }), "ok");
  std::string wider;
  for (int i = 0; i < 1024; ++i) wider += "\xf0\x9f\x98\x80";
  EXPECT_EQ(outcome([&] { host::check_returned(texts(wider)); }), "refused");
}

}  // namespace
}  // namespace expr::value
