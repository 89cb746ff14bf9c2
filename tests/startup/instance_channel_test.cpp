// A second start reaching the running one over its channel: a real socket
// in a folder of the test's own. The running one opens the channel once its
// first window is up, so a second start may come before it listens, or
// while the socket a crashed instance left is still there.
#include "startup/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "support/wait.h"

namespace quorvex {
namespace {

// A socket file nobody listens on, as a crashed instance leaves it.
bool leaveDeadSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = path.toLocal8Bit();
  std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

struct ChannelCase {
  const char* name;
  int listensAfterMs;  // < 0: nobody listens
  bool deadSocketLeft;
  bool delivered;
};

class InstanceChannelHandOver : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(InstanceChannelHandOver, TheRequestArrivesOnceTheChannelListens) {
  const ChannelCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (c.deadSocketLeft) {
    ASSERT_TRUE(leaveDeadSocket(dir.filePath(kInstanceChannelName)));
  }
  InstanceChannel running;
  int shown = 0;
  QList<QUrl> links;
  auto listen = [&] {
    EXPECT_TRUE(running.listen(dir.path(), [&] { ++shown; }, [&](QUrl link) { links << link; }));
  };
  if (c.listensAfterMs == 0) {
    listen();
  } else if (c.listensAfterMs > 0) {
    QTimer::singleShot(c.listensAfterMs, listen);
  }

  const QUrl link(QStringLiteral("quorvex://import?url=https%3A%2F%2Fexample.test%2Fsub"));
  const bool delivered = test::waitRethrow(InstanceChannel::requestShow(dir.path(), {link}));
  EXPECT_EQ(delivered, c.delivered);
  if (c.delivered) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
    EXPECT_EQ(links, QList<QUrl>{link});
  } else {
    QTest::qWait(50);
    EXPECT_EQ(shown, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceChannelHandOver,
    ::testing::Values(ChannelCase{"listening", 0, false, true},
                      ChannelCase{"listensWhileTheSecondStartAsks", 100, false, true},
                      ChannelCase{"aDeadSocketUntilTheChannelListens", 100, true, true},
                      ChannelCase{"nobodyEverListens", -1, false, false},
                      ChannelCase{"onlyADeadSocket", -1, true, false}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
