#include "core/proxies_answer.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace quorvex {

namespace {

std::size_t slotsFor(std::size_t count) {
  // At most half full.
  std::size_t n = 16;
  while (n < count * 2) n *= 2;
  return n;
}

}  // namespace

void ProxyNameIndex::reserve(std::size_t count) {
  if (slotsFor(count) <= slots_.size()) return;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slotsFor(count)));
  size_ = 0;
  for (const Slot& slot : old)
    if (slot.used) insert(slot.name, slot.place);
}

void ProxyNameIndex::grow() { reserve(std::max<std::size_t>(size_ + 1, slots_.size())); }

bool ProxyNameIndex::insert(std::string_view name, std::size_t place) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = Slot{name, place, true};
      ++size_;
      return true;
    }
    if (slot.name == name) return false;
  }
}

std::optional<std::size_t> ProxyNameIndex::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.used) return std::nullopt;
    if (slot.name == name) return slot.place;
  }
}

}  // namespace quorvex
