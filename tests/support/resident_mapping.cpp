#include "support/resident_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace quorvex::test {

long residentKb(const void* at) {
  FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return -1;
  char line[512];
  bool inside = false;
  long kb = -1;
  while (std::fgets(line, sizeof line, smaps)) {
    unsigned long start = 0, end = 0;
    // A mapping's first line is its range; the field lines never parse as one.
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2) {
      inside = start == reinterpret_cast<uintptr_t>(at);
      continue;
    }
    if (inside && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
  }
  std::fclose(smaps);
  return inside ? kb : -1;
}

CleanMappedFile::CleanMappedFile(const std::string& path, std::size_t pages, char fill) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::string content(pages * page, fill);
  const int out = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (out < 0) return;
  const bool written = ::write(out, content.data(), content.size()) == ssize_t(content.size()) && ::fsync(out) == 0;
  ::close(out);
  if (!written) return;
  const int in = ::open(path.c_str(), O_RDONLY);
  if (in < 0) return;
  void* at = ::mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, in, 0);
  ::close(in);
  if (at == MAP_FAILED) return;
  at_ = at;
  bytes_ = content.size();
  for (std::size_t i = 0; i < pages; ++i) touched_ += static_cast<volatile const char*>(at_)[i * page];
}

CleanMappedFile::~CleanMappedFile() {
  if (at_) ::munmap(at_, bytes_);
}

}  // namespace quorvex::test
