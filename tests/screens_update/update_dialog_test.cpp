// The update dialog over a real window: its forms by kind and revocation,
// the buttons of each, the skip keys, the download page's failures, the
// guard against a second dialog, and the manual check's tips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <memory>

#include "foundation/app_context.h"
#include "screens/update/update_dialog.h"
#include "support/dialog_probe.h"
#include "support/log_capture.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "update/update_services.h"
#include "update/update_status.h"

namespace quorvex::test {
namespace {

// A code of 0 means an offer without a build code. The changelog has padded lines, an empty line
// and tags to test trimming and plain text, and the page's host is one that SetUp allows.
UpdateInfo offer(qint64 code, const QString& type = QStringLiteral("recommended")) {
  UpdateInfo info;
  info.version = QStringLiteral("2.4.1");
  info.version_code = code;
  info.update_type = type;
  info.changelog = QStringLiteral("  修复连接问题  \n\n  <b>新增</b> 线路  ");
  info.file_size = 1536;
  info.fallback_page = QStringLiteral("https://quorvex.test/download");
  return info;
}

// The registry's envelope with a single withdrawn build; code 301 is named "2.4.1+301".
Json revocation(qint64 code) {
  return {{"schema", 2},
          {"site", "quorvex"},
          {"platform", "linux"},
          {"revoked", {{{"version_code", code}, {"version_name", "2.4.1+" + std::to_string(code)}, {"revoked_at", 1}}}}};
}

// The controller is real, with a launcher that only records addresses. The tests drive it through
// the dialog's buttons, and withdraw builds through the registry, whose notices reach the open
// dialog by way of the controller.
class UpdateDialogTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(context, "zh_CN", true);
    // The controller keeps the registry's address. Registry and status are declared before it, so
    // they outlive it.
    controller = std::make_unique<UpdateController>(nullptr, &registry);
    controller->attachRevocations(&status);
    // The running build is fixed at 1.0.0 with build number 1, so the 2.4.1 offers are newer
    // whatever the test program's own version is.
    controller->setRunningBuild([] { return QStringLiteral("1.0.0"); }, [] { return QStringLiteral("1"); });
    // Starts no browser. The address is noted even when `opens` makes the launch fail, so a test
    // can tell a failed open from one that was never tried.
    controller->setLauncher([this](QString address) -> QCoro::Task<bool> {
      opened << address;
      co_return opens;
    });
    // The offers' pages are on the first host and the package address on the second; a page on
    // another host is not opened.
    controller->setLinkHosts([] { return LinkHosts{{"quorvex.test", "cdn.quorvex.test"}, false}; });
  }
  void TearDown() override {
    // A failed assertion can leave a dialog open. Closing and settling here lets the tasks behind
    // it end while the controller and the window still exist.
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }
  // Opens the dialog for `info`; the task ends when it closes.
  QCoro::Task<std::optional<UpdateDialogResult>> open(UpdateInfo info, bool cache = false) {
    // `rechecks` counts how often the dialog asks for a new check after it has closed.
    auto task = showUpdateDialog(controller.get(), std::move(info), cache, [this] { ++rechecks; });
    settleEvents();
    return task;
  }
  UpdateDialog* dialog() const { return openUpdateDialog(window.get()); }
  void revoke(qint64 code) {
    // Waits until the registry has taken the envelope and rethrows what it throws, so a malformed
    // revocation fails the test instead of passing unnoticed.
    waitRethrow(registry.onEnvelope(revocation(code)));
    settleEvents();
  }
  QString text(const char* name) const {
    // A missing dialog and a missing label both give an empty text. An expectation of "empty"
    // therefore means something only after the dialog has been found to be open.
    auto* label = dialog() ? dialog()->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return label ? label->text() : QString();
  }

  AppContext context;
  UpdateRevocationRegistry registry;
  UpdateStatus status;
  std::unique_ptr<UpdateController> controller;
  QStringList opened;
  bool opens = true;
  int rechecks = 0;
};

// A withdrawn build turns the dialog expired, required or not; a required
// offer ignores Escape and the barrier until then.
TEST_F(UpdateDialogTest, SyncFromServiceTurnsAWithdrawnBuildExpiredWhateverItsKind) {
  struct Case {
    const char* what;
    bool required, revoked;
    QStringList buttons;
    bool canPop;
  } cases[] = {
      {"recommended", false, false, {"跳过此版本", "稍后提醒", "前往下载"}, true},
      {"required", true, false, {"前往下载"}, false},
      {"recommended, revoked", false, true, {"关闭", "重新检查更新"}, true},
      {"required, revoked", true, true, {"关闭", "重新检查更新"}, true},
  };
  qint64 code = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh code for each case, 301 to 304. The registry is shared by the whole loop, so reusing
    // a withdrawn code would open the next dialog already expired.
    ++code;
    // A new capture in each round, so the expected count of one is not mixed with the lines of the
    // case before.
    LogCapture logs;
    auto showing = open(offer(code, c.required ? "required" : "recommended"));
    ASSERT_NE(dialog(), nullptr);
    // The build is withdrawn after the dialog has opened, so what is tested is an open dialog
    // changing its form.
    if (c.revoked) revoke(code);
    // Any number of later notices log the expiry once.
    controller->notifyChanged();
    controller->notifyChanged();
    settleEvents();
    EXPECT_EQ(dialog()->buttonLabels(), c.buttons);
    EXPECT_EQ(dialog()->promptExpired(), c.revoked);
    EXPECT_EQ(dialog()->dialogCanPop(), c.canPop);
    EXPECT_EQ(logs.count("[UpdateDialog] ready version drifted (source=revoked)"), c.revoked ? 1 : 0);
    EXPECT_EQ(text("updateExpiredNoticeText"), c.revoked ? QString::fromUtf8("该版本已被撤回,请重新检查更新。") : QString());
    EXPECT_EQ(text("updateChangelog").isEmpty(), c.revoked) << "the expired form shows no changelog";
    DialogRoute* route = topDialog(window.get());
    // Keys go to the route that holds the dialog, since that is what decides whether Escape may
    // pop it.
    QTest::keyClick(route, Qt::Key_Escape);
    settleEvents();
    EXPECT_EQ(dialog() == nullptr, c.canPop) << "Escape closes only what may pop";
    // Only the required offer that was not withdrawn is still open here. It ignores the barrier
    // too, so the test has to close it in code before the next round.
    if (dialog()) {
      QTest::mouseClick(topDialog(window.get()), Qt::LeftButton, {}, QPoint(3, 3));
      settleEvents();
      EXPECT_NE(dialog(), nullptr) << "the barrier never closes a required offer";
      dialog()->closeUpdateDialog(false);
      settleEvents();
    }
    EXPECT_EQ(dialog(), nullptr);
    // However the dialog was closed, the controller no longer counts it as showing.
    EXPECT_EQ(controller->dialogShowingVersionCode(), std::nullopt);
  }
}

TEST_F(UpdateDialogTest, TheInformationFormShowsTheTitleTrimmedLinesAsPlainTextAndTheSize) {
  // Code 241 is added to the title as "+241", code 0 adds nothing, and "1.1.0+2" with code 2 is
  // not given a second "+2". 1536 bytes divided by 1024 is 1.5 KB; sizes of 0 and -1 give no size
  // line.
  struct Case {
    const char* what;
    qint64 code;
    qint64 size;
    QString changelog;
    QString title, lines, sizeLine;
    // Only the last case sets its own version; the others leave this default.
    QString version = QStringLiteral("2.4.1");
  } cases[] = {
      {"a build code", 241, 1536, QStringLiteral("  修复连接问题  \n\n  <b>新增</b> 线路  "), "发现新版本 2.4.1+241",
       "修复连接问题\n\n<b>新增</b> 线路", "文件大小：1.5 KB"},
      {"no code, no size", 0, 0, QString(), "发现新版本 2.4.1", QString(), QString()},
      {"an unknown size", 9, -1, QStringLiteral("x"), "发现新版本 2.4.1+9", "x", QString()},
      {"a version already named with its code", 2, 0, QString(), "发现新版本 1.1.0+2", QString(), QString(),
       QStringLiteral("1.1.0+2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateInfo info = offer(c.code);
    info.version = c.version;
    info.file_size = c.size;
    info.changelog = c.changelog;
    auto showing = open(info);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->titleLabel()->text(), c.title);
    // Trimming works line by line: the padding goes, the empty line between the two entries stays,
    // and the tags are shown as typed.
    EXPECT_EQ(text("updateChangelog"), c.lines);
    EXPECT_EQ(dialog()->findChild<QLabel*>("updateChangelogHeading") != nullptr, !c.changelog.isEmpty());
    EXPECT_EQ(text("updateFileSize"), c.sizeLine);
    // Without a changelog there may be no label to check.
    if (auto* label = dialog()->findChild<QLabel*>("updateChangelog")) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // Closed in each round, because a dialog that is still open would keep the next one from being
    // shown.
    dialog()->closeUpdateDialog(false);
    settleEvents();
  }
  // Thousands of lines scroll inside a bounded box.
  UpdateInfo big = offer(5);
  QStringList many;
  for (int i = 0; i < 3000; ++i) many << QStringLiteral("第 %1 行").arg(i);
  big.changelog = many.join('\n');
  auto showing = open(big);
  ASSERT_NE(dialog(), nullptr);
  // 3,000 lines joined by line feeds hold 2,999 of them, so the text is complete and only its view
  // is limited.
  EXPECT_EQ(text("updateChangelog").count('\n'), 2999);
  auto* scroll = dialog()->findChild<QScrollArea*>("updateDialogScroll");
  ASSERT_NE(scroll, nullptr);
  // The scroll area stops at 360 pixels, which keeps the buttons below it inside the window
  // however long the changelog is.
  EXPECT_LE(scroll->height(), 360);
  EXPECT_LE(dialog()->height(), window->height());
}

TEST_F(UpdateDialogTest, SkippingKeepsTheVersionWithItsCodeAndLaterKeepsNothing) {
  struct Case {
    qint64 code;
    const char* button;
    QString tag;
  } cases[] = {{241, "跳过此版本", "2.4.1+241"}, {0, "跳过此版本", "2.4.1"}, {7, "稍后提醒", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A tag left by the case before would be mistaken for one set by this button, above all in the
    // last case, which expects none.
    controller->skippedVersionTag.clear();
    auto showing = open(offer(c.code));
    ASSERT_NE(dialogButton(window.get(), QString::fromUtf8(c.button)), nullptr);
    dialogButton(window.get(), QString::fromUtf8(c.button))->click();
    // The task ends when the dialog closes. Both buttons close it without a result, unlike the new
    // check, which returns one.
    EXPECT_EQ(waitRethrow(std::move(showing)), std::nullopt) << "closed with no value";
    EXPECT_EQ(controller->skippedVersionTag, c.tag);
    // The stored tag must match the same offer when it comes again: "2.4.1+241" hides build 241,
    // while an empty tag skips nothing.
    EXPECT_EQ(controller->isSkipped(offer(c.code)), !c.tag.isEmpty());
  }
}

// The page opens: a recommended offer closes, a required one stays.
TEST_F(UpdateDialogTest, AnOpenedPageClosesTheDialogUnlessTheUpdateIsRequired) {
  // Both rounds use code 11 and only the second withdraws it, so the order matters: the other way
  // round the recommended offer would open expired, without its download button.
  for (const char* type : {"recommended", "required"}) {
    SCOPED_TRACE(type);
    opened.clear();
    auto showing = open(offer(11, type));
    dialogButton(window.get(), QString::fromUtf8("前往下载"))->click();
    settleEvents();
    EXPECT_EQ(opened, QStringList{"https://quorvex.test/download"});
    const bool required = QLatin1String(type) == QLatin1String("required");
    EXPECT_EQ(dialog() != nullptr, required);
    // Reached by the required offer alone. The page has opened, so there is no error text, and the
    // dialog waits for a choice.
    if (dialog()) {
      EXPECT_TRUE(dialog()->errorMessage().isEmpty());
      // A required offer has no button for a new check until its build is withdrawn.
      revoke(11);
      ASSERT_NE(dialogButton(window.get(), QString::fromUtf8("重新检查更新")), nullptr);
      dialogButton(window.get(), QString::fromUtf8("重新检查更新"))->click();
      // The result reaches the caller through the task, and the callback passed to `open` runs
      // once besides.
      EXPECT_EQ(waitRethrow(std::move(showing)), UpdateDialogResult::recheck);
      EXPECT_EQ(rechecks, 1) << "the closed dialog checks again";
    }
  }
}

TEST_F(UpdateDialogTest, TwoFailedOpensShowTheTextTwiceWithTheAddressAndOnlyWebAddressesAreOpened) {
  opens = false;
  auto showing = open(offer(21));
  // A second failure adds a line under the first instead of replacing it, which shows that the
  // second click did something.
  for (int i = 0; i < 2; ++i) {
    dialogButton(window.get(), QString::fromUtf8("前往下载"))->click();
    settleEvents();
  }
  ASSERT_NE(dialog(), nullptr) << "a failed open keeps the dialog";
  const QString line = QString::fromUtf8("无法自动打开下载页面(可能被系统或安全策略拦截)。请打开浏览器手动访问官网下载安装。");
  EXPECT_EQ(dialog()->errorMessage(), line + '\n' + line);
  EXPECT_EQ(text("updateErrorText"), line + '\n' + line);
  EXPECT_EQ(text("updateAddress"), "https://quorvex.test/download");
  EXPECT_NE(dialog()->findChild<QWidget*>("updateCopyAddress"), nullptr);
  // The launcher was asked both times; the failure came from its answer, not from a refused
  // address.
  EXPECT_EQ(opened.size(), 2);
  dialog()->closeUpdateDialog(false);
  settleEvents();

  // Not a web address: never handed to the browser; the package's address
  // is shown instead of an empty page.
  opened.clear();
  // Two schemes that are not web addresses, and a plain http page on a host outside the allowed
  // ones. All three are refused before the launcher, so `opened` stays empty, and the user sees
  // the same text as after a failed launch.
  for (const char* page : {"javascript:alert(1)", "file:///etc/passwd", "http://evil.example/fallback"}) {
    UpdateInfo info = offer(22);
    info.fallback_page = QString::fromLatin1(page);
    info.url = QStringLiteral("https://cdn.quorvex.test/q.deb");
    auto again = open(info);
    dialogButton(window.get(), QString::fromUtf8("前往下载"))->click();
    settleEvents();
    EXPECT_TRUE(opened.isEmpty()) << page;
    // One line only: the error texts belong to a dialog, and a new one starts without them.
    EXPECT_EQ(dialog()->errorMessage(), line);
    dialog()->closeUpdateDialog(false);
    settleEvents();
  }
  // Withdrawn before the open: the page is refused and the dialog expires.
  opens = true;
  auto last = open(offer(23));
  // Goes to the registry directly instead of through `revoke`, which would also settle the events
  // before the page is asked for.
  waitRethrow(registry.onEnvelope(revocation(23)));
  // Asked of the controller itself, because an expired dialog has no download button left to
  // click.
  controller->openFallbackPage(offer(23));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_TRUE(dialog()->promptExpired());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateDialogTest, ASecondDialogIsNotStackedAndTheCacheNoticeShows) {
  // The second argument marks an offer that comes from the cache, which is what puts the notice
  // into the dialog.
  auto first = open(offer(31), true);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_NE(dialog()->findChild<QWidget*>("updateCacheNotice"), nullptr);
  // Sets the mark for build 32 by hand, so that the refused dialog below has one to give back.
  EXPECT_TRUE(controller->markDialogShowing(32));
  // The task ends at once with no result while the dialog for 31 stays on screen unchanged. If the
  // mark for 32 remained, the controller would go on reporting a dialog that was never shown.
  EXPECT_EQ(waitRethrow(open(offer(32))), std::nullopt);
  EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1);
  EXPECT_EQ(dialog()->offer().version_code, 31);
  EXPECT_EQ(controller->dialogShowingVersionCode(), std::nullopt) << "the refused dialog gives its mark back";
}

// The manual check's screen half against a request double: tips, the
// dialog once per build, and the failure thrown for the guard.
TEST_F(UpdateDialogTest, TheManualCheckTellsItsOutcome) {
  Json answer = {{"has_update", false}};
  int code = 0;
  // `answer` and `code` are captured by reference, so the assignments further down change what the
  // next check receives.
  controller->setRequest([&](bool) -> QCoro::Task<ApiEnvelope> {
    ApiEnvelope envelope;
    envelope.code = code;
    envelope.message = code ? QStringLiteral("服务繁忙") : QString();
    envelope.data = answer;
    co_return envelope;
  });
  waitRethrow(checkForUpdatesAndTell(controller.get(), {}));
  settleEvents();
  EXPECT_NE(dialogButton(window.get(), QString::fromUtf8("确定")), nullptr);
  EXPECT_TRUE(topDialog(window.get())->findChild<QLabel*>("tipMessage")->text() == QString::fromUtf8("当前已是最新版本"));
  // The tip is closed so that the count of open dialogs below covers the update dialog alone.
  topDialog(window.get())->closeRoute();
  settleEvents();
  // A check that finds nothing new still counts as a check done.
  EXPECT_TRUE(status.state().checked);

  answer = {{"has_update", true}, {"version", "2.4.1"}, {"version_code", 241}, {"changelog", "新"}};
  waitRethrow(checkForUpdatesAndTell(controller.get(), {}));
  // The second check finds build 241 again while its dialog is open and must not put another one
  // on top.
  waitRethrow(checkForUpdatesAndTell(controller.get(), {}));
  settleEvents();
  EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1) << "one dialog per build";
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->titleLabel()->text(), QString::fromUtf8("发现新版本 2.4.1+241"));

  // The data still offers build 241, so it is the code alone that makes the check fail. The error
  // leaves the function as an exception, for the caller to handle.
  code = 5003;
  EXPECT_THROW(waitRethrow(checkForUpdatesAndTell(controller.get(), {})), std::exception);
}

}  // namespace
}  // namespace quorvex::test
