// The live connection detail: follows the poller's snapshots, shows the
// banner once a good poll no longer lists the connection, and lets go of
// the poller with the view.
#include <QLabel>

#include "home_fixture.h"
#include "screens/home/live_connection_detail.h"

namespace quorvex::test {
namespace {

// Checks how a live connection view moves from one poll to the next, first through the pure step
// nextLiveDetailState and then through a real LiveConnectionDetail. FakePoller supplies the view's
// ports: follow hands over the listener, push sends it a snapshot, and body renders the record as
// plain text that the test can compare. A connection counts as closed once a poll without failures
// omits it, and from then on its record is frozen.
TrackerInfo record(const QString& id, qint64 download = 0) {
  TrackerInfo r;
  r.id = id;
  r.download = download;
  return r;
}

// A poller stand-in: counts its holders and pushes snapshots to them.
struct FakePoller {
  int holders = 0;
  std::function<void(ConnectionsSnapshot)> listener;
  LiveConnectionPorts ports() {
    return {.follow =
                [this](std::function<void(ConnectionsSnapshot)> onSnapshot) {
                  ++holders;
                  listener = std::move(onSnapshot);
                  // The pointer is null, but a shared_ptr still runs its deleter when the last
                  // owner lets go. That makes it a pure release token: dropping it lowers the
                  // holder count and clears the listener.
                  return std::shared_ptr<void>(nullptr, [this](void*) {
                    --holders;
                    listener = nullptr;
                  });
                },
            .body =
                [](TrackerInfo r, QVariant extra) -> QWidget* {
                  // Puts all inputs into one string: id "a", download 1 and extra "x" read
                  // "a/1/x".
                  return new QLabel(r.id + u'/' + QString::number(r.download) + u'/' + extra.toString());
                }};
  }
  void push(QList<TrackerInfo> list, std::optional<qint64> good, int failures = 0) {
    // After the release the listener is empty, and a push does nothing.
    if (listener) listener({std::move(list), good, failures});
  }
};

// The cast is valid only because FakePoller's body port makes a QLabel.
QString bodyText(const LiveConnectionDetail& view) { return static_cast<QLabel*>(view.body())->text(); }

class LiveConnectionDetailTest : public HomeTest {};

TEST_F(LiveConnectionDetailTest, StateSteps) {
  const LiveDetailState live{record(QStringLiteral("a"), 1), false};
  struct Case {
    const char* what;
    ConnectionsSnapshot snapshot;
    LiveDetailState expected;
  };
  // Each case starts from the same live record with download 1. An empty list closes nothing when
  // there has been no good poll or when failures is 2, even with an earlier good time of 100; a
  // clean poll without "a" closes it and keeps the 1.
  const Case cases[] = {
      {"no good poll yet", {{}, std::nullopt, 0}, live},
      {"listed with new counts", {{record("b"), record("a", 9)}, 100, 0}, {record("a", 9), false}},
      {"missing from a good poll", {{record("b")}, 100, 0}, {record("a", 1), true}},
      {"missing while polls fail", {{}, 100, 2}, live},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextLiveDetailState(live, c.snapshot), c.expected) << c.what;
  }
  const LiveDetailState gone{record("a", 1), true};
  EXPECT_EQ(nextLiveDetailState(gone, {{record("a", 50)}, 100, 0}), gone) << "a closed connection never comes back";
}

TEST_F(LiveConnectionDetailTest, FollowsThePollerUntilTheConnectionCloses) {
  FakePoller poller;
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  // The poller is declared before the view, so it is still there when the release token's deleter
  // runs.
  auto view = std::make_unique<LiveConnectionDetail>(record("a", 1), QStringLiteral("x"), poller.ports());
  view->show();
  EXPECT_EQ(poller.holders, 1);
  EXPECT_EQ(bodyText(*view), QStringLiteral("a/1/x"));
  EXPECT_FALSE(view->bannerShown());

  poller.push({record("a", 1)}, 100);
  // The count of 1 is the first build; a push with equal values must not replace the body widget.
  EXPECT_EQ(view->builds(), 1) << "an unchanged record does not rebuild the body";
  poller.push({record("a", 500)}, 200);
  EXPECT_EQ(bodyText(*view), QStringLiteral("a/500/x"));

  poller.push({}, 200, 1);
  EXPECT_FALSE(view->bannerShown()) << "a failing poll proves nothing";
  poller.push({}, 300, 0);
  EXPECT_TRUE(view->bannerShown());
  EXPECT_EQ(bodyText(*view), QStringLiteral("a/500/x")) << "the last record stays";
  auto* banner = view->findChild<QWidget*>(QStringLiteral("disconnectedBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->findChild<QLabel*>()->text(), QStringLiteral("Disconnected"));

  // The id is listed again with 900 after the close: the banner stays and so does the 500.
  poller.push({record("a", 900)}, 400);
  EXPECT_TRUE(view->bannerShown());
  EXPECT_EQ(bodyText(*view), QStringLiteral("a/500/x"));

  view.reset();
  EXPECT_EQ(poller.holders, 0) << "the view releases the poller";
}

}  // namespace
}  // namespace quorvex::test
