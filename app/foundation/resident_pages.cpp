#include "foundation/resident_pages.h"

#include <sys/mman.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvex {

namespace {

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool readOnlyFile = false;
  size_t rssKb = 0;
  size_t anonymousKb = 0;
};

// The mappings of /proc/self/smaps with what each holds resident.
std::vector<Mapping> readMappings() {
  std::vector<Mapping> mappings;
  FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return mappings;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, smaps) > 0) {
    unsigned long start = 0, end = 0, inode = 0;
    char perms[8] = {};
    int pathAt = 0;
    // "start-end perms offset dev inode path"; a field line starts with a
    // capital and never parses as a range.
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &start, &end, perms, &inode, &pathAt) >= 4) {
      Mapping m;
      m.start = start;
      m.end = end;
      const bool file = inode != 0 && line[pathAt] == '/';
      m.readOnlyFile = file && perms[0] == 'r' && perms[1] == '-';
      mappings.push_back(m);
      continue;
    }
    if (mappings.empty()) continue;
    size_t kb = 0;
    if (std::sscanf(line, "Rss: %zu kB", &kb) == 1) mappings.back().rssKb = kb;
    else if (std::sscanf(line, "Anonymous: %zu kB", &kb) == 1) mappings.back().anonymousKb = kb;
  }
  std::free(line);
  std::fclose(smaps);
  return mappings;
}

}  // namespace

size_t releaseReadOnlyFilePages() {
  size_t released = 0;
  for (const Mapping& m : readMappings()) {
    if (!m.readOnlyFile || m.anonymousKb != 0 || m.rssKb == 0) continue;
    // Page-out, not discard: another thread may unmap this range and map
    // something else there between the read of smaps and this call, and a
    // discard would zero that memory. A page-out keeps whatever is there.
    if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_PAGEOUT) == 0) released += m.rssKb;
  }
  return released;
}

void releaseReadOnlyFilePagesInBackground(std::function<void(size_t releasedKb)> done) {
  if (!QCoreApplication::instance()) return;
  QThreadPool::globalInstance()->start([done = std::move(done)] {
    const size_t released = releaseReadOnlyFilePages();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [done, released] {
          if (done) done(released);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quorvex
