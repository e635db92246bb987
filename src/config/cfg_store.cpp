#include "config/cfg_store.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "util/text.h"

namespace quorvane {

namespace {

bool key_less(const CfgStore::value_type& a, const CfgStore::value_type& b) {
  return a.first < b.first;
}

uint32_t key_hash(const std::string& key) {
  return static_cast<uint32_t>(std::hash<std::string_view>()(key));
}

}  // namespace

std::string sort_fit(const std::string& key) {
  std::string out, digits;
  for (char c : key) (is_digit(c) ? digits : out) += c;
  if (digits.empty()) return out;
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  return out + digits;
}

// Returns items_.size() for an absent key, which callers take both as "not found" and as the
// position a new entry would get.
size_t CfgStore::locate(const std::string& sort_key) const {
  auto sorted_end = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  auto it = std::lower_bound(items_.begin(), sorted_end, sort_key,
                             [](const value_type& e, const std::string& k) { return e.first < k; });
  if (it != sorted_end && it->first == sort_key) return static_cast<size_t>(it - items_.begin());
  if (tail_used_ == 0) return items_.size();
  const uint32_t hash = key_hash(sort_key);
  const size_t mask = tail_.size() - 1;
  // Linear probing, which ends because index_tail() keeps at least half the slots free. The mask
  // works as a modulo because the table size is a power of two.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = tail_[i];
    if (slot == 0) return items_.size();
    const size_t pos = static_cast<size_t>(slot & 0xFFFFFFFFu) - 1;
    // The stored hash spares a string comparison for most other keys; equal hashes still need the
    // key itself compared.
    if (slot >> 32 == hash && items_[pos].first == sort_key) return pos;
  }
}

void CfgStore::index_tail(uint32_t hash, size_t pos) {
  // Grows before the table gets over half full: the ninth key would need 18 > 16, so 16 slots
  // become 32. Re-adding the old slots uses their stored hashes and recounts tail_used_ from 0.
  if (2 * (tail_used_ + 1) > tail_.size()) {
    std::vector<uint64_t> old(std::max<size_t>(16, 2 * tail_.size()), 0);
    old.swap(tail_);
    tail_used_ = 0;
    for (uint64_t slot : old)
      if (slot != 0) index_tail(static_cast<uint32_t>(slot >> 32), (slot & 0xFFFFFFFFu) - 1);
  }
  const size_t mask = tail_.size() - 1;
  size_t i = hash & mask;
  while (tail_[i] != 0) i = (i + 1) & mask;
  tail_[i] = uint64_t(hash) << 32 | (pos + 1);
  ++tail_used_;
}

void CfgStore::order() const {
  if (sorted_ == items_.size()) return;
  auto middle = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  // Lines mostly arrive in key order: only the part of the tail before its longest ordered end
  // needs sorting, then two merges.
  auto ordered_from = items_.end() - 1;
  while (ordered_from != middle && !key_less(*ordered_from, *(ordered_from - 1))) --ordered_from;
  std::sort(middle, ordered_from, key_less);
  std::inplace_merge(middle, ordered_from, items_.end(), key_less);
  std::inplace_merge(items_.begin(), middle, items_.end(), key_less);
  sorted_ = items_.size();
  // The merges moved entries, so the indexed positions no longer hold.
  std::vector<uint64_t>().swap(tail_);
  tail_used_ = 0;
}

CfgStore::mapped_type& CfgStore::operator[](const std::string& sort_key) {
  size_t pos = locate(sort_key);
  if (pos < items_.size()) return items_[pos].second;
  // The index keeps position + 1 in 32 bits.
  if (pos >= UINT32_MAX) throw std::length_error("CfgStore: too many settings");
  items_.emplace_back(sort_key, mapped_type());
  index_tail(key_hash(sort_key), pos);
  return items_.back().second;
}

CfgStore::mapped_type& CfgStore::at(const std::string& sort_key) {
  size_t pos = locate(sort_key);
  if (pos == items_.size()) throw std::out_of_range("CfgStore::at: " + sort_key);
  return items_[pos].second;
}

const CfgStore::mapped_type& CfgStore::at(const std::string& sort_key) const {
  return const_cast<CfgStore*>(this)->at(sort_key);
}

// Does not sort first, so stepping on from the result may pass through tail entries out of key
// order.
CfgStore::iterator CfgStore::find(const std::string& sort_key) {
  return items_.begin() + static_cast<std::ptrdiff_t>(locate(sort_key));
}

CfgStore::const_iterator CfgStore::find(const std::string& sort_key) const {
  return items_.cbegin() + static_cast<std::ptrdiff_t>(locate(sort_key));
}

size_t CfgStore::erase(const std::string& sort_key) {
  // Runs even when the key turns out to be absent, so entries may move although 0 is returned.
  order();  // positions of a sorted run need no index
  size_t pos = locate(sort_key);
  if (pos == items_.size()) return 0;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
  sorted_ = items_.size();
  return 1;
}

void CfgStore::clear() {
  // swap, not clear: a store of 100,000 settings gives its memory back
  std::vector<value_type>().swap(items_);
  std::vector<uint64_t>().swap(tail_);
  tail_used_ = 0;
  sorted_ = 0;
}

bool CfgStore::operator==(const CfgStore& other) const {
  order();
  other.order();
  return items_ == other.items_;
}

}  // namespace quorvane
