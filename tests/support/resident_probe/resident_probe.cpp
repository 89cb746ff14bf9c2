// A loaded object with read-only data of its own, for the tests of what
// leaves the resident set and what stays in the page cache.
#include <array>
#include <cstddef>

namespace {

constexpr std::size_t kBytes = 64 * 4096;

constexpr std::array<unsigned char, kBytes> filled() {
  std::array<unsigned char, kBytes> bytes{};
  for (unsigned char& b : bytes) b = 'f';
  return bytes;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) alignas(4096) const std::array<unsigned char, kBytes>
    quorvex_resident_probe = filled();
