// Releasing the resident pages of loaded objects' read-only segments: clean
// pages leave the resident set, stay in the page cache and read back as the
// file holds them; a page the process wrote keeps what was written, and a
// file mapped by hand (its owner may unmap it at any time) is left alone.
#include "foundation/resident_pages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/eventually.h"
#include "support/resident_mapping.h"

namespace quorvex {
namespace {

using test::inPageCache;
using test::residentKb;

constexpr size_t kPages = 16;

enum class Held { loadedLibrary, fileMappedByHand, loadedLibraryWritten };

struct Case {
  const char* name;
  Held held;
  bool released;  // leaves the resident set
};

// A page just faulted in can still sit in another CPU's batch, where the
// release cannot take it yet: on a busy machine a later one does.
size_t releaseUntil(const std::function<bool()>& done) {
  size_t releasedKb = releaseReadOnlyFilePages();
  test::eventually([&] {
    if (done()) return true;
    releasedKb += releaseReadOnlyFilePages();
    return done();
  });
  return releasedKb;
}

TEST(ResidentPages, LoadedReadOnlySegmentsLeaveTheResidentSetAndStayInThePageCache) {
  // The written case comes last: its page stays the process's own copy.
  const Case cases[] = {
      {"a loaded library's read-only data", Held::loadedLibrary, true},
      {"a file mapped by hand", Held::fileMappedByHand, false},
      {"a loaded library's read-only data, written once (a text relocation)", Held::loadedLibraryWritten, false},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::LoadedProbe probe;
  ASSERT_NE(probe.at(), nullptr) << "the probe library did not load";
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.held == Held::fileMappedByHand) {
      const test::CleanMappedFile mapped((dir.path() + "/mapped").toStdString(), kPages);
      ASSERT_NE(mapped.at(), nullptr);
      ASSERT_EQ(residentKb(mapped.at()), mapped.sizeKb());
      releaseReadOnlyFilePages();
      EXPECT_EQ(residentKb(mapped.at()), mapped.sizeKb());
      continue;
    }
    unsigned char first = 'f';
    if (c.held == Held::loadedLibraryWritten) {
      auto* at = const_cast<unsigned char*>(probe.at());
      ASSERT_EQ(::mprotect(at, size_t(page), PROT_READ | PROT_WRITE), 0);
      at[0] = first = 'w';
      ASSERT_EQ(::mprotect(at, size_t(page), PROT_READ), 0);
    }
    ASSERT_TRUE(probe.readsAsLoaded(first));
    // The write gave the first page a mapping of its own; the rest is the next.
    const unsigned char* rest = probe.at() + page;
    ASSERT_GE(residentKb(probe.at()) + (c.released ? 0 : residentKb(rest)), probe.sizeKb()) << "every page touched";
    if (c.released) {
      const size_t releasedKb = releaseUntil([&] { return residentKb(probe.at()) == 0; });
      EXPECT_EQ(residentKb(probe.at()), 0);
      EXPECT_GE(releasedKb, size_t(probe.sizeKb()));
      // The next touch finds them without a disk read.
      EXPECT_TRUE(inPageCache(probe.at(), probe.bytes())) << "released pages were taken out of the page cache";
    } else {
      const long before = residentKb(probe.at()) + residentKb(rest);
      releaseReadOnlyFilePages();
      EXPECT_EQ(residentKb(probe.at()) + residentKb(rest), before);
    }
    EXPECT_TRUE(probe.readsAsLoaded(first));
  }
}

// From a pool thread, answered on the application's: the running client
// releases so, its interface thread never reading the whole map.
TEST(ResidentPages, ReleasedInTheBackgroundAnswerOnTheApplicationsThread) {
  test::LoadedProbe probe;
  ASSERT_NE(probe.at(), nullptr) << "the probe library did not load";
  ASSERT_GE(residentKb(probe.at()), probe.sizeKb());
  std::optional<size_t> answered;
  bool onApplicationThread = false;
  releaseReadOnlyFilePagesInBackground([&](size_t kb) {
    answered = kb;
    onApplicationThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  });
  ASSERT_TRUE(test::eventually([&] { return answered.has_value(); })) << "no answer";
  EXPECT_TRUE(onApplicationThread);
  EXPECT_GE(*answered, size_t(probe.sizeKb()));
  EXPECT_EQ(residentKb(probe.at()), 0);
}

// A read-only mapping whose pages left the page cache (what the system does
// to unmapped pages it finds unused) is read back into it, and nothing of it
// enters the resident set; the background form answers on the
// application's thread.
TEST(ResidentPages, WarmingReadsDroppedMappingsBackIntoThePageCache) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/font.ttc").toStdString();
  const size_t bytes = kPages * size_t(::sysconf(_SC_PAGESIZE));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string fill(bytes, 'g');
  ASSERT_EQ(::write(fd, fill.data(), bytes), ssize_t(bytes));
  ASSERT_EQ(::fsync(fd), 0);
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(at, MAP_FAILED);
  const auto drop = [&] {
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ASSERT_FALSE(inPageCache(at, bytes)) << "the page cache kept the file";
  };
  drop();
  EXPECT_GE(warmFilePages(), bytes / 1024);
  EXPECT_TRUE(inPageCache(at, bytes));
  EXPECT_EQ(residentKb(at), 0) << "warming mapped the pages";

  drop();
  bool onApplicationThread = false, answered = false;
  warmFilePagesInBackground(
      [&] {
        answered = true;
        onApplicationThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      },
      std::chrono::milliseconds(0));
  ASSERT_TRUE(test::eventually([&] { return answered; })) << "no answer";
  EXPECT_TRUE(onApplicationThread);
  EXPECT_TRUE(inPageCache(at, bytes));
  ::munmap(at, bytes);
  ::close(fd);
}

}  // namespace
}  // namespace quorvex
