// The text editor page over the real code editor control under the
// offscreen platform: when its save button is enabled, what a read-only
// page offers, the find count with a bad pattern, and the imports' bounds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>


#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "profiles/profile_store_ops.h"
#include "screens/profiles/text_editor_page.h"
#include "support/wait.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/page/unsaved_text.h"
#include "support/dialog_probe.h"
#include "support/temp_home.h"
#include "ui_common/theme/theme.h"
#include "support/local_http.h"

namespace quorvex::test {
namespace {

class TextEditorPageTest : public TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en"))); }
  TextEditorArgs editable() {
    TextEditorArgs args;
    args.title = QStringLiteral("Script");
    args.content = QStringLiteral("const a = 1;\n");
    args.language = CodeLanguage::javascript;
    args.titleEditable = true;
    args.externalFetchAllowed = true;
    args.onSave = [this](TextEditorPage*, QString title, QString text) { saves << title + "|" + text; };
    args.pickFile = [this]() -> QCoro::Task<std::optional<QByteArray>> { co_return picked; };
    args.maxImportBytes = 16;
    return args;
  }
  QStringList saves;
  QByteArray picked;
};

TEST_F(TextEditorPageTest, SaveIsEnabledByATitleOrTextChangeAndOffAgainWhenBothAreBack) {
  TextEditorPage page(editable());
  page.show();
  EXPECT_FALSE(page.saveButton()->isEnabled());
  page.titleField()->setText(QStringLiteral("Renamed"));
  page.refreshSaveButton();
  EXPECT_TRUE(page.saveButton()->isEnabled());
  page.titleField()->setText(QStringLiteral("Script"));
  page.refreshSaveButton();
  EXPECT_FALSE(page.saveButton()->isEnabled());

  page.editor()->insertText(QStringLiteral("// x\n"));
  // Not on the keystroke itself: the check follows a pause in the typing.
  EXPECT_FALSE(page.saveButton()->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.saveButton()->isEnabled(); }, 2000));
  page.editor()->undo();
  page.refreshSaveButton();
  EXPECT_FALSE(page.saveButton()->isEnabled());
}

// The theme's fonts are sized in pixels, so their point size reads -1: the
// editor takes the pixel size, else it would fall back to the default size.
TEST_F(TextEditorPageTest, TheEditorWritesInTheBodyTextSize) {
  TextEditorPage page(editable());
  const QFont body = Theme::current().font(TextRole::bodyMedium);
  ASSERT_GT(body.pixelSize(), 0);
  EXPECT_EQ(page.editor()->textFont().pixelSize(), body.pixelSize());
  // The control is the code editor module's, highlighting, not the plain stand-in.
  EXPECT_TRUE(page.editor()->highlighted());
  EXPECT_TRUE(page.editor()->control()->inherits("QsciScintilla"));
}

TEST_F(TextEditorPageTest, AReadOnlyPageOffersNoSaveNoFetchAndNoCutOrPaste) {
  TextEditorArgs args;
  args.content = QStringLiteral("port: 7890\n");
  args.externalFetchAllowed = true;  // read-only wins
  TextEditorPage page(std::move(args));
  EXPECT_TRUE(page.readOnly());
  EXPECT_EQ(page.saveButton(), nullptr);
  QStringList keys;
  for (const auto& [key, enabled] : page.menuEntries()) keys << key;
  EXPECT_EQ(keys, (QStringList{"search", "undo", "redo"}));
  EXPECT_EQ(page.editor()->contextMenuKeys(), QStringList{"selectAll"});
  page.editor()->runContextAction(QStringLiteral("selectAll"));
  EXPECT_EQ(page.editor()->contextMenuKeys(), QStringList{"copy"});

  TextEditorPage writable(editable());
  writable.editor()->runContextAction(QStringLiteral("selectAll"));
  EXPECT_EQ(writable.editor()->contextMenuKeys(), (QStringList{"copy", "paste", "cut"}));
}

TEST_F(TextEditorPageTest, FindCountsOnAWorkerAndABadPatternReadsNone) {
  const struct {
    const char* pattern;
    bool cs, re;
    int count;
    bool valid;
  } cases[] = {
      {"proxy", false, false, 3, true}, {"Proxy", true, false, 1, true}, {"pro.y", false, true, 3, true},
      {"(", false, true, 0, false},     {"", false, false, 0, false},
  };
  const QString text = QStringLiteral("proxy: a\nProxy: b\nPROXY-group\n");
  for (const auto& c : cases) {
    const FindResult r = countMatches(text, QString::fromUtf8(c.pattern), c.cs, c.re);
    EXPECT_EQ(r.count, c.count) << c.pattern;
    EXPECT_EQ(r.valid, c.valid) << c.pattern;
  }

  TextEditorArgs args;
  args.content = text;
  TextEditorPage page(std::move(args));
  page.openFind();
  page.findField()->setText(QStringLiteral("proxy"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.findResultLabel()->text() == "1/3"; }, 2000));
  page.findField()->setText(QStringLiteral("("));
  page.setFindOptions(false, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.findResultLabel()->text() == "none"; }, 2000));
}

TEST_F(TextEditorPageTest, AnImportIsOneUndoStepAndBadOrLargeFilesLeaveTheText) {
  TextEditorPage page(editable());
  page.show();
  const QString original = page.editor()->text();
  struct Case {
    QByteArray bytes;
    bool taken;
  };
  const Case cases[] = {
      {QByteArray("\xff\xfe not utf-8"), false},
      {QByteArray(17, 'a'), false},  // over the bound of 16
      {QByteArray("let b = 2;\n"), true},
  };
  for (const Case& c : cases) {
    picked = c.bytes;
    auto importing = page.importFromFile();
    settleEvents();
    if (!c.taken) {
      EXPECT_EQ(page.editor()->text(), original);
      ASSERT_NE(topDialog(page.window()), nullptr);  // the refusal is told
      dialogButton(page.window(), QStringLiteral("Confirm"))->click();
      settleEvents();
    }
  }
  EXPECT_EQ(page.editor()->text(), QStringLiteral("let b = 2;\n"));
  page.editor()->undo();
  EXPECT_EQ(page.editor()->text(), original);
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// What a quit asks about: an editable page's changed title or text, never
// a read-only page, and nothing of a page that is gone.
TEST_F(TextEditorPageTest, AChangedEditablePageHoldsAQuitBack) {
  UnsavedText::reset();
  TextEditorArgs readOnlyArgs;
  readOnlyArgs.content = QStringLiteral("mixed-port: 7890\n");
  auto* preview = new TextEditorPage(readOnlyArgs);
  preview->editor()->replaceAllText(QStringLiteral("x"));
  EXPECT_FALSE(UnsavedText::any());

  auto* page = new TextEditorPage(editable());
  EXPECT_FALSE(UnsavedText::any());
  page->titleField()->setText(QStringLiteral("Renamed"));
  EXPECT_TRUE(UnsavedText::any());
  page->titleField()->setText(QStringLiteral("Script"));
  page->editor()->insertText(QStringLiteral("// x\n"));
  EXPECT_TRUE(UnsavedText::any());
  delete page;
  EXPECT_FALSE(UnsavedText::any());
  delete preview;
  UnsavedText::reset();
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The editor's URL import through the one profile download against a local
// server: a body replaces the text; a refused answer or one past the
// import bound is told in a tip and the text stays.
TEST_F(TextEditorPageTest, AUrlImportReplacesTheTextAndAFailedOneKeepsIt) {
  httplib::Server server;
  server.Get("/script", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("const main = (c) => c;\n", "text/javascript");
  });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100, 'a'), "text/javascript");
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving = quorvex::test::serveOnThread(server);
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  QWidget window;
  window.resize(900, 700);
  window.show();
  TextEditorArgs args = editable();
  args.maxImportBytes = 64;
  args.fetchUrl = [](QString url) -> QCoro::Task<QByteArray> {
    auto getting = getFileResponseForUrl(std::move(url));
    const UrlResponse response = co_await std::move(getting);
    co_return response.body;
  };
  auto* page = new TextEditorPage(args, &window);
  page->resize(900, 700);
  page->show();
  const QString start = page->editor()->text();
  struct Case {
    const char* path;
    std::optional<QString> text;  // none: the text stays and a tip tells why
  } cases[] = {
      {"/missing", std::nullopt},
      {"/big", std::nullopt},
      {"/script", QStringLiteral("const main = (c) => c;\n")},
  };
  for (const Case& c : cases) {
    auto importing = page->importFromUrl();
    settleEvents();
    DialogRoute* route = topDialog(&window);
    ASSERT_NE(route, nullptr) << c.path;
    auto* view = route->findChild<InputDialogView*>();
    ASSERT_NE(view, nullptr) << c.path;
    view->field()->setText(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(c.path)));
    view->submit();
    if (c.text) {
      waitRethrow(std::move(importing));
      EXPECT_EQ(page->editor()->text(), *c.text) << c.path;
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog(&window) && topDialog(&window) != route; }, 15000)) << c.path;
    topDialog(&window)->close(std::nullopt);
    waitRethrow(std::move(importing));
    EXPECT_EQ(page->editor()->text(), start) << c.path;
  }
  delete page;
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace quorvex::test
