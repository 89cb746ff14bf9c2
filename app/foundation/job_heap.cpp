#include "foundation/job_heap.h"
#include "foundation/resident_pages.h"
#include "foundation/async/turn_watch.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quorvex {
namespace {

constexpr size_t kPageBytes = size_t{64} << 10;
constexpr size_t kHeaderBytes = 64;
constexpr size_t kGranule = 16;
constexpr size_t kClasses = job_heap::kLargestSmall / kGranule + 1;
// Address space only: pages are faulted in as used, given back with
// MADV_DONTNEED. A job that fills it goes on with malloc.
constexpr size_t kRegionBytes = size_t{8} << 30;
// Marks a page whose job ended; frees after that count down to it.
constexpr int64_t kOrphaned = int64_t{1} << 62;

// The heap's own lists come from malloc: a list growing inside a job (or
// under the region's lock) must not allocate from the job's heap.
template <typename T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <typename U>
  MallocAllocator(const MallocAllocator<U>&) {}
  T* allocate(size_t n) {
    if (void* p = std::malloc(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(MallocAllocator, MallocAllocator) { return true; }
};

struct PageHeader;
using PageList = std::vector<PageHeader*, MallocAllocator<PageHeader*>>;

struct FreeObject {
  FreeObject* next;
};

struct PageHeader {
  // The job heap allocating from the page; null once its job ended.
  std::atomic<JobHeap*> owner;
  uint32_t sizeClass;
  // Allocations minus frees made by the owner during its job.
  int64_t ownerLive;
  // Frees from elsewhere (negative), plus kOrphaned and ownerLive at job end.
  std::atomic<int64_t> balance;
  PageHeader* nextOfHeap;
};
static_assert(sizeof(PageHeader) <= kHeaderBytes);

// The region's bounds for the range test of every delete; zero until the
// first job made the region.
std::atomic<uintptr_t> g_begin{0}, g_end{0};

class Region {
 public:
  Region() {
    void* base = ::mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    // Page-aligned so a pointer finds its header by masking.
    const auto start = (reinterpret_cast<uintptr_t>(base) + kPageBytes - 1) & ~(kPageBytes - 1);
    begin_ = start;
    end_ = reinterpret_cast<uintptr_t>(base) + kRegionBytes;
    next_ = begin_;
    g_end.store(end_, std::memory_order_relaxed);
    g_begin.store(begin_, std::memory_order_release);
  }

  bool usable() const { return begin_ != 0; }

  PageHeader* takePage() {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      PageHeader* page = kept_.back();
      kept_.pop_back();
      ++inUse_;
      return page;
    }
    if (!spare_.empty()) {
      PageHeader* page = spare_.back();
      spare_.pop_back();
      ++inUse_;
      return page;
    }
    if (next_ + kPageBytes > end_) return nullptr;
    auto* page = reinterpret_cast<PageHeader*>(next_);
    next_ += kPageBytes;
    ++inUse_;
    return page;
  }

  // Pages a job is done with stay mapped for the next job, which would
  // otherwise fault every one of them in again; handBackKept() returns
  // them once no job has run for a while.
  void keepPages(const PageList& pages) {
    if (pages.empty()) return;
    std::lock_guard lock(mutex_);
    kept_.insert(kept_.end(), pages.begin(), pages.end());
    inUse_ -= pages.size();
  }

  // Gives the kept pages' memory back, one call per run of adjacent pages.
  void handBackKept() {
    PageList pages;
    {
      std::lock_guard lock(mutex_);
      pages.swap(kept_);
    }
    if (pages.empty()) return;
    std::sort(pages.begin(), pages.end());
    size_t runStart = 0;
    for (size_t i = 1; i <= pages.size(); ++i) {
      const bool adjacent =
          i < pages.size() && reinterpret_cast<uintptr_t>(pages[i]) ==
                                  reinterpret_cast<uintptr_t>(pages[i - 1]) + kPageBytes;
      if (adjacent) continue;
      ::madvise(pages[runStart], (i - runStart) * kPageBytes, MADV_DONTNEED);
      runStart = i;
    }
    std::lock_guard lock(mutex_);
    spare_.insert(spare_.end(), pages.begin(), pages.end());
  }

  size_t inUse() {
    std::lock_guard lock(mutex_);
    return inUse_;
  }

  size_t kept() {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  uintptr_t begin_ = 0, end_ = 0, next_ = 0;
  std::mutex mutex_;
  // Pages still mapped, reused first.
  PageList kept_;
  // Pages already given back, reused before new address space.
  PageList spare_;
  size_t inUse_ = 0;
};

Region& region() {
  // Never destroyed: objects of a job may be freed during exit.
  static Region* const instance = new Region;
  return *instance;
}

thread_local JobHeap* t_current = nullptr;
// Jobs open on any thread: kept pages go back only while none is.
std::atomic<int> g_openJobs{0};

// A job's large buffers (its texts, the lists over every node) come from
// malloc, which by its own thresholds unmaps a freed large buffer or a free
// top of its heap at once: the next job then faults every page in again.
// While jobs run, those thresholds are raised so the memory waits for the
// next job; once none has run for a while the trim threshold goes back and
// what is free goes to the system. The mapping threshold stays at the
// ceiling malloc's own sliding threshold reaches after a large free.
constexpr int kJobMmapThreshold = 32 << 20;
constexpr int kJobTrimThreshold = 1 << 30;
constexpr int kIdleTrimThreshold = 128 << 10;
std::atomic<bool> g_heapHeld{false};
// Below this much free memory held in the allocator's arenas a trim is not
// worth its walk.
constexpr size_t kWorthHandingBack = size_t(32) << 20;

void holdFreedHeapForJobs() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  if (g_heapHeld.load(std::memory_order_relaxed) || g_heapHeld.exchange(true)) return;
  mallopt(M_MMAP_THRESHOLD, kJobMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kJobTrimThreshold);
#endif
}

// Whether the held memory was let go; the caller trims.
bool letGoOfHeldHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  if (!g_heapHeld.exchange(false)) return false;
  mallopt(M_TRIM_THRESHOLD, kIdleTrimThreshold);
  return true;
#else
  return false;
#endif
}

void trimArenas() {
#if defined(__GLIBC__)
  if (mallinfo2().fordblks >= kWorthHandingBack) malloc_trim(0);
#endif
}

// Arms the hand-back of the kept pages for when no job has run for a while.
void handBackKeptWhenIdle();

void keepAndHandBackWhenIdle(const PageList& pages) {
  if (pages.empty()) return;
  region().keepPages(pages);
  handBackKeptWhenIdle();
}

PageHeader* pageOf(const void* p) {
  return reinterpret_cast<PageHeader*>(reinterpret_cast<uintptr_t>(p) & ~(kPageBytes - 1));
}

size_t classSize(uint32_t sizeClass) {
  return sizeClass * kGranule;
}

// Under the address sanitizer a freed or never handed out object is marked
// unreadable, so a use after free on the heap is still caught.
void markFree([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}
void markInUse([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}

}  // namespace

class JobHeap {
 public:
  int depth = 1;

  void* allocate(size_t bytes) {
    const uint32_t sizeClass =
        static_cast<uint32_t>((std::max<size_t>(bytes, 1) + kGranule - 1) / kGranule);
    if (FreeObject* object = free_[sizeClass]) {
      markInUse(object, classSize(sizeClass));
      free_[sizeClass] = object->next;
      ++pageOf(object)->ownerLive;
      return object;
    }
    Bump& bump = bump_[sizeClass];
    const size_t size = classSize(sizeClass);
    if (bump.next + size > bump.end) return fromFreshPage(sizeClass);
    void* object = bump.next;
    markInUse(object, size);
    bump.next += size;
    ++bump.page->ownerLive;
    return object;
  }

  void freeOwn(PageHeader* page, void* p) {
    auto* object = static_cast<FreeObject*>(p);
    object->next = free_[page->sizeClass];
    free_[page->sizeClass] = object;
    --page->ownerLive;
    markFree(object, classSize(page->sizeClass));
  }

  // The job ended: empty pages go back now, the others when their last
  // object is freed.
  ~JobHeap() {
    PageList empty;
    for (PageHeader* page = pages_; page;) {
      PageHeader* next = page->nextOfHeap;
      page->owner.store(nullptr, std::memory_order_relaxed);
      const int64_t add = page->ownerLive + kOrphaned;
      if (page->balance.fetch_add(add, std::memory_order_acq_rel) + add == kOrphaned)
        empty.push_back(page);
      page = next;
    }
    region().keepPages(empty);
    // Armed even when every page still holds an object: the large buffers
    // malloc keeps for the next job go back on the same idle time.
    handBackKeptWhenIdle();
  }

 private:
  struct Bump {
    PageHeader* page = nullptr;
    char* next = nullptr;
    char* end = nullptr;
  };

  // Apart from allocate, which then ends in a jump here and saves no
  // registers on its usual way.
  [[gnu::noinline]] void* fromFreshPage(uint32_t sizeClass) {
    PageHeader* page = region().takePage();
    if (!page) return nullptr;
    page->owner.store(this, std::memory_order_relaxed);
    page->sizeClass = sizeClass;
    page->ownerLive = 0;
    page->balance.store(0, std::memory_order_relaxed);
    page->nextOfHeap = pages_;
    pages_ = page;
    Bump& bump = bump_[sizeClass];
    bump.page = page;
    bump.next = reinterpret_cast<char*>(page) + kHeaderBytes;
    bump.end = reinterpret_cast<char*>(page) + kPageBytes;
    markFree(bump.next, kPageBytes - kHeaderBytes);
    const size_t size = classSize(sizeClass);
    void* object = bump.next;
    markInUse(object, size);
    bump.next += size;
    ++page->ownerLive;
    return object;
  }
  FreeObject* free_[kClasses] = {};
  Bump bump_[kClasses] = {};
  PageHeader* pages_ = nullptr;
};

JobHeapScope::JobHeapScope() {
  if (t_current) {
    ++t_current->depth;
    return;
  }
  if (!region().usable()) return;
  // The heap's own bookkeeping must not come from itself.
  void* memory = std::malloc(sizeof(JobHeap));
  if (!memory) return;
  heap_ = new (memory) JobHeap;
  t_current = heap_;
  g_openJobs.fetch_add(1);
  holdFreedHeapForJobs();
}

JobHeapScope::~JobHeapScope() {
  if (!heap_) {
    if (t_current) --t_current->depth;
    return;
  }
  t_current = nullptr;
  heap_->~JobHeap();
  std::free(heap_);
  g_openJobs.fetch_sub(1);
}

namespace job_heap {

void* allocate(size_t bytes) noexcept {
  if (!t_current || bytes > kLargestSmall) return nullptr;
  return t_current->allocate(bytes);
}

bool owns(const void* p) noexcept {
  // Memory of the region is only ever in a thread's hands after the region
  // was made, so a stale zero cannot misjudge it.
  const auto a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = g_begin.load(std::memory_order_relaxed);
  return begin != 0 && a >= begin && a < g_end.load(std::memory_order_relaxed);
}

namespace {
// A free from another thread or after the job: apart from release, whose
// usual way then saves no registers.
[[gnu::noinline]] void releaseElsewhere(PageHeader* page, void* p) noexcept {
  markFree(p, classSize(page->sizeClass));
  if (page->balance.fetch_sub(1, std::memory_order_acq_rel) - 1 == kOrphaned) {
    keepAndHandBackWhenIdle(PageList{page});
  }
}
}  // namespace

void release(void* p) noexcept {
  PageHeader* page = pageOf(p);
  JobHeap* owner = page->owner.load(std::memory_order_relaxed);
  if (owner && owner == t_current) {
    owner->freeOwn(page, p);
    return;
  }
  releaseElsewhere(page, p);
}

size_t pagesInUse() noexcept {
  return region().inUse();
}

size_t pagesKept() noexcept {
  return region().kept();
}

namespace {
std::atomic<bool> g_handingBack{false};
std::atomic<bool> g_releasingCode{false};
std::atomic<size_t> g_handBacks{0};
std::atomic<size_t> g_handBacksPending{0};

std::mutex g_releasablesLock;
std::vector<std::function<void()>>& releasables() {
  static auto* list = new std::vector<std::function<void()>>;  // lives for the process
  return *list;
}

void releaseCaches() {
  std::vector<std::function<void()>> calls;
  {
    const std::lock_guard held(g_releasablesLock);
    calls = releasables();
  }
  for (const auto& release : calls) release();
}
}  // namespace

void handBackFreedMemory() {
  if (g_handingBack.exchange(true)) return;
  // The caches are the caller's thread's; they go on its next turn.
  QTimer::singleShot(0, [] {
    {
      const TurnWatch::Span span("caches released");
      // The region is made by the first job: none, nothing kept.
      if (g_begin.load() != 0 && g_openJobs.load() == 0) {
        region().handBackKept();
        letGoOfHeldHeap();
      }
      releaseCaches();
    }
    auto trimmed = [] {
      trimArenas();
      g_handBacks.fetch_add(1);
      g_handingBack.store(false);
    };
    // The trim holds the arenas' locks for tens of milliseconds: a worker's
    // wait, not a frame's. A child started meanwhile cannot inherit a held
    // lock: the toolkit starts processes with a clone that shares this
    // memory (the lock is released here as usual) and fork() takes the
    // allocator's locks first.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || !QCoreApplication::instance()) {
      trimmed();
      return;
    }
    pool->start(trimmed);
  });
}

void handBackFreedMemoryAfter(std::chrono::milliseconds delay) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  g_handBacksPending.fetch_add(1);
  QTimer::singleShot(delay, app, [] {
    if (g_releasingCode.exchange(true)) {
      handBackFreedMemory();
      g_handBacksPending.fetch_sub(1);
      return;
    }
    // The code release reads the process's whole map: off the interface
    // thread. The hand-back follows it, so whoever waits for the one has
    // both.
    releaseReadOnlyFilePagesInBackground([](size_t) {
      g_releasingCode.store(false);
      handBackFreedMemory();
      g_handBacksPending.fetch_sub(1);
    });
  });
}

void addReleasable(std::function<void()> release) {
  // The list outlives any job this thread may be in.
  JobHeap* const current = std::exchange(t_current, nullptr);
  {
    const std::lock_guard held(g_releasablesLock);
    releasables().push_back(std::move(release));
  }
  t_current = current;
}

size_t handBacks() noexcept {
  return g_handBacks.load();
}

size_t handBacksPending() noexcept {
  return g_handBacksPending.load();
}

}  // namespace job_heap

namespace {

void handBackKeptWhenIdle() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // From any thread: the timer lives on the application's thread, and
  // every job's end starts its wait again. The call's own objects must not
  // come from a job this thread may be in.
  JobHeap* const current = std::exchange(t_current, nullptr);
  QMetaObject::invokeMethod(
      app,
      [] {
        static QTimer* const idle = [] {
          auto* timer = new QTimer(QCoreApplication::instance());
          timer->setSingleShot(true);
          timer->setInterval(job_heap::kKeptPagesIdle);
          QObject::connect(timer, &QTimer::timeout, [] {
            if (g_openJobs.load() != 0) return;
            region().handBackKept();
            // The trim holds the arenas' locks: a worker's wait.
            if (letGoOfHeldHeap()) {
              if (QThreadPool* pool = QThreadPool::globalInstance())
                pool->start(trimArenas);
              else
                trimArenas();
            }
          });
          return timer;
        }();
        idle->start();
      },
      Qt::QueuedConnection);
  t_current = current;
}

}  // namespace
}  // namespace quorvex
