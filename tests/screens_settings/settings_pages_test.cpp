// The tools page, the advanced settings page and its entry pages over a
// real state container, in the window dialogs open over; the ports are
// small stand-ins for the pages and services other folders build.
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPromise>
#include <QToolButton>

#include "models/clash_config.h"
#include "models/settings_props.h"
#include "screens/settings/advanced_settings_page.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/ports_dialog.h"
#include "screens/settings/tools_page.h"
#include "settings_fixture.h"
#include "support/printing.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Exercises the settings pages by tapping rows and then comparing the StateContainer, the message
// bar and the open dialogs. SettingsPagesTest gives the tools page rows whose actions are recorded
// in pushed and openedOn, and an upload that waits on a promise until release(). AdvancedPageTest
// adds derived state and the page ports, and PortsDialogTest fills the ports dialog and submits
// it. Pages become children of the harness window. Settings are mostly compared as whole records
// with one field changed, which also exposes writes to neighbouring fields.
ListItem* row(QWidget* page, const char* name) { return page->findChild<ListItem*>(QString::fromLatin1(name)); }

// Returns the texts in the order findChildren yields them; nothing is sorted by position on
// screen.
QStringList sectionTitles(QWidget* page) {
  QStringList out;
  for (QWidget* title : page->findChildren<QWidget*>(QStringLiteral("settingsSectionTitle")))
    for (QLabel* label : title->findChildren<QLabel*>()) out << label->text();
  return out;
}

class SettingsPagesTest : public SettingsScreenTest {
 public:
  // setParent hides a widget, so show() has to come after it. The window's size gives the layout
  // real geometry, which the tests comparing row positions depend on.
  void show(QWidget* page) {
    page->setParent(window.get());
    page->resize(window->size());
    page->show();
    settle();
  }

  // The rows as the compositions add them, out of the page's order; the
  // upload answers with `answer` once release() is called.
  ToolsPagePorts tools() {
    // The rows are added on the first call only, so calling tools() again in the same test
    // registers no duplicates.
    if (rows.names().isEmpty()) {
      rows.add(ToolsRowPlace::quit, QStringLiteral("quit"), [this](QWidget* parent) {
        return toolsEntryRow(ToolsRowPlace::quit, [this](QWidget* page) { openedOn << page; }, parent);
      });
      rows.add(ToolsRowPlace::messages, QStringLiteral("messages"), [this](QWidget* parent) {
        return toolsMessagesRow([this] { pushed << QStringLiteral("messages"); },
                                [this](std::function<void(int)> onCount) -> std::shared_ptr<void> {
                                  // Kept so that a test can report a later count, as
                                  // unreadListener(12) does. The call below delivers the current
                                  // count at once, which is 0 unless a test changed unread.
                                  unreadListener = onCount;
                                  onCount(unread);
                                  // The token is merely something for the caller to hold; letting
                                  // it go does not clear unreadListener.
                                  return std::make_shared<int>(0);
                                },
                                parent);
      });
      rows.add(ToolsRowPlace::advanced, QStringLiteral("advanced"), [this](QWidget* parent) {
        return toolsEntryRow(ToolsRowPlace::advanced, [this](QWidget*) { pushed << QStringLiteral("advanced"); }, parent);
      });
      rows.add(ToolsRowPlace::account, QStringLiteral("account"), [this](QWidget* parent) {
        return toolsEntryRow(ToolsRowPlace::account, [this](QWidget*) { pushed << QStringLiteral("accountPage"); },
                             parent);
      });
      // Not a coroutine lambda: the page, and its copy of this lambda, may be
      // gone when the upload answers.
      rows.add(ToolsRowPlace::uploadLog, QStringLiteral("upload"), [this](QWidget* parent) {
        return toolsUploadLogRow([this](QList<Log> logs) { return upload(this, std::move(logs)); }, parent);
      });
      rows.add(ToolsRowPlace::chat, QStringLiteral("chat"), [this](QWidget* parent) {
        return toolsEntryRow(ToolsRowPlace::chat, [this](QWidget* page) { openedOn << page; }, parent);
      });
      rows.add(ToolsRowPlace::profiles, QStringLiteral("profiles"), [this](QWidget* parent) {
        return toolsEntryRow(ToolsRowPlace::profiles, [this](QWidget*) { pushed << QStringLiteral("profiles"); },
                             parent);
      });
    }
    ToolsPagePorts p;
    p.versionText = [] { return QStringLiteral("1.4.2+88"); };
    return p;
  }
  // Static, with the fixture passed as a parameter: parameters live in the coroutine frame, so
  // after the wait nothing reaches back into a lambda's captures. The fixture itself must outlive
  // the upload.
  static QCoro::Task<DiagnosticUploadAnswer> upload(SettingsPagesTest* self, QList<Log> logs) {
    // Recorded before the wait, so a test can read the count while the upload is still pending.
    self->uploadedLines = int(logs.size());
    // Each upload gets a new promise, because a finished one cannot be waited on again.
    self->gate = std::make_unique<QPromise<void>>();
    self->gate->start();
    QFuture<void> opened = self->gate->future();
    co_await opened;
    // Read after the wait, so the answer that counts is the one set when release() is called, not
    // when the upload began.
    DiagnosticUploadAnswer answer = self->answer;
    co_return answer;
  }
  // Needs an upload that has been started, since gate is null before. After finish(), settle()
  // lets the waiting coroutine resume and the page show its result.
  void release() {
    ASSERT_NE(gate, nullptr);
    gate->finish();
    settle();
  }
  ToolsPage* openTools(ToolsPagePorts ports) {
    auto* page = new ToolsPage(state, std::move(ports), rows);
    show(page);
    return page;
  }
  // Starts the upload and answers its question with `button`.
  void startUpload(ToolsPage* page, const QString& button) {
    row(page, "tools-upload-log")->tap();
    settle();
    // ASSERT returns from this helper only; the calling test goes on after a missing button.
    ASSERT_NE(dialogButton(button), nullptr);
    dialogButton(button)->click();
    settle();
  }

  StateContainer state;
  ToolsRows rows;
  QStringList pushed;
  QList<QWidget*> openedOn;
  // With true the text is the log number shown to the user; with false it is the reason put into
  // the failure notice.
  DiagnosticUploadAnswer answer{true, QStringLiteral("LOG-20270101-7F3A")};
  // -1 means upload() was never called, which stays distinct from an upload of zero lines.
  int uploadedLines = -1;
  int unread = 0;
  std::function<void(int)> unreadListener;
  std::unique_ptr<QPromise<void>> gate;
};

// The subsystems' rows stand in the page's order whatever order they were
// added in, the first section's above the start-up switches and the rest
// below; a tap hands the row's action the page its dialogs open over.
TEST_F(SettingsPagesTest, TheToolsPageShowsTheAddedRowsInItsOrderAroundItsOwnSwitches) {
  ToolsPage* page = openTools(tools());
  QStringList shown;
  for (ListItem* item : page->findChildren<ListItem*>()) {
    // Rows that are not visible are left out, so the expected list names just what the user sees.
    if (!item->isVisibleTo(page)) continue;
    // mapTo gives the height relative to the page however deeply a row is nested, so rows from
    // different sections can be compared.
    shown << QStringLiteral("%1@%2").arg(item->objectName()).arg(item->mapTo(page, QPoint(0, 0)).y());
  }
  // The heights are compared as numbers; as text, "100" would sort before "90".
  std::sort(shown.begin(), shown.end(), [](const QString& a, const QString& b) {
    return a.section('@', 1).toInt() < b.section('@', 1).toInt();
  });
  for (QString& name : shown) name = name.section('@', 0, 0);
  EXPECT_EQ(shown, (QStringList{"tools-account", "tools-chat", "tools-messages", "tools-upload-log", "tools-quit",
                                "switch-application-autoLaunch", "switch-application-silentLaunch",
                                "switch-application-autoRun", "tools-profiles", "tools-advanced"}));
  EXPECT_EQ(sectionTitles(page), (QStringList{"Quorvex", "设置"}));
  row(page, "tools-chat")->tap();
  row(page, "tools-quit")->tap();
  // Chat and quit were tapped, and each action received the page itself, giving the same pointer
  // twice.
  EXPECT_EQ(openedOn, (QList<QWidget*>{page, page}));
  for (const char* name : {"tools-account", "tools-messages", "tools-profiles", "tools-advanced"}) row(page, name)->tap();
  EXPECT_EQ(pushed, (QStringList{"accountPage", "messages", "profiles", "advanced"}));
  // A start-up switch writes its own field only.
  AppSettingProps before = state.appSettingProvider.value();
  row(page, "switch-application-autoRun")->tap();
  // Just autoRun is changed in the earlier copy, so the comparison fails if the tap wrote another
  // field as well.
  before.autoRun = true;
  EXPECT_EQ(state.appSettingProvider.value(), before);
}

TEST_F(SettingsPagesTest, TheMessagesBadgeCountsToNineThenSaysNinePlus) {
  EXPECT_EQ(badgeText(0), std::nullopt);
  EXPECT_EQ(badgeText(-1), std::nullopt);
  EXPECT_EQ(badgeText(9), QStringLiteral("9"));
  EXPECT_EQ(badgeText(10), QStringLiteral("9+"));
  ToolsPage* page = openTools(tools());
  // With a count of 0 the label does not exist at all, rather than being present and hidden.
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("unreadBadge")), nullptr);
  unreadListener(12);
  settle();
  auto* badge = page->findChild<QLabel*>(QStringLiteral("unreadBadge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), "9+");
}

TEST_F(SettingsPagesTest, AnUploadShowsItsNumberWhichCopiesAsOftenAsPressed) {
  // One stored log entry makes the expected uploadedLines 1.
  appendToListState(state.logsProvider, Log{});
  ToolsPage* page = openTools(tools());
  startUpload(page, QStringLiteral("确认上传"));
  EXPECT_EQ(uploadedLines, 1);
  // The upload is still held at the gate here, so this is the waiting notice. release() then
  // replaces it with the result dialog.
  EXPECT_EQ(page->messageBar()->text(), "正在生成诊断报告，请稍候…");
  EXPECT_TRUE(page->messageBar()->isVisible());
  release();
  EXPECT_FALSE(page->messageBar()->isVisible());
  auto* text = topRoute() ? topRoute()->findChild<QLabel*>(QStringLiteral("uploadResultText")) : nullptr;
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith("日志编号：LOG-20270101-7F3A\n\n"));
  for (int press = 0; press < 2; ++press) {
    // Cleared before each press, so the second round passes only if the button writes the number
    // again.
    QApplication::clipboard()->clear();
    dialogButton(QStringLiteral("复制编号"))->click();
    settle();
    EXPECT_EQ(QApplication::clipboard()->text(), "LOG-20270101-7F3A");
    EXPECT_EQ(page->messageBar()->text(), "编号已复制，请粘贴给客服");
    EXPECT_EQ(routes().size(), 1);  // the dialog stays
  }
  clock->advance(2s);
  EXPECT_FALSE(page->messageBar()->isVisible());
  dialogButton(QStringLiteral("知道了"))->click();
  settle();
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(SettingsPagesTest, AnUploadThatBringsNoNumberSaysSoAndCancelUploadsNothing) {
  ToolsPage* page = openTools(tools());
  startUpload(page, QStringLiteral("取消"));
  // Still the initial -1: cancelling the question never reached the upload function.
  EXPECT_EQ(uploadedLines, -1);
  EXPECT_FALSE(page->messageBar()->isVisible());

  // From here the upload fails. Its text must appear after the failure prefix in the bar, and no
  // result dialog may open.
  answer = {false, QStringLiteral("server busy")};
  startUpload(page, QStringLiteral("确认上传"));
  // The waiting bar lasts 8 s at most.
  clock->advance(7999ms);
  EXPECT_TRUE(page->messageBar()->isVisible());
  clock->advance(1ms);
  EXPECT_FALSE(page->messageBar()->isVisible());
  // The answer comes after the waiting bar has already timed out, and the failure must still be
  // reported.
  release();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_EQ(page->messageBar()->text(), "上传失败：server busy");
  // The failure notice is probed 1 ms either side of its end: visible at 3999 ms, gone at 4000 ms.
  clock->advance(3999ms);
  EXPECT_TRUE(page->messageBar()->isVisible());
  clock->advance(1ms);
  EXPECT_FALSE(page->messageBar()->isVisible());
}

TEST_F(SettingsPagesTest, AnUploadEndingAfterThePageWentShowsNothing) {
  ToolsPage* page = openTools(tools());
  startUpload(page, QStringLiteral("确认上传"));
  // The upload is suspended at this point. The fixture lives on, so the coroutine can finish, but
  // its answer must not open a dialog in the window that remains.
  delete page;
  release();
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(SettingsPagesTest, TheVersionLabelCopiesAndSaysSoForTwoSeconds) {
  ToolsPage* page = openTools(tools());
  auto* label = page->findChild<VersionLabel*>();
  ASSERT_NE(label, nullptr);
  label->tapped();
  EXPECT_EQ(QApplication::clipboard()->text(), "1.4.2+88");
  EXPECT_EQ(page->messageBar()->text(), "已复制版本号 1.4.2+88");
  // Checks both sides of the two seconds: still visible at 1999 ms, gone at 2000 ms.
  clock->advance(1999ms);
  EXPECT_TRUE(page->messageBar()->isVisible());
  clock->advance(1ms);
  EXPECT_FALSE(page->messageBar()->isVisible());
  // Without a version the label takes no space and a tap does nothing.
  QApplication::clipboard()->setText("kept");
  VersionLabel none(std::nullopt, page->messageBar());
  EXPECT_TRUE(none.isHidden());
  none.tapped();
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

class AdvancedPageTest : public SettingsPagesTest {
 public:
  // The DNS page's cases change no DNS switch: the profile is never asked.
  struct UnusedProfile : ManagedProfileRebuild {
    // ADD_FAILURE marks the test as failed without leaving the function, so the coroutine still
    // completes and its caller is not left waiting.
    QCoro::Task<std::optional<QString>> reapplyManagedProfile(ApplyObserver) override {
      ADD_FAILURE() << "rebuild asked";
      co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> fetchSubscriptionError() override {
      ADD_FAILURE() << "download asked";
      co_return std::nullopt;
    }
  } unusedProfile;

  AdvancedSettingsPorts ports() {
    AdvancedSettingsPorts p;
    // Records the object name and gives the page to the window, which then owns it. The page is
    // not shown here.
    p.pushPage = [this](QWidget* page) {
      pushed << page->objectName();
      page->setParent(window.get());
      last = page;
    };
    // Reads the member at each call, so a test can change signedIn after the ports were made.
    p.signedIn = [this] { return signedIn; };
    // This lambda can be a coroutine because it captures nothing that could be gone when it
    // resumes.
    p.controllerSecret = []() -> QCoro::Task<QString> { co_return QStringLiteral("s3cr3t"); };
    return p;
  }
  AdvancedSettingsPage* openAdvanced() {
    auto* page = new AdvancedSettingsPage(state, derived, ports());
    show(page);
    return page;
  }
  // Built on state from the base fixture, which is constructed earlier and destroyed later. The
  // reference below must stay declared after this holder, since it is bound to the object held
  // here.
  std::unique_ptr<DerivedState> derivedHolder = std::make_unique<DerivedState>(state);
  DerivedState& derived = *derivedHolder;
  QPointer<QWidget> last;
  bool signedIn = false;
};

TEST_F(AdvancedPageTest, SectionsFollowScriptsAndTools) {
  using R = AdvancedSettingsRow;
  const auto plain = advancedSettingsSections(false, false);
  // The sizes are asserted because the lines below index the sections; a shorter list would be
  // read past its end.
  ASSERT_EQ(plain.size(), 3);
  EXPECT_EQ(plain[0].second, (QList<R>{R::proxyChain, R::addedRules}));
  EXPECT_EQ(plain[1].second, (QList<R>{R::basicConfig, R::network, R::dns, R::access}));
  EXPECT_EQ(plain[2].second, (QList<R>{R::locale, R::application, R::hotkey}));
  const auto full = advancedSettingsSections(true, true);
  ASSERT_EQ(full.size(), 4);
  EXPECT_EQ(full[0].second.last(), R::scripts);
  EXPECT_EQ(full[3].second, QList<R>{R::tools});

  AdvancedSettingsPage* page = openAdvanced();
  EXPECT_EQ(row(page, "advanced-scripts"), nullptr);
  // The page is already open, so the row has to appear from the provider's change alone. One
  // script gives the count 1 in the title.
  state.scriptsProvider.set(AsyncValue<QList<Script>>::loaded({Script{}}));
  settle();
  ASSERT_NE(row(page, "advanced-scripts"), nullptr);
  EXPECT_EQ(row(page, "advanced-scripts")->titleLabel()->text(), "脚本（1）");
}

// The auto launch row's information button opens its note and leaves the
// switch alone, on the tools page and on the application page alike.
TEST_F(AdvancedPageTest, TheAutoLaunchNoteOpensWithoutFlippingTheSwitch) {
  for (const bool tools : {true, false}) {
    QWidget* page = nullptr;
    if (tools) {
      // Empty ports and no added rows are enough, because the start-up switches belong to the page
      // itself.
      page = new ToolsPage(state, ToolsPagePorts{}, ToolsRows{});
      show(page);
    } else {
      page = applicationSettingsPage(state);
      show(page);
    }
    ListItem* launch = row(page, "switch-application-autoLaunch");
    ASSERT_NE(launch, nullptr) << tools;
    auto* info = launch->findChild<QToolButton*>("autoLaunchInfo");
    ASSERT_NE(info, nullptr) << tools;
    info->click();
    settle();
    ASSERT_NE(topRoute(), nullptr) << tools;
    EXPECT_EQ(dialogButton("取消"), nullptr) << "one button only";
    ASSERT_NE(dialogButton("知道了"), nullptr) << tools;
    dialogButton("知道了")->click();
    settle();
    EXPECT_TRUE(routes().isEmpty()) << tools;
    // A click passed on from the button to its row would have turned this on.
    EXPECT_FALSE(state.appSettingProvider.value().autoLaunch) << tools;
    delete page;
  }
}

// Placed in no section, the loopback rows still answer: the tool says it
// cannot start here, the store compatibility that this system needs no fix.
TEST_F(AdvancedPageTest, TheLoopbackRowSaysItsToolCannotStartHere) {
  AdvancedSettingsPage* page = openAdvanced();
  EXPECT_EQ(page->findChild<ListItem*>("loopback-tool"), nullptr) << "in no section";
  EXPECT_EQ(page->findChild<ListItem*>("advanced-uwpCompat"), nullptr) << "in no section";
  const std::pair<AdvancedSettingsRow, const char*> rows[] = {
      {AdvancedSettingsRow::loopback, "回环解锁工具启动失败，请尝试以管理员身份运行"},
      {AdvancedSettingsRow::uwpCompat, "当前系统不需要此修复"},
  };
  for (const auto& [member, text] : rows) {
    // rowFor builds the row even though no section holds it. The test places it under the page
    // body so it can be shown and tapped, and deletes it before the next round.
    auto* item = qobject_cast<ListItem*>(page->rowFor(member));
    ASSERT_NE(item, nullptr);
    item->setParent(page->body());
    item->show();
    settle();
    item->tap();
    settle();
    auto* bar = page->findChild<PageMessageBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), text);
    delete item;
  }
}

TEST_F(AdvancedPageTest, CountsAndAccessSummaryReadTheirStoredLists) {
  EXPECT_EQ(addedRulesSubtitle(0), "手写原始规则 · 不受「自定义规则」总开关控制");
  EXPECT_EQ(addedRulesSubtitle(1), "已有 1 条 · 不受「自定义规则」总开关控制");
  // Both lists are filled with different lengths, 2 and 1, so the number in the text tells which
  // list was read.
  AccessControlProps access;
  access.rejectList = {"a", "b"};
  access.acceptList = {"c"};
  // While access control is off, the two rejected entries are not counted: the text says that no
  // app is excluded.
  EXPECT_EQ(accessControlSubtitle(access), "未启用 · 未排除任何应用");
  access.enable = true;
  EXPECT_EQ(accessControlSubtitle(access), "已排除 2 个应用直连");
  access.mode = AccessControlMode::acceptSelected;
  EXPECT_EQ(accessControlSubtitle(access), "仅 1 个应用经过代理");
}

TEST_F(AdvancedPageTest, TheLanguageRowStoresAChoiceAndADismissalKeepsTheLanguage) {
  AppSettingProps settings;
  settings.locale = QStringLiteral("ja");
  // A second field with a value of its own, so the comparisons below would notice a write that
  // replaced the whole record.
  settings.testUrl = QStringLiteral("https://probe.example/204");
  state.appSettingProvider.set(settings);
  AdvancedSettingsPage* page = openAdvanced();
  ListItem* language = row(page, "advanced-locale");
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->subtitleLabel()->text(), "ja");
  // A copy: a write rebuilds the row's action.
  ASSERT_TRUE(std::holds_alternative<OptionChoiceEditor>(language->action()));
  const auto editor = std::make_shared<OptionChoiceEditor>(std::get<OptionChoiceEditor>(language->action()));
  // No value stands for a dismissed dialog and must store nothing. The empty string below is a
  // real choice, the default language, and is stored as no locale.
  editor->onChanged(std::nullopt);
  EXPECT_EQ(state.appSettingProvider.value(), settings);
  editor->onChanged(QVariant(QString()));
  AppSettingProps expected = settings;
  expected.locale.reset();
  EXPECT_EQ(state.appSettingProvider.value(), expected);
  settle();
  EXPECT_EQ(row(page, "advanced-locale")->subtitleLabel()->text(), "默认");
}

TEST_F(AdvancedPageTest, AStackChangeWithTunOffChangesOnlyTheStack) {
  ClashConfig config;
  config.tun.enable = false;
  // The device and the port are set to show that changing the stack leaves the rest of the
  // configuration alone.
  config.tun.device = QStringLiteral("qv0");
  config.mixedPort = 7899;
  state.patchClashConfigProvider.set(config);
  PageScaffold* network = networkSettingsPage(state, ports());
  show(network);
  ASSERT_TRUE(std::holds_alternative<OptionChoiceEditor>(row(network, "network-stack")->action()));
  const auto stack = std::make_shared<OptionChoiceEditor>(std::get<OptionChoiceEditor>(row(network, "network-stack")->action()));
  stack->onChanged(std::nullopt);
  EXPECT_EQ(state.patchClashConfigProvider.value(), config);
  // The choice travels as the enumerator's integer inside a QVariant, while no value again means a
  // dismissal.
  stack->onChanged(QVariant(int(TunStack::gvisor)));
  ClashConfig expected = config;
  expected.tun.stack = TunStack::gvisor;
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);
  // The desktop row writes the desktop's record, never the VPN one.
  const VpnProps vpn = state.vpnSettingProvider.value();
  ListItem* proxy = row(network, "switch-network-systemProxy");
  EXPECT_EQ(proxy->subtitleLabel()->text(), "将桌面的系统代理设置指向本客户端");
  proxy->tap();
  EXPECT_EQ(state.vpnSettingProvider.value(), vpn);
  EXPECT_FALSE(state.networkSettingProvider.value().systemProxy);
}

TEST_F(AdvancedPageTest, TheControllerIsLockedWhileSignedInAndShowsItsSecretWhenOpen) {
  ClashConfig config;
  config.externalController = ExternalControllerStatus::open;
  state.patchClashConfigProvider.set(config);
  // Signed in has to come first: that round must leave the configuration untouched, whereas the
  // signed-out round closes the controller at its end. In the opposite order the first comparison
  // would fail.
  for (const bool signedInNow : {true, false}) {
    SCOPED_TRACE(signedInNow ? "signed in" : "signed out");
    signedIn = signedInNow;
    QWidget* box = externalControllerRow(state, ports().signedIn, ports().controllerSecret);
    show(box);
    ListItem* item = row(box, "switch-general-externalController");
    auto* details = box->findChild<QLabel*>(QStringLiteral("controllerDetails"));
    if (signedInNow) {
      EXPECT_EQ(item->subtitleLabel()->text(), "托管模式下不可用");
      // The switch reads off although the stored status is open, and the tap below must not write
      // that displayed value back.
      EXPECT_FALSE(std::get<SwitchToggle>(item->action()).value);
      item->tap();
      EXPECT_EQ(state.patchClashConfigProvider.value(), config);
      EXPECT_FALSE(details->isVisible());
    } else {
      EXPECT_TRUE(std::get<SwitchToggle>(item->action()).value);
      // The secret comes from a coroutine, so the text may be filled in later; the test waits for
      // it instead of reading the label at once.
      ASSERT_TRUE(eventually([&] { return details->text().contains("s3cr3t"); }));
      EXPECT_TRUE(details->text().startsWith("127.0.0.1:9090"));
      box->findChild<QToolButton*>(QStringLiteral("copyControllerSecret"))->click();
      // The button copies the bare secret, without the address that the label shows before it.
      EXPECT_EQ(QApplication::clipboard()->text(), "s3cr3t");
      item->tap();
      EXPECT_EQ(state.patchClashConfigProvider.value().externalController, ExternalControllerStatus::close);
      settle();
      EXPECT_FALSE(details->isVisible());
    }
    delete box;
  }
}

TEST_F(AdvancedPageTest, TheLanPanelFollowsAllowLan) {
  AdvancedSettingsPorts p = ports();
  p.lanPanel = [] {
    auto* panel = new QLabel(QStringLiteral("LAN"));
    panel->setObjectName(QStringLiteral("lanPanel"));
    return panel;
  };
  PageScaffold* basic = basicConfigPage(state, p);
  show(basic);
  // The host exists even while LAN access is off; just its visibility follows the switch. It
  // changes within the tap, as no settle() is needed.
  auto* host = basic->findChild<QWidget*>(QStringLiteral("lanPanelHost"));
  ASSERT_NE(host, nullptr);
  EXPECT_FALSE(host->isVisible());
  row(basic, "switch-general-allowLan")->tap();
  EXPECT_TRUE(host->isVisible());
  row(basic, "switch-general-allowLan")->tap();
  EXPECT_FALSE(host->isVisible());
}

// The basic configuration's switches stand in their order, "Append system
// DNS" after "Unified delay".
TEST_F(AdvancedPageTest, TheBasicConfigurationSwitchesStandInOrder) {
  PageScaffold* basic = basicConfigPage(state, ports());
  show(basic);
  const QStringList order = {"switch-general-ipv6", "switch-general-allowLan", "switch-general-unifiedDelay",
                             "switch-general-appendSystemDns", "switch-general-findProcessMode",
                             "switch-general-tcpConcurrent"};
  QList<int> tops;
  for (const QString& name : order) {
    ListItem* item = basic->findChild<ListItem*>(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    tops << item->mapTo(basic, QPoint(0, 0)).y();
  }
  // Compares each row with the one before it, hence the start at 1. Equal heights fail too, so two
  // switches may not share a line.
  for (qsizetype i = 1; i < tops.size(); ++i) EXPECT_LT(tops[i - 1], tops[i]) << order[i].toStdString();
}

TEST_F(AdvancedPageTest, DnsResetWritesTheDefaultsOnlyWhenConfirmed) {
  ClashConfig config;
  config.dns.listen = QStringLiteral("127.0.0.1:5353");
  config.dns.nameserver = {QStringLiteral("https://dns.example/q")};
  // TUN, the mixed port and the override flag are not part of the DNS record, so they must survive
  // the reset.
  config.tun.enable = true;
  config.mixedPort = 7999;
  state.patchClashConfigProvider.set(config);
  state.overrideDnsProvider.set(true);
  auto* page = new DnsSettingsPage(state, unusedProfile, {}, ports().pushPage);
  show(page);
  // Cancel has to run before confirm: it is checked against the customised configuration, which
  // confirming replaces.
  for (const char* button : {"取消", "确定"}) {
    DnsSettingsPage::resetToDefaults(page);
    settle();
    ASSERT_NE(dialogButton(QString::fromUtf8(button)), nullptr) << button;
    dialogButton(QString::fromUtf8(button))->click();
    settle();
    if (QString::fromUtf8(button) == "取消") {
      EXPECT_EQ(state.patchClashConfigProvider.value(), config);
    }
  }
  ClashConfig expected = config;
  expected.dns = Dns{};
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);
  EXPECT_TRUE(state.overrideDnsProvider.value());
}

TEST_F(AdvancedPageTest, TheDnsOptionsWaitForTheOverride) {
  auto* page = new DnsSettingsPage(state, unusedProfile, {}, ports().pushPage);
  show(page);
  ListItem* overrideRow = row(page, "switch-dns-overrideDns");
  ASSERT_NE(overrideRow, nullptr);
  // With the override off the options are disabled, while the system DNS row stays usable because
  // it does not depend on the override.
  EXPECT_FALSE(page->options()->isEnabled());
  EXPECT_TRUE(page->systemDnsRow()->isEnabled());
  overrideRow->tap();
  EXPECT_TRUE(page->options()->isEnabled());
  // An empty listen address is refused and stores nothing.
  const ClashConfig before = state.patchClashConfigProvider.value();
  ASSERT_TRUE(std::holds_alternative<TextInputEditor>(row(page, "dns-listen")->action()));
  const auto listen = std::make_shared<TextInputEditor>(std::get<TextInputEditor>(row(page, "dns-listen")->action()));
  EXPECT_TRUE(listen->validator(QString()).has_value());
  // The validator has refused the text, but onChanged is called anyway: it must ignore an empty
  // address and a dismissal by itself.
  listen->onChanged(QString());
  listen->onChanged(std::nullopt);
  EXPECT_EQ(state.patchClashConfigProvider.value(), before);
  listen->onChanged(QStringLiteral("127.0.0.1:1053"));
  ClashConfig expected = before;
  expected.dns.listen = QStringLiteral("127.0.0.1:1053");
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);
}

class PortsDialogTest : public SettingsPagesTest {
 public:
  // The dialog takes a reference to its route, so the route is created first and receives the
  // dialog as its card afterwards. The controller's port is captured by value and stays fixed for
  // this dialog.
  PortsDialog* open(std::optional<int> controller = std::nullopt) {
    route = new DialogRoute(window.get(), false);
    dialog = new PortsDialog(*route, state, [controller] { return controller; });
    route->setCard(dialog);
    route->show();
    settle();
    return dialog;
  }
  void type(int field, const QString& text) { dialog->fields()[field]->setText(text); }
  QPointer<DialogRoute> route;
  // Points to the dialog opened last; each open() replaces it. Unlike route, it does not become
  // null when the dialog is destroyed.
  PortsDialog* dialog = nullptr;
};

TEST_F(PortsDialogTest, OffPortsPassAndADuplicateOrTheControllersPortWritesNothing) {
  ClashConfig config;
  config.mixedPort = 7890;
  config.dns.listen = QStringLiteral("127.0.0.1:1053");
  state.patchClashConfigProvider.set(config);
  // Stored further ports of 0 open as empty fields and stay off.
  open();
  EXPECT_FALSE(dialog->expanded());
  EXPECT_EQ(dialog->fields()[2]->text(), "");
  // Field 2 is the SOCKS port, as the expected configuration below shows.
  type(2, "7891");
  EXPECT_TRUE(dialog->submit());
  ClashConfig expected = config;
  expected.socksPort = 7891;
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);

  open();
  // The SOCKS field opens with the stored 7891, so this makes a pair of equal ports. Both fields
  // get the error, and the dialog expands, having opened collapsed.
  type(1, "7891");
  EXPECT_FALSE(dialog->submit());
  EXPECT_TRUE(dialog->expanded());
  EXPECT_EQ(dialog->fields()[1]->errorText(), "请输入不同的端口");
  EXPECT_EQ(dialog->fields()[2]->errorText(), "请输入不同的端口");
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);
  // A refused submit leaves the dialog open, so it is closed here before the next one is opened.
  route->close(std::nullopt);
  settle();

  open(9090);
  // 9090 lies in the accepted range and equals no other port, so the controller's port is the sole
  // reason for the refusal.
  type(0, "9090");
  EXPECT_FALSE(dialog->submit());
  EXPECT_EQ(dialog->fields()[0]->errorText(), "该端口已被外部控制器占用");
  EXPECT_EQ(state.patchClashConfigProvider.value(), expected);
}

}  // namespace
}  // namespace quorvex::test
