// The job heap under the replaced operator new and delete this test program
// links, as the client links them.
#include "foundation/job_heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace quorvex {
namespace {

using job_heap::owns;
using job_heap::pagesInUse;

std::vector<std::unique_ptr<std::string>> strings(int count, size_t length) {
  std::vector<std::unique_ptr<std::string>> out;
  for (int i = 0; i < count; ++i)
    out.push_back(std::make_unique<std::string>(length, static_cast<char>('a' + i % 26)));
  return out;
}

TEST(JobHeap, ServesSmallRequestsOfAnOpenJobAndGivesThePagesBackAtItsEnd) {
  const size_t before = pagesInUse();
  {
    auto outside = std::make_unique<int>(1);
    EXPECT_FALSE(owns(outside.get()));
    JobHeapScope job;
    struct Case {
      size_t bytes;
      bool fromHeap;
    };
    for (const Case c : {Case{1, true}, Case{16, true}, Case{17, true}, Case{1024, true},
                         Case{1025, false}, Case{1 << 20, false}}) {
      void* p = ::operator new(c.bytes);
      EXPECT_EQ(owns(p), c.fromHeap) << c.bytes;
      std::memset(p, 0x5a, c.bytes);
      ::operator delete(p);
    }
    // Freed objects are used again: a job that frees what it made does not
    // grow.
    { auto first = strings(50, 100); }
    const size_t afterFirst = pagesInUse();
    for (int round = 0; round < 1000; ++round) auto kept = strings(50, 100);
    EXPECT_EQ(pagesInUse(), afterFirst);
    // Memory from before the job is freed into malloc, not the heap.
    outside.reset();
  }
  EXPECT_EQ(pagesInUse(), before);
}

TEST(JobHeap, AnObjectThatOutlivesItsJobKeepsItsPageUntilFreed) {
  const size_t before = pagesInUse();
  std::vector<std::unique_ptr<std::string>> escaped;
  {
    JobHeapScope job;
    escaped = strings(2000, 200);
    ASSERT_TRUE(owns(escaped.front().get()));
    auto dropped = strings(2000, 200);
  }
  EXPECT_GT(pagesInUse(), before);
  for (size_t i = 0; i < escaped.size(); ++i)
    ASSERT_EQ(*escaped[i], std::string(200, static_cast<char>('a' + i % 26))) << i;
  // A later job on the same thread frees them as any other thread would.
  {
    JobHeapScope next;
    escaped.clear();
    escaped.shrink_to_fit();
  }
  EXPECT_EQ(pagesInUse(), before);
}

TEST(JobHeap, ObjectsFreedOnOtherThreadsDuringAndAfterTheJob) {
  const size_t before = pagesInUse();
  std::vector<std::unique_ptr<std::string>> duringJob, afterJob;
  {
    JobHeapScope job;
    duringJob = strings(3000, 40);
    afterJob = strings(3000, 40);
    std::thread([&] { duringJob.clear(); }).join();
    // The job goes on using the pages another thread freed into.
    auto more = strings(3000, 40);
  }
  // Two threads, each inside a job of its own, free the escaped objects at
  // once: the last free of a page gives it back exactly once.
  std::vector<std::unique_ptr<std::string>> halves[2];
  for (size_t i = 0; i < afterJob.size(); ++i) halves[i % 2].push_back(std::move(afterJob[i]));
  std::atomic<int> ready{0};
  auto freeHalf = [&](int which) {
    JobHeapScope own;
    auto mine = strings(500, 40);
    ++ready;
    while (ready.load() < 2) {
    }
    halves[which].clear();
  };
  std::thread first(freeHalf, 0), second(freeHalf, 1);
  first.join();
  second.join();
  EXPECT_EQ(pagesInUse(), before);
}

TEST(JobHeap, AJobInsideAJobJoinsTheOuterOne) {
  const size_t before = pagesInUse();
  std::unique_ptr<std::string> fromInner;
  {
    JobHeapScope outer;
    {
      JobHeapScope inner;
      fromInner = std::make_unique<std::string>(300, 'i');
    }
    // Still the outer job's heap after the inner scope closed.
    auto afterInner = std::make_unique<int>(7);
    EXPECT_TRUE(owns(afterInner.get()));
    EXPECT_EQ(*fromInner, std::string(300, 'i'));
    fromInner.reset();
  }
  EXPECT_EQ(pagesInUse(), before);
  auto afterOuter = std::make_unique<int>(8);
  EXPECT_FALSE(owns(afterOuter.get()));
}

TEST(JobHeap, AnExceptionLeavesTheJobWithItsMessageIntact) {
  const size_t before = pagesInUse();
  const std::string message(500, 'e');
  try {
    JobHeapScope job;
    auto work = strings(1000, 60);
    throw std::runtime_error(message);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
    auto afterJob = std::make_unique<int>(1);
    EXPECT_FALSE(owns(afterJob.get()));
  }
  EXPECT_EQ(pagesInUse(), before);
}

// What a job answers outlives it without holding its pages: the maps of a
// restructure, its text short or long, a bare text.
TEST(JobHeap, AJobsResultHoldsNoneOfItsPages) {
  struct Result {
    std::string yaml;
    std::map<std::string, std::string> renames;
  };
  const size_t before = pagesInUse();
  for (const size_t textLength : {size_t{40}, size_t{600}, size_t{100000}}) {
    const Result result = runAsJob([&] {
      Result made;
      auto scratch = strings(3000, 50);
      for (int i = 0; i < 2000; ++i)
        made.renames["node-" + std::to_string(i)] = "renamed-" + std::to_string(i);
      made.yaml.assign(textLength, 'y');
      return made;
    });
    EXPECT_EQ(pagesInUse(), before) << textLength;
    EXPECT_FALSE(owns(result.yaml.data()));
    EXPECT_EQ(result.yaml, std::string(textLength, 'y'));
    ASSERT_EQ(result.renames.size(), 2000u);
    EXPECT_EQ(result.renames.at("node-1999"), "renamed-1999");
  }
  const std::string text = runAsJob([] { return std::string(300, 't'); });
  EXPECT_EQ(pagesInUse(), before);
  EXPECT_EQ(text, std::string(300, 't'));
}

TEST(JobHeap, OverAlignedRequestsKeepTheirAlignment) {
  struct alignas(64) Line {
    char bytes[64];
  };
  struct alignas(4096) Block {
    char bytes[100];
  };
  JobHeapScope job;
  auto line = std::make_unique<Line>();
  auto block = std::make_unique<Block>();
  auto lines = std::make_unique<Line[]>(9);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(line.get()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(lines.get()) % 64, 0u);
}

// Resident memory in MiB, from /proc.
double residentMiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A large job's buffers come from malloc (too big for the job's pages) on a
// worker's arena; freed, the allocator keeps them while one small object
// above them lives. The hand-back returns them to the system.
TEST(JobHeap, FreedMemoryOfALargeJobGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's or another allocator keeps its own memory";
#endif
  std::unique_ptr<std::string> pinned;
  std::thread worker([&] {
    auto buffers = strings(100'000, 3000);  // about 300 MB
    pinned = std::make_unique<std::string>(40, 'p');
  });
  worker.join();
  // `strings` answered, then the worker freed every buffer but the pin.
  const double held = residentMiB();
  const size_t before = job_heap::handBacks();
  job_heap::handBackFreedMemory();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (job_heap::handBacks() == before && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_GT(job_heap::handBacks(), before);
  EXPECT_LT(residentMiB(), held - 150) << "held " << held << " MiB";
}

// A job's large buffers come from malloc, past its own threshold for
// mapping each one apart; freed, they wait for the next job, which faults
// none of them in again, and go back to the system once no job has run for
// a while.
TEST(JobHeap, ALargeJobsFreedBuffersServeTheNextJobAndGoBackOnceNoJobRuns) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's or another allocator keeps its own memory";
#endif
  // Answers a byte of each buffer, so no buffer can be left out.
  auto job = [] {
    JobHeapScope scope;
    std::vector<std::string> buffers;
    for (int i = 0; i < 40; ++i) buffers.emplace_back(size_t{4} << 20, 'b');  // 160 MB
    size_t read = 0;
    for (const auto& b : buffers) read += static_cast<unsigned char>(b[b.size() / 2]);
    return read;
  };
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  ASSERT_EQ(job(), 40u * 'b');
  const double held = residentMiB();
  const long before = faults();
  ASSERT_EQ(job(), 40u * 'b');
  // 160 MB are 40,960 pages.
  EXPECT_LT(faults() - before, 4000) << "the second job faulted its buffers in again";
  ASSERT_TRUE(test::eventually([&] { return residentMiB() < held - 100; },
                               std::chrono::seconds(30)))
      << "held " << held << " MiB, now " << residentMiB() << " MiB";
}

// Back-to-back jobs share their pages; once no job runs, they go back to
// the system, and an apply's hand-back takes them only while no job is open.
TEST(JobHeap, AFinishedJobsPagesServeTheNextAndGoBackOnceNoJobRuns) {
  auto job = [] {
    JobHeapScope scope;
    auto work = strings(200'000, 200);  // about 45 MB of small objects
  };
  // Whatever an earlier case left kept goes back first.
  job_heap::handBackFreedMemory();
  ASSERT_TRUE(test::eventually([] { return job_heap::pagesKept() == 0; }));

  job();
  const size_t kept = job_heap::pagesKept();
  ASSERT_GT(kept, 0u);
  const double mapped = residentMiB();
  job();
  // The second job ran on the first one's pages.
  EXPECT_EQ(job_heap::pagesKept(), kept);

  // A hand-back while another thread's job is open leaves the pages.
  std::atomic<bool> open{false}, finish{false};
  std::thread other([&] {
    JobHeapScope scope;
    open = true;
    while (!finish) std::this_thread::yield();
  });
  while (!open) std::this_thread::yield();
  const size_t before = job_heap::handBacks();
  job_heap::handBackFreedMemory();
  ASSERT_TRUE(test::eventually([&] { return job_heap::handBacks() > before; }));
  EXPECT_EQ(job_heap::pagesKept(), kept);
  finish = true;
  other.join();

  // No job after it: the pages go back by themselves.
  ASSERT_TRUE(test::eventually([] { return job_heap::pagesKept() == 0; }))
      << job_heap::pagesKept() << " pages still kept";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(residentMiB(), mapped - 30) << "mapped " << mapped << " MiB";
#endif
}

}  // namespace
}  // namespace quorvex
