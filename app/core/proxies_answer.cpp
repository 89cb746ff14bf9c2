/*
 * Finds names by linear probing: the low bits of a hash pick the first slot, and its high 32 bits
 * form a tag checked before the text. Slots hold item numbers and items hold buffer offsets, so
 * growing either store leaves the references valid. A probe ends at a match or a free slot, so an
 * insert grows the table before it probes.
 */
#include "core/proxies_answer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/text/name_hash.h"

namespace quorvex {

namespace {

// The result is a power of two, which the `size - 1` masks rely on: 8 names give 16 slots, 9 give
// 32.
std::size_t slotsFor(std::size_t count) {
  // At most half full.
  std::size_t n = 16;
  while (n < count * 2) n *= 2;
  return n;
}

std::uint64_t hashOf(std::string_view name) {
  return nameHash(name);
}

std::uint32_t tagOf(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

void ProxyNameIndex::reserve(std::size_t count, std::size_t bytes) {
  items_.reserve(count);
  names_.reserve(bytes);
  if (slotsFor(count) > slots_.size()) rehash(slotsFor(count));
}

void ProxyNameIndex::rehash(std::size_t slotCount) {
  slots_.assign(slotCount, Slot{});
  const std::size_t mask = slotCount - 1;
  for (std::size_t n = 0; n < items_.size(); ++n) {
    const std::uint64_t hash = hashOf(nameAt(n));
    std::size_t i = hash & mask;
    while (slots_[i].item) i = (i + 1) & mask;
    slots_[i] = Slot{tagOf(hash), static_cast<std::uint32_t>(n + 1)};
  }
}

bool ProxyNameIndex::insert(std::string_view name, std::size_t place) {
  return insert(name, place, hashOf(name));
}

// `hash` must equal `nameHash(name)`, because `rehash` and `find` compute it anew from the text.
bool ProxyNameIndex::insert(std::string_view name, std::size_t place, std::uint64_t hash) {
  // With 16 slots the ninth name asks for 18, so `slotsFor(16)` makes 32. A duplicate can trigger
  // this too.
  if ((size_ + 1) * 2 > slots_.size())
    rehash(slotsFor(std::max<std::size_t>(size_ + 1, slots_.size())));
  const std::uint32_t tag = tagOf(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.item) {
      // The offset is the buffer's length before the append below.
      items_.push_back(Item{static_cast<std::uint32_t>(names_.size()),
                            static_cast<std::uint32_t>(name.size()),
                            static_cast<std::uint32_t>(place)});
      names_.append(name);
      slot = Slot{tag, static_cast<std::uint32_t>(items_.size())};
      ++size_;
      return true;
    }
    if (slot.tag == tag) {
      if (sameName(nameAt(slot.item - 1), name)) return false;
    }
  }
}

std::optional<std::size_t> ProxyNameIndex::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t hash = hashOf(name);
  const std::uint32_t tag = tagOf(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.item) return std::nullopt;
    if (slot.tag == tag) {
      if (sameName(nameAt(slot.item - 1), name)) return items_[slot.item - 1].place;
    }
  }
}

}  // namespace quorvex
