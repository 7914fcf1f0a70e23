#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/text.hpp"
#include "syntax/tree.hpp"

namespace expr::syntax {

// The trees of the most recently used formula texts, keyed by the exact text.
// A hit hands out the very tree it stored; failing texts are never stored.
// Each entry can also carry one object of the host's (the binding keeps its
// Python tree there, so that the same text gives the same object).
class ParseCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 32;

  struct Entry {
    TreePtr tree;
    std::shared_ptr<void> host;
  };

  explicit ParseCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The entry for `formula`, parsed on a miss. Threads that miss on the same
  // text at once may each parse it; the first to store wins.
  Entry get(TextView formula);

  // Stores `host` with the entry that holds `tree`, unless the entry is gone
  // or already has one; returns the object now kept with the entry (or `host`
  // itself when the entry is gone).
  std::shared_ptr<void> attach(const TreePtr& tree, std::shared_ptr<void> host);

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

  // Lookups that found their entry, and lookups that parsed, since the start
  // or the last clear().
  struct Statistics {
    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t size = 0;
  };
  Statistics statistics() const;

  // Drops every entry and resets the counts. Trees already handed out stay
  // valid; the next lookup of any text parses it again.
  void clear();

 private:
  using Order = std::list<std::pair<Text, Entry>>;

  std::size_t capacity_;
  mutable std::mutex mutex_;
  Order order_;  // most recently used first
  std::unordered_map<TextView, Order::iterator> index_;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

// The one cache of the process, shared by every caller. Never destroyed, so
// entries holding host objects outlive the host's own shutdown safely.
ParseCache& shared_parse_cache();

}  // namespace expr::syntax
