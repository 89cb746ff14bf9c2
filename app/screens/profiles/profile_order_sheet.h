#pragma once
// The sheet where the user drags the profiles into a new order and saves
// it.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QWidget>
#include <functional>

#include "models/profile.h"

class QListWidget;

namespace quorvex {

class PageScaffold;
class SheetRoute;
class StateContainer;

// Stores the given profiles (with their new orders); the profiles layer's
// writeProfileOrders in the client.
using ProfileOrderWriter = std::function<QCoro::Task<>(QList<Profile> changed)>;

// The profiles whose stored order is not their position, each with its
// position as its order.
QList<Profile> profilesWithMovedOrder(const QList<Profile>& ordered);

class ProfileOrderSheet : public QWidget {
  Q_OBJECT
 public:
  ProfileOrderSheet(StateContainer& state, ProfileOrderWriter writer, QWidget* parent = nullptr);

  const QList<Profile>& workingList() const { return working_; }
  QListWidget* list() const { return list_; }
  // Moves the row at `from` to the insertion point `to`, counted before the
  // row is taken out (a drop below the last row is `to` = count).
  void reorder(int from, int to);
  // Closes the sheet, shows the new order at once and stores the profiles
  // whose order changed. A failing write is passed on.
  QCoro::Task<> save();

 signals:
  void closeRequested();

 private:
  void rebuild();

  StateContainer& state_;
  ProfileOrderWriter writer_;
  QList<Profile> working_;
  QListWidget* list_ = nullptr;
  bool syncing_ = false;
};

SheetRoute* openProfileOrderSheet(QWidget* context, StateContainer& state, ProfileOrderWriter writer);


}  // namespace quorvex
