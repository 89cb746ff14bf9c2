#pragma once
// The yes/no questions of the chained proxy and internal-network pages.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>

namespace quorvex {

struct ChainQuestion {
  QString title;
  QString body;
  QString no;
  QString yes;
  // Which answer is the filled button.
  bool yesFilled = true;
  QString objectName;
};

// True only for the yes button; a barrier tap or Escape answers no.
QCoro::Task<bool> askChainQuestion(QPointer<QWidget> context, ChainQuestion question);

}  // namespace quorvex
