// Releasing the resident pages of read-only file mappings: clean pages leave
// the resident set and read back as the file holds them; a page the process
// wrote keeps what was written.
#include "foundation/resident_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/eventually.h"
#include "support/resident_mapping.h"

namespace quorvex {
namespace {

using test::residentKb;

constexpr size_t kPages = 16;

struct Case {
  const char* name;
  int prot;           // protection the mapping is made with
  bool write;         // the process writes its first byte
  int protAfter;      // protection set after the write (0: unchanged)
  bool released;      // expected to leave the resident set
  char firstByte;     // what the first byte reads afterwards
};

TEST(ResidentPages, ReleasesCleanReadOnlyFileMappingsAndKeepsWrittenOnes) {
  const Case cases[] = {
      {"read-only, clean", PROT_READ, false, 0, true, 'f'},
      {"executable, clean", PROT_READ | PROT_EXEC, false, 0, true, 'f'},
      {"writable, written", PROT_READ | PROT_WRITE, true, 0, false, 'w'},
      {"written, then read-only (relocated data)", PROT_READ | PROT_WRITE, true, PROT_READ, false, 'w'},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string path = (dir.path() + "/mapped").toStdString();
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string content(kPages * page, 'f');
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Clean in the page cache, as a library's pages are.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* at = ::mmap(nullptr, kPages * page, c.prot, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(at, MAP_FAILED);
    auto* bytes = static_cast<volatile char*>(at);
    if (c.write) bytes[0] = 'w';
    if (c.protAfter) {
      ASSERT_EQ(::mprotect(at, kPages * page, c.protAfter), 0);
    }
    long sum = 0;
    for (size_t i = 0; i < kPages; ++i) sum += bytes[i * page];
    EXPECT_GT(sum, 0);
    ASSERT_EQ(residentKb(at), static_cast<long>(kPages * page / 1024)) << "every page touched";

    size_t releasedKb = releaseReadOnlyFilePages();
    // A page just faulted in can still sit in another CPU's batch, where a
    // page-out cannot take it yet: on a busy machine the next release does.
    for (int tries = 0; c.released && residentKb(at) != 0 && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      releasedKb += releaseReadOnlyFilePages();
    }

    if (c.released) {
      EXPECT_EQ(residentKb(at), 0);
      EXPECT_GE(releasedKb, kPages * page / 1024);
    } else {
      EXPECT_EQ(residentKb(at), static_cast<long>(kPages * page / 1024));
    }
    EXPECT_EQ(bytes[0], c.firstByte);
    EXPECT_EQ(bytes[(kPages - 1) * page], 'f');
    ::munmap(at, kPages * page);
  }
}

// From a pool thread, answered on the application's: the running client
// releases so, its interface thread never reading the whole map.
TEST(ResidentPages, ReleasedInTheBackgroundAnswerOnTheApplicationsThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const test::CleanMappedFile mapped((dir.path() + "/mapped").toStdString(), kPages);
  ASSERT_NE(mapped.at(), nullptr);
  ASSERT_EQ(residentKb(mapped.at()), mapped.sizeKb());
  std::optional<size_t> answered;
  bool onApplicationThread = false;
  releaseReadOnlyFilePagesInBackground([&](size_t kb) {
    answered = kb;
    onApplicationThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  });
  ASSERT_TRUE(test::eventually([&] { return answered.has_value(); })) << "no answer";
  EXPECT_TRUE(onApplicationThread);
  EXPECT_GE(*answered, size_t(mapped.sizeKb()));
  EXPECT_EQ(residentKb(mapped.at()), 0);
}

}  // namespace
}  // namespace quorvex
