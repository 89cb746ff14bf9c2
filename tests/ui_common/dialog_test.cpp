// The tip, input, key/value and option dialogs: their buttons, validation
// and results; dismissal gives none.
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include "kit_fixture.h"
#include "support/wait.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/option_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/rows/list_item.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// Opens each dialog on the fixture's window, works it through real clicks and field edits, and
// then waits for the task the show function returned. A dialog is already on screen when its show
// function returns, so a test holds the task, acts on the top route and collects the answer last.
// A confirmed dialog gives a value, while a dismissed one gives an empty optional.
class DialogTest : public test::KitTest {
 protected:
  // Clicks near the route's top left corner, outside the centred card. The assertion guards the
  // click against a null route, but it leaves only this helper: the calling test goes on.
  void dismiss() {
    ASSERT_NE(topRoute(), nullptr);
    QTest::mouseClick(topRoute(), Qt::LeftButton, {}, QPoint(2, 2));
  }
  // Finds the first descendant of the given type in the top route, or null when no dialog is open
  // or it holds no such view.
  template <class V>
  V* view() {
    return topRoute() ? topRoute()->findChild<V*>() : nullptr;
  }
};

TEST_F(DialogTest, TipDialogAnswersConfirmCancelOrNone) {
  auto confirmed = showTipDialog(window.get(), "Delete it?");
  ASSERT_NE(topRoute(), nullptr);
  EXPECT_NE(buttonIn(topRoute(), "Cancel"), nullptr);
  EXPECT_NE(topRoute()->findChild<QLabel*>()->text(), QString());
  click(buttonIn(topRoute(), "Confirm"));
  EXPECT_EQ(waitRethrow(std::move(confirmed)), std::optional<bool>(true));

  auto cancelled = showTipDialog(window.get(), "Delete it?");
  click(buttonIn(topRoute(), "Cancel"));
  EXPECT_EQ(waitRethrow(std::move(cancelled)), std::optional<bool>(false));

  // The last argument leaves out the Cancel button. Dismissal stays possible and gives an empty
  // optional, which callers can tell from the false that Cancel gives.
  auto dismissed = showTipDialog(window.get(), "Delete it?", nullptr, QString("Title"), false);
  EXPECT_EQ(buttonIn(topRoute(), "Cancel"), nullptr);
  EXPECT_NE(buttonIn(topRoute(), "Confirm"), nullptr);
  dismiss();
  EXPECT_EQ(waitRethrow(std::move(dismissed)), std::nullopt);
  EXPECT_EQ(topRoute(), nullptr);
}

TEST_F(DialogTest, TipDialogTitleDefaultsAndLongTextScrollsInsideAFixedBox) {
  // 200 repeats of 21 characters make 4200, far more than a box of 300 by 200 can show, so the
  // inner widget has to be taller than the scroll area.
  auto task = showTipDialog(window.get(), QString("A long line of text. ").repeated(200));
  auto* card = topRoute()->findChild<DialogCard*>();
  EXPECT_EQ(card->titleLabel()->text(), "Notice");
  auto* scroll = topRoute()->findChild<QScrollArea*>("tipScroll");
  EXPECT_EQ(scroll->width(), 300);
  EXPECT_EQ(scroll->height(), 200);
  EXPECT_GT(scroll->widget()->height(), 200);
  click(buttonIn(topRoute(), "Confirm"));
  waitRethrow(std::move(task));
}

TEST_F(DialogTest, InputDialogResetShowsOnlyWhenTheTextDiffers) {
  InputDialogSpec spec{.title = "Port", .value = "7890", .resetValue = "7890"};
  auto task = showInputDialog(spec);
  auto* dialog = view<InputDialogView>();
  ASSERT_NE(dialog, nullptr);
  // isVisibleTo() asks whether the button would show along with the dialog, so the answer does not
  // depend on the window itself being on screen.
  EXPECT_FALSE(dialog->resetButton()->isVisibleTo(dialog));
  dialog->field()->setText("7891");
  EXPECT_TRUE(dialog->resetButton()->isVisibleTo(dialog));
  click(dialog->resetButton());
  // Reset closes the dialog with the reset value; the typed 7891 is dropped.
  EXPECT_EQ(waitRethrow(std::move(task)), std::optional<QString>("7890"));
}

TEST_F(DialogTest, InputDialogValidationBlocksSubmitAndShowsTheError) {
  InputDialogSpec spec{.title = "Port", .value = "80", .maxLength = 5, .validateOnOpen = true};
  spec.validator = [](const QString& t) -> std::optional<QString> {
    // The length check comes first because "1234567" passes the range check below and would
    // otherwise be accepted. Text that is not a number converts to 0 and gets the range message.
    if (t.size() > 5) return "too long";
    if (t.toInt() < 1024) return "Port must be between 1024 and 49151";
    return std::nullopt;
  };
  auto task = showInputDialog(spec);
  auto* dialog = view<InputDialogView>();
  EXPECT_EQ(dialog->field()->errorText(), "");  // shown after the first frame
  settle();
  EXPECT_EQ(dialog->field()->errorText(), "Port must be between 1024 and 49151");
  click(dialog->submitButton());
  // The route is still there, so the refused submit did not close the dialog.
  EXPECT_NE(topRoute(), nullptr);
  // Typing past the limit is allowed; the counter and validator report it.
  dialog->field()->setText("1234567");
  EXPECT_EQ(dialog->field()->text(), "1234567");
  EXPECT_EQ(dialog->field()->counterLabel()->text(), "7/5");
  EXPECT_EQ(dialog->field()->errorText(), "too long");
  dialog->field()->setText("8080");
  EXPECT_EQ(dialog->field()->errorText(), "");
  click(dialog->submitButton());
  EXPECT_EQ(waitRethrow(std::move(task)), std::optional<QString>("8080"));

  // The same spec opens with the invalid "80", which shows that dismissal is not held back by
  // validation.
  auto dismissed = showInputDialog(spec);
  dismiss();
  EXPECT_EQ(waitRethrow(std::move(dismissed)), std::nullopt);
}

// An error line that appears while the dialog is open grows the card: it
// neither covers the field nor falls outside the card.
TEST_F(DialogTest, AnErrorLineAppearingLaterGrowsTheCard) {
  // The opening value is valid, so the height measured below is that of a card without an error
  // line.
  InputDialogSpec spec{.title = "Port", .value = "8080"};
  spec.validator = [](const QString& t) -> std::optional<QString> {
    if (t.toInt() < 1024) return "Port must be between 1024 and 49151";
    return std::nullopt;
  };
  auto task = showInputDialog(spec);
  settle();
  auto* dialog = view<InputDialogView>();
  ASSERT_NE(dialog, nullptr);
  const int before = dialog->height();
  dialog->field()->setText("80");
  settle();
  QLabel* error = nullptr;
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->isVisible() && label->text() == "Port must be between 1024 and 49151") error = label;
  ASSERT_NE(error, nullptr);
  EXPECT_GT(dialog->height(), before);
  // Both boxes are mapped into the dialog's coordinates so they can be compared. QRect::bottom()
  // is the last row inside the box, so a greater top means the two share no row.
  const QRect fieldBox(dialog->field()->edit()->mapTo(dialog, QPoint(0, 0)), dialog->field()->edit()->size());
  const QRect errorBox(error->mapTo(dialog, QPoint(0, 0)), error->size());
  EXPECT_GT(errorBox.top(), fieldBox.bottom()) << "error line over the field";
  EXPECT_TRUE(dialog->rect().contains(errorBox));
  dismiss();
  EXPECT_EQ(waitRethrow(std::move(task)), std::nullopt);
}

// A card narrowed to a small window wraps its text into more lines and
// grows to hold them, instead of cutting the last ones off.
TEST_F(DialogTest, ACardNarrowedToTheWindowKeepsRoomForItsWrappedText) {
  window->resize(420, 700);
  QLabel* body = nullptr;
  std::function<QWidget*(DialogRoute&)> builder = [&body](DialogRoute&) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < 3; ++i) {
      // A space after each run of nine letters gives the label places to wrap: 160 letters become
      // 17 runs of nine and a rest of seven. Without the spaces it would be a single word.
      auto* label = new QLabel(QString(160, QLatin1Char('w')).replace(QRegularExpression("(w{9})"), "\\1 "));
      label->setWordWrap(true);
      column->addWidget(label);
      // Ends up as the last label, the one a card that is too short would cut first.
      body = label;
    }
    return new DialogCard(QStringLiteral("A title"), content);
  };
  auto task = showAppDialogRoute(std::move(builder), window.get());
  settle();
  ASSERT_NE(body, nullptr);
  auto* card = topRoute()->findChild<DialogCard*>();
  ASSERT_NE(card, nullptr);
  // The card keeps 32 pixels of the window's width free, so it may be at most 388 wide.
  EXPECT_LE(card->width(), 420 - 32);
  EXPECT_GE(body->height(), body->heightForWidth(body->width())) << "the last paragraph is cut";
  dismiss();
  EXPECT_EQ(waitRethrow(std::move(task)), std::nullopt);
}

TEST_F(DialogTest, SettingsTextInputRefusesEmptyAndOverlongText) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  auto task = showInputDialog(settingsTextInputSpec("Bypass", "", std::nullopt));
  auto* dialog = view<InputDialogView>();
  click(dialog->submitButton());
  EXPECT_NE(topRoute(), nullptr);
  dialog->field()->setText(QString(5000, u'a'));
  // The field itself cuts the text at 4096, above the limit of 2048. The error therefore counts
  // 4096 characters, not the 5000 that were set.
  EXPECT_EQ(dialog->field()->text().size(), 4096);
  EXPECT_EQ(dialog->field()->errorText(), "超过 2048 字符上限（当前 4096）");
  dialog->field()->setText(QString(2048, u'a'));
  click(dialog->submitButton());
  // Exactly 2048 characters pass: the limit is inclusive.
  EXPECT_EQ(waitRethrow(std::move(task))->size(), 2048);
}

TEST_F(DialogTest, LengthLimitMessage) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  EXPECT_EQ(validateMaxLength(QString(2048, u'x'), 2048), std::nullopt);
  EXPECT_EQ(validateMaxLength(QString(2049, u'x'), 2048), "超过 2048 字符上限（当前 2049）");
  // A missing text has no length to check, yet the further check still runs and its message is
  // returned.
  EXPECT_EQ(validateMaxLength(std::nullopt, 10, [](const QString&) { return QString("further"); }), "further");
  EXPECT_EQ(validateMaxLength(QString("ok"), std::nullopt), std::nullopt);
}

TEST_F(DialogTest, KeyValueDialogChecksLengthValidatorAndEmptiness) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  KeyValueDialogSpec spec{.title = "Hosts",
                          .keyField = KeyValueFieldSpec{"", "Key", {}},
                          .valueField = {"", "Value", {}},
                          .keyMaxLength = 1024,
                          .valueMaxLength = 1024};
  auto task = showKeyValueDialog(spec);
  auto* dialog = view<KeyValueDialogView>();
  dialog->keyField()->setText(QString(1025, u'k'));
  EXPECT_EQ(dialog->keyField()->errorText(), "超过 1024 字符上限（当前 1025）");
  // The catalog changes while the dialog is open, and the next message comes out in English:
  // messages are looked up when the check runs, not when the dialog is built.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  click(dialog->confirmButton());
  EXPECT_NE(topRoute(), nullptr);
  EXPECT_EQ(dialog->valueField()->errorText(), "Value cannot be empty");
  dialog->keyField()->setText("example.com");
  dialog->valueField()->setText("127.0.0.1");
  click(dialog->confirmButton());
  EXPECT_EQ(waitRethrow(std::move(task)), std::optional(KeyValueResult{QString("example.com"), "127.0.0.1"}));
}

TEST_F(DialogTest, KeyValueDialogWithoutKeyReturnsTheValueAndUsesItsValidator) {
  KeyValueDialogSpec spec{.title = "DNS", .valueField = {"8.8.8.8", "Value", [](const QString& t) {
                                                           return t.contains(' ') ? std::optional<QString>("no spaces")
                                                                                  : std::nullopt;
                                                         }}};
  auto task = showKeyValueDialog(spec);
  auto* dialog = view<KeyValueDialogView>();
  // Without a key field in the spec the getter returns null, and the result below carries an empty
  // optional as its key rather than an empty string.
  EXPECT_EQ(dialog->keyField(), nullptr);
  dialog->valueField()->setText("1.1.1.1 x");
  EXPECT_EQ(dialog->valueField()->errorText(), "no spaces");
  dialog->valueField()->setText("1.1.1.1");
  click(dialog->confirmButton());
  EXPECT_EQ(waitRethrow(std::move(task)), std::optional(KeyValueResult{std::nullopt, "1.1.1.1"}));
}

TEST_F(DialogTest, OptionDialogMarksTheCurrentOptionAndReturnsTheTappedOne) {
  QVariantList options;
  for (int i = 0; i < 30; ++i) options << QString("option %1").arg(i);
  auto task = showOptionDialog({"Mode", options, {}, QString("option 25")});
  // Layout has to finish before the list can be scrolled to the current option.
  settle();
  const auto rows = topRoute()->findChildren<ListItem*>("optionRow");
  ASSERT_EQ(rows.size(), 30);
  int checked = 0;
  for (ListItem* row : rows) checked += row->radio()->isChecked() ? 1 : 0;
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(rows[25]->radio()->isChecked());
  // Scrolled into view although the list is long.
  auto* scroll = topRoute()->findChild<QScrollArea*>();
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
  click(rows[3]);
  EXPECT_EQ(waitRethrow(std::move(task)), std::optional<QVariant>(QString("option 3")));

  // A current value that is not among the options leaves all the rows unchecked; no first row is
  // chosen in its place.
  auto none = showOptionDialog({"Mode", {QString("a"), QString("b")}, {}, QString("c")});
  for (ListItem* row : topRoute()->findChildren<ListItem*>("optionRow")) EXPECT_FALSE(row->radio()->isChecked());
  dismiss();
  EXPECT_EQ(waitRethrow(std::move(none)), std::nullopt);
}

TEST_F(DialogTest, ScrollableShellBounds) {
  struct Case {
    QSize window;
    QSize bounds;
  };
  // The content gets the window less 40 each way, at most 300 by 500 and never below zero. So 320
  // by 300 gives 280 by 260, a width of 341 leaves 301 and is capped at 300, and 20 by 20 would be
  // negative and becomes 0 by 0.
  for (const Case& c : {Case{{320, 300}, {280, 260}}, Case{{1000, 900}, {300, 500}}, Case{{341, 600}, {300, 500}},
                        Case{{20, 20}, {0, 0}}})
    EXPECT_EQ(scrollableDialogContentBounds(c.window), c.bounds) << c.window.width() << "x" << c.window.height();
}

}  // namespace
}  // namespace quorvex
