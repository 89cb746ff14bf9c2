#pragma once
// A hash and a comparison for the many short names of a large profile or core answer (node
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

// Whether two such names are the same text: eight bytes a step in place,
// where the library's comparison is a call that costs more than a short
// name's bytes.
inline bool sameName(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::uint64_t x, y;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return false;
    }
    if (i == n) return true;
    // The last bytes as the last eight, overlapping the step before.
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return x == y;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

struct NameHash {
  std::size_t operator()(std::string_view name) const {
    return static_cast<std::size_t>(nameHash(name));
  }
};

}  // namespace quorvex
