#pragma once
// A hash for the many short names of a large profile or core answer (node
// and group names, member lists): eight bytes a step, multiplied and
// folded. It spreads such names well enough at a fraction of the cost of
// the standard library's byte hash. Not for keys an adversary picks to
// collide where that would matter; probing tables stay correct either way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvex {

inline std::uint64_t nameHash(std::string_view name) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t h = n * k;
  auto mix = [&](std::uint64_t w) {
    h = (h ^ w) * k;
    h ^= h >> 29;
  };
  std::uint64_t w;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      mix(w);
    }
    // The last bytes as the last eight, overlapping the step before.
    if (i < n) {
      std::memcpy(&w, p + n - 8, 8);
      mix(w);
    }
  } else if (n) {
    w = 0;
    for (std::size_t i = 0; i < n; ++i)
      w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    mix(w);
  }
  h *= k;
  return h ^ (h >> 32);
}

struct NameHash {
  std::size_t operator()(std::string_view name) const {
    return static_cast<std::size_t>(nameHash(name));
  }
};

}  // namespace quorvex
