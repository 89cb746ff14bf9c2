/*
 * Lets the user drag profiles into a new order and stores the result. The sheet works on its own
 * copy of the list: a drop reported by the list widget goes through reorder, which moves the entry
 * in working_ and has rebuild draw the rows anew. save then closes the sheet, publishes the copy
 * to the profiles provider and gives the writer the profiles whose order changed.
 * openProfileOrderSheet puts the sheet into a bottom sheet and links its button and its closing.
 */
#include "screens/profiles/profile_order_sheet.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "state/state_container.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// One row: the label, and the drag handle; the first and the last row are
// marked for their rounded ends.
QWidget* orderRow(const Profile& profile, bool first, bool last) {
  const ColorScheme& scheme = Theme::current().scheme();
  auto* row = new QFrame;
  row->setObjectName(QStringLiteral("profileOrderRow"));
  row->setProperty("first", first);
  row->setProperty("last", last);
  // A lone row is both first and last and gets 16 at all four corners; a middle row gets 4.
  const int top = first ? 16 : 4;
  const int bottom = last ? 16 : 4;
  row->setStyleSheet(QStringLiteral("#profileOrderRow{background:%1;border-top-left-radius:%2px;"
                                    "border-top-right-radius:%2px;border-bottom-left-radius:%3px;"
                                    "border-bottom-right-radius:%3px;}")
                         .arg(scheme.surfaceContainer.name())
                         .arg(top)
                         .arg(bottom));
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(space::lg, space::md, space::md, space::md);
  auto* label = plainLabel(profile.label.isEmpty() ? QString::number(profile.id) : profile.label);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(scheme.onSurface.name()));
  auto* handle = plainLabel(QStringLiteral("≡"));
  handle->setObjectName(QStringLiteral("dragHandle"));
  handle->setCursor(Qt::OpenHandCursor);
  handle->setStyleSheet(QStringLiteral("color:%1;font-size:18px;").arg(scheme.onSurfaceVariant.name()));
  box->addWidget(label, 1);
  box->addWidget(handle);
  return row;
}

}  // namespace

QList<Profile> profilesWithMovedOrder(const QList<Profile>& ordered) {
  QList<Profile> changed;
  for (qsizetype i = 0; i < ordered.size(); ++i) {
    // An unset order never equals a position, so such a profile counts as changed. Stored orders
    // 0, 2, 1 at positions 0, 1, 2 give back the last two, now with orders 1 and 2.
    if (ordered[i].order == std::optional<qint64>(i)) continue;
    Profile copy = ordered[i];
    copy.order = i;
    changed << copy;
  }
  return changed;
}

ProfileOrderSheet::ProfileOrderSheet(StateContainer& state, ProfileOrderWriter writer, QWidget* parent)
    : QWidget(parent), state_(state), writer_(std::move(writer)), working_(state.profilesProvider.value()) {
  setObjectName(QStringLiteral("profileOrderSheet"));
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("profileOrderList"));
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSpacing(space::hair);
  list_->setStyleSheet(QStringLiteral("QListWidget{background:transparent;}"));
  // A drop moves the list's own item; the working copy follows and the rows
  // are drawn again with their new first and last marks.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
            if (syncing_) return;
            // Queued because reorder clears the list, which must not happen while its model is
            // still reporting the move and the drop is unfinished.
            QMetaObject::invokeMethod(this, [this, start, row] { reorder(start, row); }, Qt::QueuedConnection);
          });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column->addWidget(list_);
  rebuild();
}

void ProfileOrderSheet::reorder(int from, int to) {
  // Past this test the list has at least one entry, so the upper bound of the clamp below is never
  // negative.
  if (from < 0 || from >= working_.size()) return;
  // Taking the row out shifts the later ones up by one. With three rows, dropping row 0 below the
  // last gives from 0 and to 3, so it lands at 2; row 2 dropped at 0 needs no correction.
  if (from < to) to -= 1;
  to = std::clamp(to, 0, int(working_.size()) - 1);
  working_.move(from, to);
  rebuild();
}

void ProfileOrderSheet::rebuild() {
  syncing_ = true;
  list_->clear();
  for (qsizetype i = 0; i < working_.size(); ++i) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, QString::number(working_[i].id));  // keyed by the profile id
    QWidget* row = orderRow(working_[i], i == 0, i == working_.size() - 1);
    // The item does not take its height from the widget set on it, so the hint is passed on by
    // hand.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
  syncing_ = false;
}

QCoro::Task<> ProfileOrderSheet::save() {
  emit closeRequested();
  // Local copies carry the rest, since closing may destroy the sheet while the write is still
  // awaited.
  const QList<Profile> ordered = working_;
  ProfileOrderWriter writer = writer_;
  state_.profilesProvider.set(ordered);
  const QList<Profile> changed = profilesWithMovedOrder(ordered);
  if (changed.isEmpty() || !writer) co_return;
  QCoro::Task<> writing = writer(changed);
  co_await std::move(writing);
}

SheetRoute* openProfileOrderSheet(QWidget* context, StateContainer& state, ProfileOrderWriter writer) {
  auto* sheet = new ProfileOrderSheet(state, std::move(writer));
  QPointer<ProfileOrderSheet> guard(sheet);
  QPushButton* save = compactActionButton(localizedMessage("Save", "save"), [guard] {
    if (guard) guard->save();
  }, true);
  SheetRoute* route = openSheet(context, SheetType::bottomSheet, localizedMessage("Profiles sort", "profilesSort"), sheet, {save});
  QPointer<SheetRoute> routeGuard(route);
  QObject::connect(sheet, &ProfileOrderSheet::closeRequested, route, [routeGuard] {
    if (routeGuard) routeGuard->closeSheet();
  });
  return route;
}

}  // namespace quorvex
