/*
 * Joins the in-app log entries into one UTF-8 text and has the file picker save it under a name
 * with the day in it.
 */
#include "shell/desktop/log_export.h"

#include <QStringList>

#include "models/connection_records.h"
#include "shell/desktop/file_picker.h"

namespace quorvex {

QString logExportFileName(const QDate& day) {
  return QStringLiteral("Quorvex_") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QByteArray logExportText(const QList<Log>& entries) {
  QStringList lines;
  lines.reserve(entries.size());
  for (const Log& entry : entries) lines.append(logText(entry));
  return lines.join(u'\n').toUtf8();
}

QCoro::Task<bool> exportLogEntries(FilePickerService* picker, QList<Log> entries, QDate day) {
  // The in-app list is capped (2000 entries at most), so joining it here is quick.
  QByteArray text = logExportText(entries);
  // No path means the user cancelled and gives false. The picker is a plain pointer and must live
  // until the save has finished.
  const std::optional<QString> path = co_await picker->saveFile(logExportFileName(day), std::move(text));
  co_return path.has_value();
}

}  // namespace quorvex
