#pragma once
// The views a shared screen shows for the subsystems beside it: each
// subsystem adds a factory at a place of the screen's own order, and the
// screen builds what stands at a place under the parent it gives. Several
// at one place keep the order they were added in; a factory that throws
// or builds nothing is logged and left out, and the next one is built.
//
//   ToolsRows rows;                                   // a screen's Contributions<ToolsRowPlace>
//   rows.add(ToolsRowPlace::chat, "support.chat", [](QWidget* parent) { return chatRow(parent); });
//   for (QWidget* row : rows.build(ToolsRowPlace::chat, list)) layout->addWidget(row);
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/placed_list.h"

namespace quorvex {

template <typename Place>
class Contributions {
 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;

  // `tag`: the log lines' prefix, "[tools]".
  explicit Contributions(QString tag) : tag_(std::move(tag)) {}

  void add(Place place, QString name, Factory build) {
    entries_.add(place, std::move(name), std::move(build));
  }

  // The names in the order the screen shows them.
  QStringList names() const { return entries_.names(); }
  bool has(Place place) const { return entries_.has(place); }

  // The views of one place, built under `parent`.
  QList<QWidget*> build(Place place, QWidget* parent) const {
    QList<QWidget*> out;
    for (const auto& e : entries_.entries()) {
      if (e.place != place) continue;
      QWidget* view = nullptr;
      try {
        view = e.value ? e.value(parent) : nullptr;
      } catch (...) {
        appLog(tag_ + QStringLiteral(" ") + e.name + QStringLiteral(" threw: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
        continue;
      }
      if (!view) {
        appLog(tag_ + QStringLiteral(" ") + e.name + QStringLiteral(": built nothing"));
        continue;
      }
      if (view->parentWidget() != parent) view->setParent(parent);
      out << view;
    }
    return out;
  }

 private:
  QString tag_;
  PlacedList<Place, Factory> entries_;
};

}  // namespace quorvex
