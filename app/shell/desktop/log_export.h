#pragma once
// The logs page's export: the in-app entries as one text, offered under a
// dated name through the file chooser and written once where the user
// chose. A cancel writes nothing anywhere.
#include <qcoro/qcorotask.h>

#include <QDate>
#include <QList>
#include <QString>

#include "foundation/logging/log.h"

namespace quorvex {

class FilePickerService;

// "Quorvex_<yyyy-MM-dd>.log" for the local day `day`.
QString logExportFileName(const QDate& day);
// Each entry's text form, joined with "\n".
QByteArray logExportText(const QList<Log>& entries);
// True when the file was placed, false when the dialog was cancelled; a
// failed write throws.
QCoro::Task<bool> exportLogEntries(FilePickerService* picker, QList<Log> entries, QDate day);

}  // namespace quorvex
