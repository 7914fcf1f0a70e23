/*
 * ParseCache maps a formula's exact text to one shared parsed tree and evicts the least recently
 * used entry beyond its capacity. It never stores a text that fails to parse. attach pins a host
 * object to a live tree's entry, and later calls get the first one back.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "syntax/lexer.hpp"
#include "syntax/parse_cache.hpp"

namespace expr::syntax {
namespace {

Text numbered(int i) { return utf8_to_text("x + " + std::to_string(i)); }

TEST(ParseCache, SharesOneTreePerTextUntilEvicted) {
  ParseCache cache(32);
  const TreePtr first = cache.get(U"a + b").tree;
  EXPECT_EQ(cache.get(U"a + b").tree, first);
  EXPECT_NE(cache.get(U"a+b").tree, first);  // spacing makes another entry

  for (int i = 0; i < 31; ++i) cache.get(numbered(i));
  EXPECT_EQ(cache.size(), 32u);
  // 31 newer texts plus "a+b": "a + b" was the least recently used.
  const TreePtr again = cache.get(U"a + b").tree;
  // The text is parsed again into a new tree of the same shape.
  EXPECT_NE(again, first);
  EXPECT_EQ(to_compact_string(*again), to_compact_string(*first));
}

TEST(ParseCache, UseRefreshesAnEntry) {
  // With capacity 3, the calls k, a, k leave the order a, k. Adding b and then c evicts a, the
  // oldest, so k survives.
  ParseCache cache(3);
  const TreePtr kept = cache.get(U"k").tree;
  cache.get(U"a");
  cache.get(U"k");
  cache.get(U"b");
  cache.get(U"c");
  EXPECT_EQ(cache.get(U"k").tree, kept);
}

TEST(ParseCache, NeverStoresAFailingText) {
  ParseCache cache;
  for (int i = 0; i < 2; ++i) EXPECT_THROW(cache.get(U"x + y +"), SyntaxError);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ParseCache, KeepsTheFirstHostObjectWithItsEntry) {
  ParseCache cache(1);
  const TreePtr tree = cache.get(U"x").tree;
  auto first = std::make_shared<int>(1);
  EXPECT_EQ(cache.attach(tree, first), first);
  EXPECT_EQ(cache.attach(tree, std::make_shared<int>(2)), first);
  EXPECT_EQ(cache.get(U"x").host, first);
  cache.get(U"y");  // evicts x
  auto orphan = std::make_shared<int>(3);
  // Once the entry is gone, attach returns whatever object it was given.
  EXPECT_EQ(cache.attach(tree, orphan), orphan);
}

TEST(ParseCache, StaysCoherentUnderConcurrentUse) {
  ParseCache cache(8);
  std::vector<std::thread> threads;
  // Four threads request 20 texts through 8 slots, so entries are evicted constantly. Every tree
  // handed back must belong to the text asked for.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        const Text text = numbered((i * 7 + t) % 20);
        EXPECT_EQ(cache.get(text).tree->source, text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace expr::syntax
