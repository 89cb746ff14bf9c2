// The post-update banner on the dashboard's column: its visible share
// against the scroll viewport, and the notice it shows and dismisses.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/preferences_store.h"
#include "screens/home/post_update_banner.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "update/post_update_notice.h"
#include "update/update_state_store.h"

namespace quorvex::test {
namespace {

class PostUpdateBannerTest : public TempHomeTest, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home_.context(), "zh_CN", true);
    const QString machineId = home_.root() + "/machine-id";
    QFile file(machineId);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("00112233445566778899aabbccddeeff\n");
    file.close();
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
    store = std::make_shared<UpdateStateStore>(home_.context().service<SecureStorage>().sharedBase());
  }
  void TearDown() override { uninstallScreen(home_.context()); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }

  std::shared_ptr<UpdateStateStore> store;
};

// A 50-high card in a viewport 100 high, at several scroll offsets.
TEST_F(PostUpdateBannerTest, TheVisibleShareIsMeasuredAgainstTheScrollViewport) {
  struct Case {
    int top;
    double share;
  } cases[] = {{0, 1.0}, {75, 0.5}, {76, 0.48}, {100, 0.0}, {-25, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    QScrollArea area(window.get());
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setGeometry(0, 0, 200, 100);
    auto* canvas = new QWidget;
    canvas->resize(200, 400);
    auto* card = new QWidget(canvas);
    card->setGeometry(0, 200, 200, 50);
    area.setWidget(canvas);
    area.show();
    settleEvents();
    area.verticalScrollBar()->setValue(200 - c.top);
    settleEvents();
    EXPECT_NEAR(bannerVisibleFraction(card), c.share, 1e-9);
  }
  // No viewport around it: all of it counts; not shown: nothing.
  QWidget plain(window.get());
  plain.setGeometry(0, 0, 100, 40);
  plain.show();
  EXPECT_EQ(bannerVisibleFraction(&plain), 1.0);
  plain.hide();
  EXPECT_EQ(bannerVisibleFraction(&plain), 0.0);
}

TEST_F(PostUpdateBannerTest, TheBannerShowsTheRunningVersionAndItsDismissRemovesTheMarker) {
  Json marker = {{"schema_version", 1}, {"target_build", 50}, {"target_version", "1.5.0+50"},
                 {"armed_at", clock->nowMs()}};
  ASSERT_TRUE(waitRethrow(prefs().setString("client_post_update_notice", QString::fromStdString(marker.dump()))));
  PostUpdateNoticeController notice(store, nullptr);
  notice.setRunningBuild([] { return std::optional<qint64>(50); }, [] { return QStringLiteral("1.5.0"); });
  auto* column = new QWidget(window.get());
  auto* layout = new QVBoxLayout(column);
  auto banner = std::make_unique<PostUpdateBanner>(notice, column);
  layout->addWidget(banner.get());
  column->setGeometry(0, 0, 400, 300);
  column->show();
  ASSERT_TRUE(eventually([&] { return notice.visible(); }, std::chrono::milliseconds(10000)));
  settleEvents();
  ASSERT_NE(banner->card(), nullptr);
  EXPECT_EQ(banner->findChild<QLabel*>("postUpdateTitle")->text(), QString::fromUtf8("已更新完成"));
  EXPECT_EQ(banner->findChild<QLabel*>("postUpdateVersion")->text(), QString::fromUtf8("当前版本 1.5.0"));
  EXPECT_EQ(banner->dismissButton()->toolTip(), QString::fromUtf8("知道了"));
  EXPECT_TRUE(notice.exposure().attached());
  EXPECT_EQ(notice.exposure().generation(), banner->generation());

  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  settleEvents();
  EXPECT_FALSE(notice.visible());
  EXPECT_EQ(banner->card(), nullptr);
  EXPECT_EQ(banner->height(), 0) << "a hidden notice takes no room";
  EXPECT_TRUE(eventually([&] { return !prefs().getString("client_post_update_notice").has_value(); },
                         std::chrono::milliseconds(10000)));
  banner.reset();
  EXPECT_FALSE(notice.exposure().attached());
}

}  // namespace
}  // namespace quorvex::test
