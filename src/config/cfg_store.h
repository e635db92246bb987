// The configuration store: sort key -> (key, value), walked in sort-key order.
//
// A panel's settings are walked whole far more often than they change (every configuration
// document, every CONFIG.INI export), so they live in one array in key order instead of a tree
// of scattered nodes: a walk then reads memory front to back. Keys added since the last walk
// wait in an unsorted tail with a hash index and are merged in by the next walk.
//
// Like a vector's, entries move when a key is added and on an ordered walk (begin): hold keys,
// not references, across those. Like every container of the record, it is used under
// http_mutex only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The sort key of a configuration key: its digits moved to the end and padded to three, so that
// "rl2" comes before "rl10".
std::string sort_fit(const std::string& key);

class CfgStore {
 public:
  using mapped_type = std::pair<std::string, std::string>;  // (key, value)
  using value_type = std::pair<std::string, mapped_type>;   // sort key first
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  // Entry of the sort key, added empty when absent.
  mapped_type& operator[](const std::string& sort_key);
  mapped_type& at(const std::string& sort_key);  // throws std::out_of_range when absent
  const mapped_type& at(const std::string& sort_key) const;
  iterator find(const std::string& sort_key);
  const_iterator find(const std::string& sort_key) const;
  size_t count(const std::string& sort_key) const { return find(sort_key) == end() ? 0 : 1; }
  size_t erase(const std::string& sort_key);
  void clear();
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // In sort-key order.
  const_iterator begin() const {
    order();
    return items_.cbegin();
  }
  const_iterator end() const { return items_.cend(); }

  bool operator==(const CfgStore& other) const;

 private:
  size_t locate(const std::string& sort_key) const;  // position, or size() when absent
  void index_tail(uint32_t hash, size_t pos);
  void order() const;

  // Sorted front [0, sorted_) and the tail of keys added since. The tail's index is an open
  // addressing table of (hash << 32 | position + 1), 0 marking a free slot: no node and no copy of
  // the key per setting, which a bulk load of a CONFIG.INI would pay for every line.
  mutable std::vector<value_type> items_;
  mutable size_t sorted_ = 0;
  mutable std::vector<uint64_t> tail_;
  mutable size_t tail_used_ = 0;
};

}  // namespace quorvane
