#pragma once
// The frame most pages share: a 56-high app bar with the title, actions and
// an optional search mode, a thin progress bar while loading, removable
// keyword chips above the body, and a floating action button that hides
// while the user scrolls down.
//
//   auto* page = new PageScaffold(title, body);
//   page->setSearchOptions(PageSearchOptions{[](const QString& q) { filter(q); }});
//   page->watchScrolling(list);
#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace quorvex {

class FlowLayout;

struct PageSearchOptions {
  std::function<void(const QString&)> onSearch;
  QString query;
};

class PageScaffold : public QWidget {
  Q_OBJECT
 public:
  PageScaffold(const QString& title, QWidget* body, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // A widget in the title's place (an editable title); the page owns it.
  void setTitleWidget(QWidget* widget);
  void setActions(const QList<QWidget*>& actions);
  // A back arrow in the bar that asks to leave (sub-pages).
  void setShowBack(bool show);
  void setSearchEnabled(bool enabled);
  void setSearchOptions(std::optional<PageSearchOptions> options);
  void setFloatingAction(QWidget* action);
  void setLoading(bool loading);
  void setKeywords(const QStringList& keywords);
  QStringList keywords() const { return keywords_; }
  void setOnKeywordsChanged(std::function<void(const QStringList&)> callback);
  // Scrolling down hides the floating action, scrolling up shows it.
  void watchScrolling(QAbstractScrollArea* area);

  bool isSearching() const { return searching_; }
  void startSearch();
  void endSearch();
  // What back closes before the page leaves (a selection, say): the
  // callback answers true when it closed something.
  void setInlineBack(std::function<bool()> closeInline) { inlineBack_ = std::move(closeInline); }
  // Ends a search, else runs the inline back; true when either closed something.
  bool closeInlineLayer();
  // The back key: ends a search and answers true; otherwise asks to leave
  // (backRequested) and answers false.
  bool handleBack();

  bool floatingActionVisible() const { return fabVisible_; }
  bool isLoading() const;
  QLineEdit* searchField() const { return searchField_; }
  QToolButton* searchButton() const { return searchButton_; }
  QToolButton* clearButton() const { return clearButton_; }
  QToolButton* leadingButton() const { return leading_; }
  QWidget* body() const { return body_; }

 signals:
  void backRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildBar();
  void rebuildKeywords();
  void placeFab();
  void setFabVisible(bool visible);

  QString title_;
  QWidget* bar_;
  QPointer<QWidget> titleWidget_;
  QToolButton* leading_;
  QLabel* titleLabel_;
  QLineEdit* searchField_;
  QToolButton* searchButton_;
  QToolButton* clearButton_;
  QHBoxLayout* actionsBox_;
  QList<QPointer<QWidget>> actions_;
  QProgressBar* loading_;
  QWidget* keywordsBox_;
  FlowLayout* keywordsFlow_;
  QWidget* body_;
  QPointer<QWidget> fab_;
  std::optional<PageSearchOptions> search_;
  std::function<void(const QStringList&)> onKeywordsChanged_;
  std::function<bool()> inlineBack_;
  QStringList keywords_;
  QPointer<QWidget> savedFocus_;
  bool searchEnabled_ = true;
  bool showBack_ = false;
  bool searching_ = false;
  bool fabVisible_ = true;
  int searchGeneration_ = 0;
  int lastScroll_ = 0;
};

// A page body that scrolls: the area frameless, its content ("scrollBody")
// as wide as the area, holding one column; answers the column.
QVBoxLayout* scrollingColumn(QScrollArea* area, QMargins margins, int spacing);

// A page titled with its header actions; the frame without search.
PageScaffold* titledSubPage(const QString& title, const QList<QWidget*>& actions, QWidget* body);

// Wraps a page whose leaving must be confirmed.
class BackNavigationGuard : public QObject {
  Q_OBJECT
 public:
  // `shouldLeave` answers asynchronously through its callback.
  using ShouldLeave = std::function<void(std::function<void(bool)> answer)>;
  BackNavigationGuard(PageScaffold* page, ShouldLeave shouldLeave);

  // Open inline layers (a search) close first; then the page may leave.
  void handleBack();

 signals:
  void leave();

 private:
  QPointer<PageScaffold> page_;
  ShouldLeave shouldLeave_;
};

}  // namespace quorvex
