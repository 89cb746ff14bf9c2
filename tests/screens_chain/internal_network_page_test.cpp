// The internal-network page over the real service and preferences file.
#include <QPlainTextEdit>

#include "chain_fixture.h"
#include "screens/chain/internal_network_page.h"
#include "screens/chain/intranet_views.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

class InternalNetworkPageTest : public ChainScreenTest {
 public:
  InternalNetworkPage* open() { return show(new InternalNetworkPage(networkPorts())); }
  InputDialogView* inputDialog() {
    DialogRoute* route = topRoute();
    return route ? route->findChild<InputDialogView*>() : nullptr;
  }
  // Types into the open add dialog and submits it.
  void enter(const QString& text) {
    InputDialogView* dialog = inputDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setText(text);
    dialog->submit();
    settleEvents();
  }
  static QStringList values(QWidget* section) {
    QStringList out;
    for (QLabel* label : section->findChildren<QLabel*>(QStringLiteral("entryValue"))) out << label->text();
    return out;
  }
};

TEST_F(InternalNetworkPageTest, TheStoredEntriesLoadWhenThePageIsFirstShown) {
  InternalNetworkConfig stored;
  stored.domainSuffixes = {QStringLiteral("corp.example.com")};
  ASSERT_TRUE(waitRethrow(home.context().service<PreferencesStore>().setString(kInternalNetworkKey, stored.toJsonText())));
  QPointer<InternalNetworkPage> page = new InternalNetworkPage(networkPorts(), window.get());
  settleEvents();
  EXPECT_TRUE(network->current().domainSuffixes.isEmpty()) << "nothing is read before the page shows";
  page->resize(window->size());
  page->show();
  ASSERT_TRUE(eventually([&] { return values(page->suffixSection()) == QStringList{"corp.example.com"}; }));
  delete page;
}

TEST_F(InternalNetworkPageTest, AddedEntriesShowTheirRowsAndApplyTheProfileAgain) {
  InternalNetworkPage* page = open();
  page->addSuffix();
  ASSERT_TRUE(eventually([this] { return inputDialog() != nullptr; }));
  EXPECT_EQ(topTitle(), u8("添加内网域名后缀"));
  enter(QStringLiteral("  Corp.Example.COM "));
  ASSERT_TRUE(eventually([page] { return values(page->suffixSection()) == QStringList{"corp.example.com"}; }));
  EXPECT_EQ(profileApplies, 1);

  page->addCidr();
  ASSERT_TRUE(eventually([this] { return inputDialog() != nullptr; }));
  enter(QStringLiteral("fd00::/8"));
  ASSERT_TRUE(eventually([page] { return values(page->cidrSection()) == QStringList{"fd00::/8"}; }));
  QStringList labels;
  for (QLabel* label : page->cidrSection()->findChildren<QLabel*>(QStringLiteral("entryLabel"))) labels << label->text();
  EXPECT_EQ(labels, QStringList{"IPv6 CIDR"});
  EXPECT_EQ(profileApplies, 2);

  // The same suffix in capitals is refused.
  page->addSuffix();
  ASSERT_TRUE(eventually([this] { return inputDialog() != nullptr; }));
  enter(QStringLiteral("CORP.example.com"));
  ASSERT_TRUE(eventually([page] { return page->messageBar()->text() == u8("已存在或已达上限"); }));
  EXPECT_EQ(profileApplies, 2);
}

// A suffix the rule risk check warns about goes into three places at once:
// it is added only after the question's "add" answer.
TEST_F(InternalNetworkPageTest, ARiskySuffixIsAskedAboutFirst) {
  InternalNetworkPage* page = open();
  struct Case {
    const char* answer;
    QStringList stored;
    int applies;
  };
  for (const Case& c : {Case{"我再想想", {}, 0}, Case{"我确认添加", {"google.com"}, 1}}) {
    SCOPED_TRACE(c.answer);
    page->addSuffix();
    ASSERT_TRUE(eventually([this] { return inputDialog() != nullptr; }));
    enter(QStringLiteral("google.com"));
    ASSERT_TRUE(eventually([this] { return topTitle() == u8("这个域名加到内网风险较大"); }));
    ASSERT_TRUE(press(c.answer));
    settleEvents();
    EXPECT_TRUE(eventually([&] { return network->current().domainSuffixes == c.stored; }));
    EXPECT_EQ(profileApplies, c.applies);
  }
  EXPECT_EQ(values(page->suffixSection()), QStringList{"google.com"});
}

TEST_F(InternalNetworkPageTest, TheAddDialogKeepsInvalidEntriesBack) {
  InternalNetworkPage* page = open();
  page->addCidr();
  ASSERT_TRUE(eventually([this] { return inputDialog() != nullptr; }));
  InputDialogView* dialog = inputDialog();
  for (const QString& bad : {QStringLiteral(""), QStringLiteral("10.0.0.0/33"), QStringLiteral("10.0.0.0/8,DIRECT")}) {
    SCOPED_TRACE(bad.toStdString());
    dialog->field()->setText(bad);
    dialog->submit();
    settleEvents();
    EXPECT_EQ(inputDialog(), dialog) << "closed on an invalid entry";
    EXPECT_FALSE(dialog->field()->errorText().isEmpty());
  }
  dialog->field()->setText(QString());
  dialog->submit();
  EXPECT_EQ(dialog->field()->errorText(), u8("请填写网段"));
  EXPECT_TRUE(network->current().cidrs.isEmpty());
}

TEST_F(InternalNetworkPageTest, ClearingAllBringsTheSystemDnsSwitchBackOn) {
  waitRethrow(network->addDomainSuffix(QStringLiteral("corp.example")));
  waitRethrow(network->setUseSystemDns(false));
  InternalNetworkPage* page = open();
  ASSERT_TRUE(eventually([page] { return !page->systemDnsSwitch()->isChecked(); }));
  page->clearAll();
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  ASSERT_TRUE(press("全部清空"));
  ASSERT_TRUE(eventually([page] { return page->systemDnsSwitch()->isChecked(); }));
  EXPECT_TRUE(values(page->suffixSection()).isEmpty());
  EXPECT_EQ(profileApplies, 1);
}

}  // namespace
}  // namespace quorvex::test
