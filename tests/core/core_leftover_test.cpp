// What a killed client leaves: attempt folders of processes that are gone.
#include "core/core_leftover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

#include "support/dead_pid.h"

namespace quorvex {
namespace {

using test::deadPid;

// A socket file as a core's attempt leaves it: bound, never unlinked.
void leaveSocket(const QString& path) {
  // The ASSERT macros return from the function they stand in, so this helper has to be void, and a
  // failure here ends only the helper, not the test that called it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  // Strictly shorter than the array: the address was zeroed above, so at least one zero byte stays
  // behind the copied path and ends it.
  ASSERT_LT(native.size(), qsizetype(sizeof(address.sun_path)));
  std::memcpy(address.sun_path, native.constData(), native.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(AttemptFolderSweep, RemovesOnlyRealFoldersOfGoneProcesses) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString dead = QString::number(deadPid());
  const QString self = QString::number(::getpid());
  // The parent is a second live process, so the sweep must look at whether the process in the name
  // runs, not merely spare its own.
  const QString live = QString::number(::getppid());
  QTemporaryDir elsewhere;
  const struct {
    QString name;
    bool link;  // a link to a folder elsewhere, not a folder
    bool removed;
  } cases[] = {
      {"quorvex-" + dead + "-a1B2c3", false, true},
      {"quorvex-" + self + "-a1B2c3", false, false},
      {"tandrel-" + dead + "-b2C3d4", false, true},  // an earlier build's name
      {"tandrel-" + self + "-a1B2c3", false, false},
      {"tandrel-" + live + "-a1B2c3", false, false},
      {"tandrel-" + dead + "-short", false, false},
      {"tandrel-x" + dead + "-a1B2c3", false, false},
      {"tandrel-" + dead + "-L1nk00", true, false},
  };
  for (const auto& c : cases) {
    const QString path = root.path() + "/" + c.name;
    if (c.link) {
      // The link's name carries a gone process and a six-character ending, so only its being a
      // link can spare it.
      ASSERT_TRUE(QFile::link(elsewhere.path(), path));
      continue;
    }
    ASSERT_TRUE(QDir().mkpath(path));
    leaveSocket(path + "/core.sock");
  }
  QFile(elsewhere.path() + "/keep").open(QIODevice::WriteOnly);

  // Only the quorvex and tandrel folders that pair the gone process with a six-character ending
  // count: two of the eight rows.
  EXPECT_EQ(sweepDeadAttemptFolders(root.path()), 2);
  // QFileInfo::exists follows links, so the link's row also fails if its target folder vanished.
  for (const auto& c : cases)
    EXPECT_EQ(QFileInfo::exists(root.path() + "/" + c.name), !c.removed) << c.name.toStdString();
  EXPECT_TRUE(QFile::exists(elsewhere.path() + "/keep")) << "a link is never followed";
}

}  // namespace
}  // namespace quorvex
