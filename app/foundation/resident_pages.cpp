#include "foundation/resident_pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex {

namespace {

// One mapping line of /proc/self/maps or smaps: "start-end perms offset
// dev inode path".
struct MapLine {
  uintptr_t start = 0;
  uintptr_t end = 0;
  unsigned long long offset = 0;
  bool readOnlyFile = false;
  const char* path = nullptr;  // inside the line; none for an anonymous one
};

// False for any other line: a field line of smaps starts with a capital
// and never parses as a range.
bool parseMapLine(const char* line, MapLine& out) {
  unsigned long start = 0, end = 0, inode = 0;
  char perms[8] = {};
  int pathAt = 0;
  if (std::sscanf(line, "%lx-%lx %7s %llx %*s %lu %n", &start, &end, perms, &out.offset, &inode, &pathAt) < 5)
    return false;
  out.start = start;
  out.end = end;
  const bool file = inode != 0 && line[pathAt] == '/';
  out.path = file ? line + pathAt : nullptr;
  out.readOnlyFile = file && perms[0] == 'r' && perms[1] == '-';
  return true;
}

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
    if (MapLine m; parseMapLine(line, m)) {
      mappings.push_back({m.start, m.end, m.readOnlyFile});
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

// Whether [start, end) lies whole in read-only file mappings no page of
// which was ever written; `rssKb` gets what they hold resident.
bool cleanFileRange(const std::vector<Mapping>& mappings, uintptr_t start, uintptr_t end, size_t& rssKb) {
  rssKb = 0;
  uintptr_t covered = start;
  for (const Mapping& m : mappings) {
    if (m.end <= covered) continue;
    if (m.start > covered || covered >= end) break;
    if (!m.readOnlyFile || m.anonymousKb != 0) return false;
    rssKb += m.rssKb;
    covered = m.end;
  }
  return covered >= end;
}

struct Walk {
  const std::vector<Mapping>* mappings = nullptr;
  uintptr_t pageMask = 0;
  size_t releasedKb = 0;
};

int releaseObjectSegments(dl_phdr_info* info, size_t, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz == 0) continue;
    const uintptr_t from = (info->dlpi_addr + segment.p_vaddr) & ~walk.pageMask;
    const uintptr_t to = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + walk.pageMask) & ~walk.pageMask;
    size_t rssKb = 0;
    if (!cleanFileRange(*walk.mappings, from, to, rssKb) || rssKb == 0) continue;
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) walk.releasedKb += rssKb;
  }
  return 0;
}

struct FileRange {
  std::string path;
  off_t offset = 0;
  size_t length = 0;
};

// The read-only file mappings of /proc/self/maps, by file and range.
std::vector<FileRange> readOnlyFileRanges() {
  std::vector<FileRange> ranges;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return ranges;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, maps) > 0) {
    MapLine m;
    if (!parseMapLine(line, m) || !m.readOnlyFile) continue;
    std::string path(m.path);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    // A file replaced since it was mapped is not the one read.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) continue;
    if (!ranges.empty() && ranges.back().path == path &&
        ranges.back().offset + off_t(ranges.back().length) == off_t(m.offset)) {
      ranges.back().length += m.end - m.start;
      continue;
    }
    ranges.push_back({std::move(path), off_t(m.offset), size_t(m.end - m.start)});
  }
  std::free(line);
  std::fclose(maps);
  return ranges;
}

std::mutex g_warmLock;
QElapsedTimer g_lastWarm;  // guarded by g_warmLock

}  // namespace

size_t warmFilePages() {
  std::vector<char> buffer(size_t(1) << 20);
  size_t readBytes = 0;
  for (const FileRange& range : readOnlyFileRanges()) {
    const int fd = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only regular files: a device or a pipe is not read for its pages.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t end = std::min<off_t>(st.st_size, range.offset + off_t(range.length));
      for (off_t at = range.offset; at < end;) {
        const ssize_t got = ::pread(fd, buffer.data(), size_t(std::min<off_t>(end - at, off_t(buffer.size()))), at);
        if (got <= 0) break;
        at += got;
        readBytes += size_t(got);
      }
    }
    ::close(fd);
  }
  return readBytes / 1024;
}

void warmFilePagesInBackground(std::function<void()> done, std::chrono::milliseconds fresh) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  const auto finish = [done = std::move(done)] {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [done] {
          if (done) done();
        },
        Qt::QueuedConnection);
  };
  {
    const std::lock_guard held(g_warmLock);
    if (g_lastWarm.isValid() && g_lastWarm.elapsed() < fresh.count()) {
      finish();
      return;
    }
  }
  QThreadPool::globalInstance()->start([finish] {
    warmFilePages();
    {
      const std::lock_guard held(g_warmLock);
      g_lastWarm.start();
    }
    finish();
  });
}

size_t releaseReadOnlyFilePages() {
  const std::vector<Mapping> mappings = readMappings();
  Walk walk;
  walk.mappings = &mappings;
  walk.pageMask = uintptr_t(::sysconf(_SC_PAGESIZE)) - 1;
  // Only the segments of loaded objects, and under the loader's lock, which
  // the iteration holds: no object is unmapped while it runs, so no range
  // can be given to something else between the map's read and the discard
  // (which would zero it). A discard drops the process's page-table entries
  // and nothing else: the pages stay in the page cache. A page-out would
  // take them out of the cache too, and a screen's first use of code later
  // in the run would wait on the disk.
  ::dl_iterate_phdr(releaseObjectSegments, &walk);
  return walk.releasedKb;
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
