// The URL dialog over a real window, with a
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
  // The port is bound before the thread starts, so url() is valid once construction ends, and the
  // system picks a free one. The wait makes sure that the server answers before the first request
  // and is really running when the destructor stops it.
  CountingServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping comes first, because the thread ends only when the server stops listening; the join
  // then keeps the handler from touching the members after they are gone.
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  // Raised on the server's threads and read on the test's, hence atomic.
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The dialogs open over a shown window and work with the import service of a temporary home. The
// home is declared first and so outlives the window and the server.
class ImportDialogsTest : public ::testing::Test {
 public:
  void SetUp() override {
    loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    // Taken by reference, since a copy would leave the service without these callbacks.
    auto& ports = imports().ports();
    ports.isSignedIn = [this] { return signedIn; };
    ports.showMessage = [this](QString text) { messages << text; };
    ports.showError = [this](QString title, QString text) { messages << title + ": " + text; };
  }
  ProfileImports& imports() { return home.context().service<ProfileImports>(); }
  // Null when no dialog is open, which the cases use to tell whether one stayed.
  DialogRoute* top() const { return topDialog(window.get()); }

  TempHome home;
  std::unique_ptr<QWidget> window;
  CountingServer server;
  bool signedIn = false;
  QStringList messages;
};

// The two-word labels join as each language writes them.
TEST_F(ImportDialogsTest, TheQuestionsWordsJoinAsTheLanguageWritesThem) {
  struct Case {
    const char* locale;
    const char* title;
    const char* ending;
  };
  const std::vector<Case> cases = {
      {"zh_CN", "添加配置", "创建配置"},
      {"en", "Add Profile", "Create Profile"},
  };
  for (const Case& c : cases) {
    // The catalog is global and stays on the last language; SetUp loads Chinese again for the next
    // test.
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(c.locale)));
    EXPECT_EQ(addProfileTitle(), QString::fromUtf8(c.title)) << c.locale;
    EXPECT_EQ(joinedWords(localizedMessage("Create", "create"), localizedMessage("Profile", "profile")),
              QString::fromUtf8(c.ending))
        << c.locale;
  }
}

TEST_F(ImportDialogsTest, TheUrlFieldRefusesEmptyAndSchemelessText) {
  struct Case {
    const char* text;
    std::optional<QString> error;
  };
  // An empty optional means accepted. The text is not trimmed, so one leading blank is enough to
  // refuse a good address, and a scheme alone is not enough either: ftp is refused.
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
  // Not awaited yet: the task ends only once the dialog is answered, so waiting here would never
  // return.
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
  // The 404 ends the import with no profile, the same result as a dismissal below. Only the hit
  // count tells the two apart.
  EXPECT_EQ(waitRethrow(std::move(importing)), std::nullopt);
  EXPECT_EQ(server.hits.load(), 1);

  // Dismissed: nothing is fetched.
  auto dismissed = importProfileFromUrlDialog(&imports(), window.get());
  settleEvents();
  ASSERT_NE(top(), nullptr);
  top()->close(std::nullopt);
  EXPECT_EQ(waitRethrow(std::move(dismissed)), std::nullopt);
  // Still the one hit from the first dialog.
  EXPECT_EQ(server.hits.load(), 1);
}

}  // namespace
}  // namespace quorvex::test
