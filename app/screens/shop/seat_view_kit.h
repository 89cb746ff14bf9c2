#pragma once
// What the enterprise views of the shop share: their texts, money as shown,
// the small boxes they draw notices in and the way a sub-page is opened.
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"

class QLayout;
class QVBoxLayout;

namespace quorvex {


// Text in a colour of the theme (the style sheet outranks a palette).
void tintText(QWidget* widget, const QColor& colour);

QLabel* seatLabel(const QString& text, TextRole role, QWidget* parent = nullptr, bool bold = false);

class SharedCard;
// The shared card with the padding of the shop's cards.
SharedCard* seatCard(std::function<void()> onTap = {});
// Pads a card made elsewhere alike.
void padSeatCard(SharedCard* card);

// A rounded box in a status tone (a notice, a warning, a done card).
enum class NoticeTone { info, warning, danger, success };
class NoticeBox : public QWidget {
  Q_OBJECT
 public:
  NoticeBox(NoticeTone tone, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }
  NoticeTone tone() const { return tone_; }
  // A wrapping line in the tone's text colour.
  QLabel* addLine(const QString& text, bool bold = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  NoticeTone tone_;
  QVBoxLayout* column_;
};

// Empties a layout that is built again; its widgets go at once from
// sight and later from memory.
void clearSeatLayout(QLayout* layout);

class SheetRoute;
// A bottom sheet over the page holding `sheet` in a scrolling body drawn on
// the sheet's own surface, as tall as the sheet wants within most of the
// window.
SheetRoute* openSeatSheet(QWidget* page, const QString& title, QWidget* sheet);

// Opens a sub-page over the page `from` lies in: the shell's sub-page when
// there is a shell, the nearest navigator, else a window of its own.
void pushShopSubPage(QWidget* from, QWidget* page);
// Takes the sub-page away again (the page is deleted later).
void popShopSubPage(QWidget* page);

}  // namespace quorvex
