// The scripts page over a real database file and a real scripts folder,
// with real widgets offscreen: a save settles the name before anything is
// written, a refused save leaves neither file nor row, leaving asks only
// about real changes, and a delete takes the row, the file and the
// selection.
#include "screens/profiles/scripts_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "database/db_test_support.h"
#include "profiles/script_store.h"
#include "screens/profiles/text_editor_page.h"
#include "state/state_container.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

// The fixture joins a live script store to the page and replaces the page's three dialogs with
// lambdas that log the question and return a preset answer. Scripts get in through addStored,
// which writes the file and then the row. The page must be opened with open() before editorFor is
// used. Results are read back from the file, the table and the store separately, because the
// store's list trails the database by some passes of the event loop.
class ScriptsPageTest : public DatabaseTest, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home_.context(), "en", false);
    store = std::make_unique<ScriptStore>(state, db(), [this]() -> QCoro::Task<QString> { co_return folder(); });
    store->watch();
    // The provider has no value until the store has delivered its first list, and a test should
    // not start before that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.scriptsProvider.value().hasValue(); }, 3000));
  }
  void TearDown() override {
    // The page was given a reference to the store, so it goes first. Both are gone before the
    // screen is uninstalled.
    page.reset();
    store.reset();
    uninstallScreen(home_.context());
  }
  QString folder() const { return home_.supportDir(); }
  QString fileOf(qint64 id) const { return scriptFilePath(folder(), id); }
  QString fileText(qint64 id) const {
    QFile file(fileOf(id));
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<none>");
  }
  QStringList storedLabels() { return column(QStringLiteral("SELECT label FROM scripts ORDER BY id")); }
  void addStored(qint64 id, const QString& label, const QString& text) {
    // The row is made from the script that writeText returns, not from the one passed in, so
    // whatever the write filled in reaches the database.
    Script script = waitRethrow(store->writeText(Script{id, label, {}}, text));
    waitRethrow(store->upsert(script));
    // The store's list follows the database on a later pass of the loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->script(id).has_value(); }, 10000)) << "script " << id;
  }
  ScriptsPage& open() {
    ScriptsPagePorts ports;
    ports.pushPage = [this](QWidget* w) { pushed.append(w); };
    // Ids are handed out from 500 upwards, clear of the small ids the tests store themselves,
    // which makes a new script's file path known in advance.
    ports.newId = [this] { return nextId++; };
    ports.showToast = [this](QString text) { toastsSeen << text; };
    page = std::make_unique<ScriptsPage>(state, *store, ports);
    // The answers are read when the dialog would open, so a test can change them between two saves
    // on the same page.
    page->askName = [this](QWidget*, QString) -> QCoro::Task<std::optional<QString>> {
      ++nameAsks;
      co_return nameAnswer;
    };
    page->confirm = [this](QWidget*, QString message) -> QCoro::Task<bool> {
      asked << message;
      co_return confirmAnswer;
    };
    page->tell = [this](QWidget*, QString message) -> QCoro::Task<void> {
      told << message;
      co_return;
    };
    return *page;
  }
  TextEditorPage* editorFor(std::optional<qint64> id) {
    // Remains null when openEditor finishes without opening anything, which is how a refused
    // script shows.
    TextEditorPage* editor = nullptr;
    QObject::connect(page.get(), &ScriptsPage::editorOpened, page.get(), [&](TextEditorPage* e) { editor = e; });
    waitRethrow(page->openEditor(id));
    return editor;
  }

  StateContainer state;
  std::unique_ptr<ScriptStore> store;
  std::unique_ptr<ScriptsPage> page;
  QList<QPointer<QWidget>> pushed;
  qint64 nextId = 500;
  // No value stands for a cancelled name dialog.
  std::optional<QString> nameAnswer;
  bool confirmAnswer = false;
  int nameAsks = 0;
  QStringList asked, told, toastsSeen;
};

TEST_F(ScriptsPageTest, ANameIsEmptyTakenOrFree) {
  addStored(1, QStringLiteral("first"), QStringLiteral("a"));
  struct Case {
    const char* name;
    // The label the script has now, empty for a new one. With "first" in the store, the text
    // "first" clashes for a script labelled "second" but passes for the script that already owns
    // it.
    QString text, stored;
    std::optional<QString> error;
  } cases[] = {
      {"empty", QString(), QString(), QStringLiteral("Name cannot be empty")},
      {"another script's", QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("Current Name already exists")},
      {"its own stored label", QStringLiteral("first"), QStringLiteral("first"), std::nullopt},
      {"unused", QStringLiteral("third"), QString(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptNameError(*store, c.text, c.stored), c.error) << c.name;
}

TEST_F(ScriptsPageTest, ANewScriptWithoutATitleAsksForANameAndACancelWritesNothing) {
  open();
  TextEditorPage* editor = editorFor(std::nullopt);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->editor()->text(), QString::fromUtf8(kDefaultScriptText));
  EXPECT_TRUE(editor->titleField()->text().isEmpty());

  // Cancelled: the editor stays, and neither a file nor a row is there.
  nameAnswer.reset();
  // Neither a script nor a title is given, so the save must ask for a name. It returns false when
  // it did not complete.
  EXPECT_FALSE(waitRethrow(page->save(editor, std::nullopt, QString(), QString(), QStringLiteral("const x = 1;"))));
  EXPECT_EQ(nameAsks, 1);
  // 500 is the first id the page would have drawn.
  EXPECT_FALSE(QFile::exists(fileOf(500)));
  // A scripts folder may exist after the cancel as long as it is empty; the check fails only if
  // something is in it.
  EXPECT_FALSE(QDir(folder() + QStringLiteral("/scripts")).exists() &&
               !QDir(folder() + QStringLiteral("/scripts")).isEmpty());
  EXPECT_EQ(count(QStringLiteral("scripts")), 0);

  // Named: file, row and list, and the editor closes.
  nameAnswer = QStringLiteral("mine");
  bool closed = false;
  QObject::connect(editor, &TextEditorPage::closeRequested, [&] { closed = true; });
  EXPECT_TRUE(waitRethrow(page->save(editor, std::nullopt, QString(), QString(), QStringLiteral("const x = 1;"))));
  EXPECT_TRUE(closed);
  // The id drawn last, which holds whether or not the cancelled save had used one up.
  EXPECT_EQ(fileText(nextId - 1), QStringLiteral("const x = 1;"));
  EXPECT_EQ(storedLabels(), QStringList{"mine"});
  ASSERT_EQ(store->scripts().size(), 1);
  EXPECT_TRUE(store->scripts().front().lastUpdateTime.isValid());
}

// The page closing between the file's write and its row still leaves both:
// never a script file that no row names.
TEST_F(ScriptsPageTest, ClosingThePageDuringASaveLeavesTheFileWithItsRow) {
  open();
  TextEditorPage* editor = editorFor(std::nullopt);
  ASSERT_TRUE(editor);
  // The title is already given, so no name dialog comes in between and the save is on its way when
  // the page is destroyed.
  auto saving = page->save(editor, std::nullopt, QString(), QStringLiteral("late"), QStringLiteral("let y = 2;"));
  page.reset();
  // False although the script is stored: the save outlives the page and still finishes its writes,
  // so the result cannot be read as nothing written.
  EXPECT_FALSE(waitRethrow(std::move(saving)));
  EXPECT_EQ(fileText(500), QStringLiteral("let y = 2;"));
  EXPECT_EQ(storedLabels(), QStringList{"late"});
}

TEST_F(ScriptsPageTest, RenamingOntoAnotherScriptIsRefusedAndItsFileStaysAsItWas) {
  addStored(1, QStringLiteral("first"), QStringLiteral("one"));
  addStored(2, QStringLiteral("second"), QStringLiteral("two"));
  open();
  // A copy taken before the saves, passed to both as the script being edited.
  const Script second = *store->script(2);
  TextEditorPage* editor = editorFor(2);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->editor()->text(), QStringLiteral("two"));

  // The third argument is the label the editor was opened with and the fourth is the title now.
  // The clash has to be found before the file is written, or "changed" would replace "two" under a
  // refused name.
  EXPECT_FALSE(waitRethrow(page->save(editor, second, QStringLiteral("second"), QStringLiteral("first"),
                                      QStringLiteral("changed"))));
  EXPECT_EQ(told, QStringList{"Current Name already exists"});
  EXPECT_EQ(fileText(2), QStringLiteral("two"));
  EXPECT_EQ(storedLabels(), (QStringList{"first", "second"}));

  // Its own unchanged label is no clash.
  EXPECT_TRUE(waitRethrow(page->save(editor, second, QStringLiteral("second"), QStringLiteral("second"),
                                     QStringLiteral("changed"))));
  EXPECT_EQ(fileText(2), QStringLiteral("changed"));
  EXPECT_EQ(storedLabels(), (QStringList{"first", "second"}));
}

TEST_F(ScriptsPageTest, LeavingAsksOnlyAboutAChangedTitleOrText) {
  addStored(1, QStringLiteral("first"), QStringLiteral("one"));
  open();
  struct Case {
    const char* name;
    QString title, text;
    bool asks;
  } cases[] = {
      {"nothing changed", QStringLiteral("first"), QStringLiteral("one"), false},
      {"the title changed", QStringLiteral("renamed"), QStringLiteral("one"), true},
      {"the text changed", QStringLiteral("first"), QStringLiteral("two"), true},
  };
  for (const Case& c : cases) {
    // The log grows over the whole test, so it is emptied for each case to show this case's
    // question alone.
    asked.clear();
    TextEditorPage* editor = editorFor(1);
    ASSERT_TRUE(editor) << c.name;
    editor->titleField()->setText(c.title);
    // This runs in every case, also with the text the editor already holds. The question therefore
    // has to depend on the content differing, not on an edit having been made.
    editor->editor()->replaceAllText(c.text);
    bool closed = false;
    QObject::connect(editor, &TextEditorPage::closeRequested, [&] { closed = true; });
    confirmAnswer = false;
    waitRethrow(editor->leave());
    EXPECT_EQ(!asked.isEmpty(), c.asks) << c.name;
    // Declined, the page leaves without saving.
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(fileText(1), QStringLiteral("one")) << c.name;
    // Each case opens a fresh editor, so its starting title and text are the stored ones again.
    delete editor;
  }
  // Confirmed, the change is saved and the editor closes through the save.
  TextEditorPage* editor = editorFor(1);
  editor->editor()->replaceAllText(QStringLiteral("kept"));
  confirmAnswer = true;
  // Waiting for leave() covers the question and the save behind it, so the file can be read
  // straight after.
  waitRethrow(editor->leave());
  EXPECT_EQ(fileText(1), QStringLiteral("kept"));
  delete editor;
}

TEST_F(ScriptsPageTest, SelectionDrivesTheBarAndBackClearsItBeforeThePageCloses) {
  addStored(1, QStringLiteral("first"), QStringLiteral("one"));
  addStored(2, QStringLiteral("second"), QStringLiteral("two"));
  ScriptsPage& p = open();
  EXPECT_EQ(p.rows().size(), 2);
  EXPECT_TRUE(p.action(QStringLiteral("add")));
  EXPECT_FALSE(p.action(QStringLiteral("delete")));
  // A toggle on another row moves the selection there, and a toggle on the selected row clears it,
  // so at most one script is selected. The bar follows: add without a selection, edit and delete
  // with one.
  p.toggle(2);
  EXPECT_EQ(p.selected(), 2);
  EXPECT_FALSE(p.action(QStringLiteral("add")));
  EXPECT_TRUE(p.action(QStringLiteral("delete")) && p.action(QStringLiteral("edit")));
  p.toggle(1);
  EXPECT_EQ(p.selected(), 1);
  p.toggle(1);
  EXPECT_FALSE(p.selected());

  // Back with a selection only clears it.
  p.toggle(2);
  // True means the back step was used up here. The second call finds no selection and returns
  // false, which leaves the step for closing the page.
  EXPECT_TRUE(p.closeInlineLayer());
  EXPECT_FALSE(p.selected());
  EXPECT_FALSE(p.closeInlineLayer());
}

TEST_F(ScriptsPageTest, DeletingTakesTheRowTheFileAndTheSelection) {
  addStored(1, QStringLiteral("first"), QStringLiteral("one"));
  addStored(2, QStringLiteral("second"), QStringLiteral("two"));
  ScriptsPage& p = open();
  p.toggle(2);
  // A declined question leaves the rows alone and keeps script 2 selected, so the second call
  // below can delete it without another toggle.
  confirmAnswer = false;
  waitRethrow(p.deleteSelected());
  EXPECT_EQ(asked, QStringList{"Are you sure you want to delete the current Script?"});
  EXPECT_EQ(storedLabels(), (QStringList{"first", "second"}));

  confirmAnswer = true;
  waitRethrow(p.deleteSelected());
  EXPECT_FALSE(p.selected());
  EXPECT_EQ(storedLabels(), QStringList{"first"});
  EXPECT_FALSE(QFile::exists(fileOf(2)));
  // The file is found by the script's id, so removing script 2 must not touch its neighbour's.
  EXPECT_TRUE(QFile::exists(fileOf(1)));
  // The list follows the store on a later pass of the loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.rows().size() == 1; }, 10000)) << p.rows().size() << " rows";
}

TEST_F(ScriptsPageTest, AMissingFileOpensTheDefaultTextAndAnOversizedOneIsRefused) {
  addStored(1, QStringLiteral("first"), QStringLiteral("one"));
  // One byte over the limit, as each of these letters takes a single byte in UTF-8. The store
  // accepts it; the limit is applied when the script is opened.
  addStored(2, QStringLiteral("big"), QString(kMaxScriptBytes + 1, u'a'));
  // Only the file goes. The row stays, so the editor still gets its title from there and falls
  // back to the default for the text alone.
  QFile::remove(fileOf(1));
  open();
  TextEditorPage* editor = editorFor(1);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->editor()->text(), QString::fromUtf8(kDefaultScriptText));
  EXPECT_EQ(editor->titleField()->text(), QStringLiteral("first"));
  delete editor;

  EXPECT_FALSE(editorFor(2));
  EXPECT_EQ(toastsSeen, QStringList{"The file is too large"});
}

}  // namespace
}  // namespace quorvex::test
