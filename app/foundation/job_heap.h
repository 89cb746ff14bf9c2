#pragma once
// A heap for one large job (the configuration's text path): while a
// JobHeapScope is open on a thread, that thread's small C++ allocations come
// from pages of one size class each. When the job ends its pages stay mapped
// for the next job, and go back to the system once no job has run for
// kKeptPagesIdle (or at the next handBackFreedMemory while no job is open).
// The same holds for the large buffers the jobs take from malloc: while
// jobs run, malloc keeps what they free for the next job instead of
// unmapping it, until that idle time or hand-back.
// Objects that outlive the job keep their page until they are freed, from
// any thread.
//
// Allocations reach the heap only in a program that links the replaced
// global operator new and delete (quorvex_job_heap_operators); elsewhere a
// scope changes nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvex {

class JobHeap;

class JobHeapScope {
 public:
  // A scope inside an open one joins the outer job.
  JobHeapScope();
  ~JobHeapScope();
  JobHeapScope(const JobHeapScope&) = delete;
  JobHeapScope& operator=(const JobHeapScope&) = delete;

 private:
  JobHeap* heap_ = nullptr;
};

namespace job_heap {

// The largest request served from the heap; larger ones go to malloc.
inline constexpr size_t kLargestSmall = 1024;

// For the replaced operators: nullptr when the calling thread has no open
// job or the request is too large for it.
void* allocate(size_t bytes) noexcept;
// Whether `p` came from a job heap (one range test).
bool owns(const void* p) noexcept;
// Frees what allocate() answered, from any thread, during or after its job.
void release(void* p) noexcept;

// For tests: pages handed out and not yet given back.
size_t pagesInUse() noexcept;
// For tests: pages no job holds that are still mapped for the next job.
size_t pagesKept() noexcept;
// How long no job must run before the kept pages go back; needs an
// application object, whose thread runs the wait.
inline constexpr std::chrono::milliseconds kKeptPagesIdle{2000};

// After a large job whose big buffers and trees came from malloc: hands the
// kept pages (when no job is open) and the memory the allocator keeps free
// back to the system: the caches on the calling thread's next event loop
// turn, then the trim (malloc_trim) on a worker, when the arenas hold enough
// free memory to be worth it. A call while one is pending joins it. Call it
// from a thread that runs an event loop (the interface thread).
void handBackFreedMemory();
// The same once `delay` has passed, on the interface thread: for a busy
// page the user left, whose samples' temporaries are freed by then. It also
// takes the read-only file pages (code, fonts) the page's painting touched
// out of the resident set, on a worker.
void handBackFreedMemoryAfter(std::chrono::milliseconds delay);
// A cache that keeps memory for its next use (a parser's buffers sized for
// the longest text it read) and can give it back: every hand-back calls
// `release` on the interface thread, before the trim, from any thread it
// was added on. It must not block: a cache in use keeps its memory then.
void addReleasable(std::function<void()> release);
// How long after a busy page was left its memory goes back.
inline constexpr std::chrono::seconds kHandBackAfterLeaving{10};
// Hand-backs finished so far, and those asked for after a delay that have
// not run yet (tests).
size_t handBacks() noexcept;
size_t handBacksPending() noexcept;

// A text made by a job, taken out of it: moved when malloc holds its
// characters, copied when they sit on the job's pages.
inline std::string takeText(std::string& text) {
  if (!owns(text.data())) return std::move(text);
  return std::string(text);
}

}  // namespace job_heap

// Runs `job` on a heap of its own and answers its result off that heap, so
// the job's pages go back when it ends rather than when the result dies:
// the result is copied outside the job, its text (`yaml`) moved where it can.
template <typename F>
auto runAsJob(F&& job) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  std::optional<Result> made;
  {
    JobHeapScope scope;
    made.emplace(job());
  }
  if constexpr (std::is_same_v<Result, std::string>) {
    return job_heap::takeText(*made);
  } else if constexpr (requires(Result & r) { r.yaml; }) {
    std::string text = job_heap::takeText(made->yaml);
    Result out = *made;
    out.yaml = std::move(text);
    return out;
  } else {
    return Result(*made);
  }
}
}  // namespace quorvex
