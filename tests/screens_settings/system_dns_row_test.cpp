// The system DNS row on the DNS settings page, with the real preferences
// file and the real dialog; only the managed profile's rebuild and download
// are a stand-in.
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QLabel>
#include <QPromise>
#include <QToolButton>

#include "config_build/build_preferences.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/system_dns_row.h"
#include "settings_fixture.h"
#include "shell/exit/safe_exit_page.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

constexpr auto kOnSubtitle = "已启用 · 适用于校园网 / 公司网 / 受管控网络";
constexpr auto kOffSubtitle = "校园网 / 公司网下节点全部连不上时再开启";

class SystemDnsRowTest : public SettingsScreenTest {
 public:
  // The rebuild answers `answer` after reporting `observation`; while `hold`
  // is set it waits for release(). The download answers `fetchAnswer`.
  struct StandInProfile : ManagedProfileRebuild {
    explicit StandInProfile(SystemDnsRowTest* test) : t(test) {}
    QCoro::Task<std::optional<QString>> reapplyManagedProfile(ApplyObserver observer) override {
      // Counted before the gate is made, but with no suspension in between, so a test that has
      // seen the count rise can call release().
      ++t->rebuilds;
      if (t->hold) {
        // A new promise for each held rebuild, as a finished one cannot hold a second time.
        t->gate = std::make_unique<QPromise<void>>();
        t->gate->start();
        QFuture<void> opened = t->gate->future();
        co_await opened;
      }
      // The observer runs before the answer is returned, and also when the page that passed it has
      // been deleted meanwhile.
      if (t->observation) observer(*t->observation, QString());
      t->rebuildDone = true;
      co_return t->answer;
    }
    QCoro::Task<std::optional<QString>> fetchSubscriptionError() override {
      ++t->fetches;
      co_return t->fetchAnswer;
    }
    SystemDnsRowTest* t;
  };

  SystemDnsPorts ports() {
    SystemDnsPorts p;
    p.writeStripDnsRescue = [this](bool value) -> QCoro::Task<bool> {
      // Recorded before the write is tried, so the list also holds writes that are made to fail.
      writes.push_back(value);
      // The limit counts the writes let through. With 1, the change itself makes the size 1 and is
      // stored; the rollback makes it 2, answers false and leaves the file as it was.
      if (failWritesAfter && int(writes.size()) > *failWritesAfter) co_return false;
      auto writing = writeStripDnsRescue(value);
      co_return co_await std::move(writing);
    };
    return p;
  }
  void release() {
    // Stops here if no rebuild has reached the gate yet, so wait for the rebuild count first.
    ASSERT_NE(gate, nullptr);
    gate->finish();
    settle();
  }

  // Goes to the preferences directly and not through the ports, so preparing a value leaves no
  // entry in writes.
  void store(bool value) { ASSERT_TRUE(waitRethrow(writeStripDnsRescue(value))); }
  bool stored() { return waitRethrow(readStripDnsRescue()); }

  // A page in the window, its row once the stored value was read.
  DnsSettingsPage* openPage() {
    auto* page = new DnsSettingsPage(profile, ports(), window.get());
    page->resize(window->size());
    page->show();
    // The state has no value until the file was read; a tap before that would not act on the
    // stored setting.
    EXPECT_TRUE(eventually([page] { return page->systemDnsRow()->state().value.has_value(); }));
    settle();
    return page;
  }

  static bool switchShows(SystemDnsRow* row, bool on) {
    // There is no switch while the row is busy, so the null check makes a busy row count as
    // showing neither state.
    SwitchControl* control = row->item()->switchControl();
    return control && control->isVisible() && control->isChecked() == on && !row->spinner()->isVisible() &&
           row->item()->subtitleLabel()->text() == QString::fromUtf8(on ? kOnSubtitle : kOffSubtitle);
  }

  std::optional<QString> answer;
  // Stays applied even where the answer is an error: the two are set independently.
  std::optional<ApplyObservation> observation = ApplyObservation::applied;
  // Unset lets all writes through.
  std::optional<int> failWritesAfter;
  bool hold = false;
  bool rebuildDone = false;
  int rebuilds = 0;
  std::optional<QString> fetchAnswer;
  int fetches = 0;
  // Only stores the fixture's address here, which is why it may be built before the fields
  // declared below it.
  StandInProfile profile{this};
  std::vector<bool> writes;
  std::unique_ptr<QPromise<void>> gate;
};

TEST_F(SystemDnsRowTest, TheRowShowsTheStoredValueOnTheDnsPage) {
  store(true);
  DnsSettingsPage* page = openPage();
  QStringList texts;
  for (QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("DNS 设置"));
  EXPECT_TRUE(page->leadingButton()->isVisible());
  SystemDnsRow* row = page->systemDnsRow();
  EXPECT_EQ(row->item()->titleLabel()->text(), "使用系统 DNS");
  EXPECT_TRUE(switchShows(row, true));
}

TEST_F(SystemDnsRowTest, TurningTheSwitchOffNeverAsks) {
  store(true);
  // Holding the rebuild gives a wrongly opened dialog time to show up: the routes are checked once
  // during the rebuild and once after it.
  hold = true;
  SystemDnsRow* row = openPage()->systemDnsRow();
  row->item()->switchControl()->click();
  ASSERT_TRUE(eventually([this] { return rebuilds == 1; }));
  EXPECT_TRUE(routes().isEmpty());
  release();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_TRUE(switchShows(row, false));
  EXPECT_FALSE(stored());
  EXPECT_EQ(toastTexts(), QStringList{"已关闭系统 DNS 模式，已恢复完整 DNS 配置。"});
}

// The question comes before the first write, so a cancel has nothing to roll back: no write, no
// rebuild, no toast.
TEST_F(SystemDnsRowTest, CancelLeavesTheValue) {
  SystemDnsRow* row = openPage()->systemDnsRow();
  row->item()->tap();
  settle();
  ASSERT_NE(dialogButton("取消"), nullptr);
  dialogButton("取消")->click();
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(rebuilds, 0);
  EXPECT_TRUE(switchShows(row, false));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(toastTexts().isEmpty());
}

TEST_F(SystemDnsRowTest, ConfirmedChangeEndsWithTheCoresAnswer) {
  struct Case {
    const char* name;
    std::optional<QString> answer;
    std::optional<int> failWritesAfter;
    std::optional<QString> fetchAnswer;
    int fetches;
    bool shownOn;
    bool storedOn;
    QString toast;
  };
  // In the failed rollback the row shows off while the file keeps on: the first write stored true
  // and the second was refused. That mismatch is why its toast asks the user to open the page
  // again.
  const QList<Case> cases = {
      {"applied", std::nullopt, std::nullopt, std::nullopt, 0, true, true, "已切换到系统 DNS。离开受限网络后请记得关闭，恢复 DNS 防污染。"},
      {"rebuild failed, rolled back", "内核拒绝了配置", std::nullopt, std::nullopt, 0, false, false, "应用失败，已恢复原状态：内核拒绝了配置"},
      {"rebuild failed, rollback failed", "内核拒绝了配置", 1, std::nullopt, 0, false, true,
       "应用失败，且恢复原状态可能未成功，请重新进入本页确认开关状态：内核拒绝了配置"},
      // Without a raw copy the profile is downloaded; its failure is the change's.
      {"no raw copy, downloaded", "__NO_RAW_CACHE__", std::nullopt, std::nullopt, 1, true, true,
       "已切换到系统 DNS。离开受限网络后请记得关闭，恢复 DNS 防污染。"},
      {"no raw copy, download failed", "__NO_RAW_CACHE__", std::nullopt, "网络不可用", 1, false, false,
       "应用失败，已恢复原状态：网络不可用"},
  };
  for (const Case& c : cases) {
    // Each case turns the switch on, so the value has to be off again before the page reads it.
    store(false);
    answer = c.answer;
    failWritesAfter = c.failWritesAfter;
    fetchAnswer = c.fetchAnswer;
    fetches = 0;
    // The write limit compares with the size of this list; entries left from an earlier case would
    // use it up.
    writes.clear();
    // A toast left from the case before would end the wait for this case's toast at once.
    toasts->hideCurrent();
    settle();
    // Made anew for each case, so a logged line cannot count for a later one.
    LogCapture logs;
    DnsSettingsPage* page = openPage();
    SystemDnsRow* row = page->systemDnsRow();
    row->item()->switchControl()->click();
    settle();
    ASSERT_NE(dialogButton("我知道了，启用"), nullptr) << c.name;
    dialogButton("我知道了，启用")->click();
    ASSERT_TRUE(eventually([this] { return !toastTexts().isEmpty(); })) << c.name;
    settle();
    EXPECT_FALSE(row->state().busy) << c.name;
    EXPECT_TRUE(switchShows(row, c.shownOn)) << c.name;
    EXPECT_EQ(stored(), c.storedOn) << c.name;
    EXPECT_EQ(toastTexts(), QStringList{c.toast}) << c.name;
    EXPECT_EQ(fetches, c.fetches) << c.name;
    // The old and new values in the line are those of the change, false to true, not those of the
    // rollback write.
    if (c.failWritesAfter) {
      EXPECT_TRUE(logs.contains("[user-action] system_dns_rescue rollback failed old=false new=true", LogLevel::warning))
          << c.name;
    }
    // The next case opens its own page in the same window and has to read the file afresh.
    delete page;
  }
}

TEST_F(SystemDnsRowTest, ABusyRowStartsNoSecondChange) {
  hold = true;
  SystemDnsRow* row = openPage()->systemDnsRow();
  row->item()->tap();
  settle();
  dialogButton("我知道了，启用")->click();
  ASSERT_TRUE(eventually([this] { return rebuilds == 1; }));
  settle();
  // The spinner stands in for the switch; the stored value is already shown.
  EXPECT_EQ(row->item()->switchControl(), nullptr);
  EXPECT_TRUE(row->spinner()->isVisible());
  EXPECT_EQ(row->item()->subtitleLabel()->text(), kOnSubtitle);
  // The row already shows on, so an accepted tap would mean off and ask nothing. The missing
  // dialog alone therefore proves little; the unchanged rebuild and write counts do.
  row->item()->tap();
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(writes, std::vector<bool>{true});
  release();
  EXPECT_TRUE(switchShows(row, true));
  // Free again: the next tap turns it off.
  hold = false;
  row->item()->tap();
  ASSERT_TRUE(eventually([this] { return rebuilds == 2; }));
  EXPECT_TRUE(eventually([row] { return switchShows(row, false); }));
}

TEST_F(SystemDnsRowTest, ThePageClosedDuringTheRebuildTouchesNothing) {
  hold = true;
  // A failure would normally bring a rollback write, a toast and, if that write fails, a warning,
  // so silence here means something.
  answer = QStringLiteral("内核拒绝了配置");
  DnsSettingsPage* page = openPage();
  page->systemDnsRow()->item()->tap();
  settle();
  dialogButton("我知道了，启用")->click();
  ASSERT_TRUE(eventually([this] { return rebuilds == 1; }));
  LogCapture logs;
  delete page;
  release();
  // Shows that the rebuild really ran to its end after the page was gone; otherwise the missing
  // toast might only mean that it was still waiting.
  ASSERT_TRUE(eventually([this] { return rebuildDone; }));
  settle();
  EXPECT_TRUE(toastTexts().isEmpty());
  EXPECT_FALSE(logs.contains("system_dns_rescue"));
  // Written before the rebuild and, with nobody left to tell, not rolled back.
  EXPECT_EQ(writes, std::vector<bool>{true});
  EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace quorvex::test
