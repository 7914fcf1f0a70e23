/*
 * Keeps the trees of recently used formula texts in a list ordered by use and bounded by
 * capacity_, with index_ mapping each text to its list node, all under one mutex. get moves a hit
 * to the front; on a miss it parses without the lock, then stores the tree at the front and evicts
 * from the back. Dropped entries are spliced into a local list, so they are destroyed only after
 * the lock is released.
 */
#include "syntax/parse_cache.hpp"

#include <utility>

#include "syntax/parser.hpp"

namespace expr::syntax {

ParseCache::Entry ParseCache::get(TextView formula) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(formula); found != index_.end()) {
      ++hits_;
      // splice relinks the node where it is, so the iterator kept in index_ stays valid.
      order_.splice(order_.begin(), order_, found->second);
      return found->second->second;
    }
    ++misses_;
  }

  TreePtr tree = parse(formula);  // outside the lock: parses may run at once

  // Dropped entries are destroyed after the lock is released: their host
  // objects may run arbitrary release code.
  Order evicted;
  Entry result;
  {
    std::lock_guard lock(mutex_);
    // Another thread stored this text while this one was parsing; its tree wins and the fresh one
    // is dropped.
    if (auto found = index_.find(formula); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return found->second->second;
    }
    order_.emplace_front(Text(formula), Entry{std::move(tree), nullptr});
    index_.emplace(TextView(order_.front().first), order_.begin());
    while (order_.size() > capacity_) {
      index_.erase(TextView(order_.back().first));
      evicted.splice(evicted.begin(), order_, std::prev(order_.end()));
    }
    result = order_.front().second;
  }
  return result;
}

std::shared_ptr<void> ParseCache::attach(const TreePtr& tree, std::shared_ptr<void> host) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(TextView(tree->source));
  // Comparing the trees keeps a host object off an entry that was parsed again after the tree it
  // was made for was evicted.
  if (found == index_.end() || found->second->second.tree != tree) return host;
  Entry& entry = found->second->second;
  if (!entry.host) entry.host = std::move(host);
  return entry.host;
}

ParseCache& shared_parse_cache() {
  static ParseCache* cache = new ParseCache();
  return *cache;
}

std::size_t ParseCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace expr::syntax

namespace expr::syntax {

ParseCache::Statistics ParseCache::statistics() const {
  std::lock_guard lock(mutex_);
  return Statistics{hits_, misses_, order_.size()};
}

void ParseCache::clear() {
  Order dropped;  // destroyed after the lock is released, as evicted entries are
  {
    std::lock_guard lock(mutex_);
    index_.clear();
    dropped.swap(order_);
    hits_ = 0;
    misses_ = 0;
  }
}

}  // namespace expr::syntax
