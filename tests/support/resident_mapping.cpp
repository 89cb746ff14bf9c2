/*
 * Measures what the kernel holds of a mapping and builds two kinds of mapping to measure. Resident
 * size comes from the process's smaps text, page cache presence from mincore. Both mapping classes
 * fault their pages in while constructing, so a test starts from a populated mapping, and they
 * release it in the destructor. A failed step leaves the address null, which callers check before
 * use.
 */
#include "support/resident_mapping.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quorvex::test {

long residentKb(const void* at) {
  // The e flag closes the descriptor on exec, so child processes do not inherit it.
  FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return -1;
  char line[512];
  bool inside = false;
  long kb = -1;
  while (std::fgets(line, sizeof line, smaps)) {
    unsigned long start = 0, end = 0;
    // A mapping's first line is its range; the field lines never parse as one.
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2) {
      const auto address = reinterpret_cast<uintptr_t>(at);
      // The end address is exclusive: for 1000-3000 the address 2fff is inside and 3000 belongs to
      // the next mapping.
      inside = start <= address && address < end;
      continue;
    }
    if (inside && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
  }
  std::fclose(smaps);
  // Still inside after the loop means that the Rss line was found, or that the text ended within
  // this mapping, where kb is still -1.
  return inside ? kb : -1;
}

bool inPageCache(const void* at, std::size_t bytes) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // mincore needs a page-aligned start, so the range grows outwards to whole pages. With 4096-byte
  // pages, 4096 bytes from 0x1010 become 0x1000 to 0x3000, which is two pages.
  const auto from = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
  std::vector<unsigned char> pages((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0) return false;
  // Only the lowest bit of each mincore byte tells residency; the others are reserved.
  for (unsigned char p : pages)
    if (!(p & 1)) return false;
  return true;
}

LoadedProbe::LoadedProbe() {
  handle_ = ::dlopen(QUORVEX_RESIDENT_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
  at_ = static_cast<const unsigned char*>(::dlsym(handle_, "quorvex_resident_probe"));
  // Must equal the size of the array in the probe library: 64 * 4096 = 262144 bytes, or 256 kB.
  bytes_ = 64 * std::size_t(4096);
  if (at_) readsAsLoaded();
}

LoadedProbe::~LoadedProbe() {
  if (handle_) ::dlclose(handle_);
}

bool LoadedProbe::readsAsLoaded(unsigned char first) const {
  if (!at_) return false;
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // Volatile keeps the compiler from dropping reads whose result the constructor ignores.
  auto* bytes = static_cast<const volatile unsigned char*>(at_);
  bool same = bytes[0] == first;
  for (std::size_t i = 1; i < bytes_ / page; ++i) same = same && bytes[i * page] == 'f';
  return same && bytes[bytes_ - 1] == 'f';
}

CleanMappedFile::CleanMappedFile(const std::string& path, std::size_t pages, char fill) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::string content(pages * page, fill);
  const int out = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (out < 0) return;
  // A short write counts as a failure. The fsync leaves the pages clean, so the kernel can drop
  // them without writing back first.
  const bool written = ::write(out, content.data(), content.size()) == ssize_t(content.size()) && ::fsync(out) == 0;
  ::close(out);
  if (!written) return;
  const int in = ::open(path.c_str(), O_RDONLY);
  if (in < 0) return;
  // The mapping keeps its own reference to the file, so the descriptor can be closed right after.
  void* at = ::mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, in, 0);
  ::close(in);
  if (at == MAP_FAILED) return;
  at_ = at;
  bytes_ = content.size();
  // One volatile read per page faults it in; the sum only gives the reads a use.
  for (std::size_t i = 0; i < pages; ++i) touched_ += static_cast<volatile const char*>(at_)[i * page];
}

CleanMappedFile::~CleanMappedFile() {
  if (at_) ::munmap(at_, bytes_);
}

}  // namespace quorvex::test
