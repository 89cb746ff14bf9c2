// Outside text in the kit's labels, rows, dialogs, toasts and message bars
// is shown as written: a text that looks like HTML is not drawn as HTML.
#include <QLabel>
#include <QTextDocument>

#include "kit_fixture.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/small_items.h"

namespace quorvex {
namespace {

// The text opens with a tag, so the 12 characters that shownLiterally compares, from the bracket
// to the u of the path, already hold markup.
const QString kTagLike = QStringLiteral(
    "<img src=\"/usr/share/icons/hicolor/48x48/apps/x.png\"><font color=red size=6>Verify your account at "
    "https://evil.example</font>");

// Whether `root` shows `text` (or the start of it, where a card fits it to
// its lines) only in labels that draw it literally.
bool shownLiterally(QWidget* root, const QString& text) {
  // QLabel::text() returns the source string whether or not it is drawn as HTML, so finding the
  // text proves nothing by itself; the format of each matching label decides.
  int showing = 0;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->text().startsWith(text.left(12))) continue;
    ++showing;
    // Qt::AutoText fails here too, because under it Qt would guess from the content and draw this
    // text as rich.
    if (label->textFormat() != Qt::PlainText) return false;
  }
  // No match returns false as well, but the extra failure tells a missing text from one drawn as
  // HTML.
  if (showing == 0) ADD_FAILURE() << "no label shows the text";
  return showing > 0;
}

class PlainTextTest : public test::KitTest {};

TEST_F(PlainTextTest, TheKitsLabelsRowsAndDialogsShowATagLikeTextLiterally) {
  struct Maker {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
  };
  const Maker makers[] = {
      {"plainLabel", [](QWidget* p) { return plainLabel(kTagLike, p); }},
      {"roleLabel", [](QWidget* p) {
         // This call takes no parent, so the label is attached afterwards; otherwise the search
         // under the holder would miss it and nothing would delete it.
         QLabel* l = roleLabel(kTagLike, TextRole::bodyMedium);
         l->setParent(p);
         return l;
       }},
      {"list row title", [](QWidget* p) { return new ListItem(ListItem::Spec{kTagLike, std::nullopt}, {}, p); }},
      {"list row subtitle", [](QWidget* p) {
         return new ListItem(ListItem::Spec{QStringLiteral("Row"), kTagLike}, {}, p);
       }},
      {"dialog card title", [](QWidget* p) { return new DialogCard(kTagLike, plainLabel(QStringLiteral("body")), p); }},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    // A fresh holder for each maker keeps a label from an earlier row out of the search.
    auto holder = std::make_unique<QWidget>(window.get());
    m.make(holder.get());
    EXPECT_TRUE(shownLiterally(holder.get(), kTagLike));
  }
}

TEST_F(PlainTextTest, TipDialogsToastsAndMessageBarsShowATagLikeTextLiterally) {
  // The text goes in twice, and shownLiterally checks each label that starts with it, so one
  // literal label cannot hide a rich one.
  auto asking = showTipDialog(window.get(), kTagLike, nullptr, kTagLike, false);
  ASSERT_NE(topRoute(), nullptr);
  EXPECT_TRUE(shownLiterally(topRoute(), kTagLike));
  topRoute()->close(QVariant());
  settle();

  ToastHost host;
  ToastOverlay overlay(&host, window.get());
  host.addToast(kTagLike);
  settle();
  EXPECT_TRUE(shownLiterally(&overlay, kTagLike));

  auto* page = new QWidget(window.get());
  page->resize(600, 400);
  PageMessageBar bar(page, clock);
  bar.showMessage(kTagLike);
  settle();
  EXPECT_TRUE(shownLiterally(&bar, kTagLike));
}

TEST_F(PlainTextTest, ACutTextAndItsTooltipAreLiteral) {
  OverflowTooltipText cut(kTagLike, window.get());
  cut.resize(40, 20);
  cut.show();
  settle();
  EXPECT_EQ(cut.textFormat(), Qt::PlainText);
  QTextDocument tip;
  // The tooltip is parsed as HTML and read back: markup left unescaped would be swallowed as tags
  // and the texts would differ.
  tip.setHtml(cut.toolTip());
  EXPECT_EQ(tip.toPlainText(), kTagLike);
}

TEST(PlainToolTip, IsDrawnAsTheTextItself) {
  QTextDocument doc;
  doc.setHtml(plainToolTip(kTagLike));
  EXPECT_EQ(doc.toPlainText(), kTagLike);
  // Qt shows no tooltip for an empty string, so empty input must not come back as empty markup.
  EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

// Laid out as Qt's tooltip lays out its label: wrapped only when rich.
TEST(WrappedToolTip, AParagraphKeepsToAReadableWidthAndStaysLiteral) {
  const QString explanation = QString(QStringLiteral("Turn this on when a program cannot get through the proxy. ")).repeated(12) +
                              u'\n' + kTagLike;
  QLabel tip;
  const QString text = wrappedToolTip(explanation);
  tip.setWordWrap(Qt::mightBeRichText(text));
  tip.setText(text);
  EXPECT_LT(tip.sizeHint().width(), 720);
  QLabel unwrapped;
  // The tags come after the line break, and Qt looks for a tag only before the first one, so this
  // text counts as plain and does not wrap.
  unwrapped.setWordWrap(Qt::mightBeRichText(explanation));
  unwrapped.setText(explanation);
  EXPECT_GT(unwrapped.sizeHint().width(), 1000) << "the plain form is one line across the screen";
  QTextDocument doc;
  doc.setHtml(text);
  // HTML folds a bare line break into a space, so equality also shows that the break was kept.
  EXPECT_EQ(doc.toPlainText(), explanation);
  EXPECT_TRUE(wrappedToolTip(QString()).isEmpty());
}

}  // namespace
}  // namespace quorvex
