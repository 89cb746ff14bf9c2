/*
 * Small whole-file helpers for tests, each opening its file or folder afresh by path.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvex::test {

QByteArray readBytes(const QString& path) {
  QFile file(path);
  // A missing file and an empty one give the same result.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed ASSERT returns from this function only; the calling test is marked failed but runs
  // on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

QStringList fileNames(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  // Plain sort is case-sensitive, so "B" comes before "a" whatever order the folder listing used.
  names.sort();
  return names;
}

}  // namespace quorvex::test
