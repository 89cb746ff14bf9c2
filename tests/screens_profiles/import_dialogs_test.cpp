// The install-config question and the URL dialog over a real window, with a
// local HTTP server behind the imports.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <thread>

#include "foundation/app_context.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "profiles/profile_imports.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "support/dialog_probe.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/dialogs/input_dialog.h"
#include "support/local_http.h"

namespace quorvex::test {
namespace {

// Answers 404 to everything and counts what reached it.
class CountingServer {
 public:
  CountingServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ImportDialogsTest : public ::testing::Test {
 public:
  void SetUp() override {
    loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    auto& ports = imports().ports();
    ports.isSignedIn = [this] { return signedIn; };
    ports.showMessage = [this](QString text) { messages << text; };
    ports.showError = [this](QString title, QString text) { messages << title + ": " + text; };
  }
  ProfileImports& imports() { return home.context().service<ProfileImports>(); }
  DialogRoute* top() const { return topDialog(window.get()); }
  QString questionText() const {
    auto* label = top() ? top()->findChild<QLabel*>(QStringLiteral("installConfigText")) : nullptr;
    // Without the break points the label may wrap at.
    return label ? label->text().remove(QChar(0x200B)) : QStringLiteral("<missing>");
  }

  TempHome home;
  std::unique_ptr<QWidget> window;
  CountingServer server;
  bool signedIn = false;
  QStringList messages;
};

TEST_F(ImportDialogsTest, ALinkWhileSignedInOpensNothingAndFetchesNothing) {
  signedIn = true;
  auto handling = handleInstallConfigLink(server.url("/sub"), &imports(), true, window.get());
  settleEvents();
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(waitRethrow(std::move(handling)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 0);
  EXPECT_TRUE(messages.isEmpty());  // silently, unlike the page's imports
}

TEST_F(ImportDialogsTest, TheQuestionShowsTheAddressEscapedAndOnlyConfirmFetches) {
  const QString address = server.url("/sub?x=<b>1</b>&token=t");
  auto declining = handleInstallConfigLink(address, &imports(), false, window.get());
  settleEvents();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->findChild<DialogCard*>()->titleLabel()->text(), "添加配置");
  const QString text = questionText();
  EXPECT_TRUE(text.startsWith("是否要通过 ")) << text.toStdString();
  EXPECT_TRUE(text.contains("&lt;b&gt;1&lt;/b&gt;&amp;")) << text.toStdString();
  EXPECT_FALSE(text.contains("<b>1</b>"));
  EXPECT_TRUE(text.endsWith(" 创建配置")) << text.toStdString();
  // A second link while the question is open is not stacked on top.
  auto second = handleInstallConfigLink(server.url("/other"), &imports(), false, window.get());
  settleEvents();
  EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1);
  EXPECT_EQ(waitRethrow(std::move(second)), std::nullopt);

  ASSERT_NE(dialogButton(window.get(), "取消"), nullptr);
  dialogButton(window.get(), "取消")->click();
  EXPECT_EQ(waitRethrow(std::move(declining)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 0);

  auto confirming = handleInstallConfigLink(server.url("/sub"), &imports(), false, window.get());
  settleEvents();
  ASSERT_NE(dialogButton(window.get(), "确定"), nullptr);
  dialogButton(window.get(), "确定")->click();
  EXPECT_EQ(waitRethrow(std::move(confirming)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 1);
  // The failed download surfaces under the import's title.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.front().startsWith("addProfile: ")) << messages.front().toStdString();
}

// The two-word labels join as each language writes them.
TEST_F(ImportDialogsTest, TheQuestionsWordsJoinAsTheLanguageWritesThem) {
  struct Case {
    const char* locale;
    const char* title;
    const char* ending;
  };
  const std::vector<Case> cases = {
      {"zh_CN", "添加配置", " 创建配置"},
      {"en", "Add Profile", " Create Profile"},
  };
  for (const Case& c : cases) {
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(c.locale)));
    EXPECT_EQ(installConfigDialogTitle(), QString::fromUtf8(c.title)) << c.locale;
    EXPECT_TRUE(installConfigDialogText("https://a.example/").endsWith(QString::fromUtf8(c.ending))) << c.locale;
  }
}

TEST_F(ImportDialogsTest, TheUrlFieldRefusesEmptyAndSchemelessText) {
  struct Case {
    const char* text;
    std::optional<QString> error;
  };
  const std::vector<Case> cases = {
      {"", QStringLiteral("URL不能为空")},
      {"sub.example/x", QStringLiteral("URL必须为URL")},
      {" https://sub.example", QStringLiteral("URL必须为URL")},
      {"https://sub.example/x", std::nullopt},
      {"ftp://sub.example/x", QStringLiteral("URL必须为URL")},
  };
  for (const Case& c : cases) EXPECT_EQ(importUrlInputError(QString::fromUtf8(c.text)), c.error) << c.text;
}

TEST_F(ImportDialogsTest, TheUrlDialogHandsAnAcceptedAddressToTheImports) {
  auto importing = importProfileFromUrlDialog(&imports(), window.get());
  settleEvents();
  auto* view = top() ? top()->findChild<InputDialogView*>() : nullptr;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->titleLabel()->text(), localizedMessage(QStringLiteral("Import from URL"), QStringLiteral("importFromURL")));
  view->submit();  // empty: refused, the dialog stays
  settleEvents();
  EXPECT_NE(top(), nullptr);
  view->field()->setText(server.url("/typed"));
  view->submit();
  EXPECT_EQ(waitRethrow(std::move(importing)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 1);

  // Dismissed: nothing is fetched.
  auto dismissed = importProfileFromUrlDialog(&imports(), window.get());
  settleEvents();
  ASSERT_NE(top(), nullptr);
  top()->close(std::nullopt);
  EXPECT_EQ(waitRethrow(std::move(dismissed)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 1);
}

}  // namespace
}  // namespace quorvex::test
