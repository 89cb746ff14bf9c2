#pragma once
// Whole-file reads and writes for fixtures and checks.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvex::test {

// The file's bytes; empty when it cannot be read.
QByteArray readBytes(const QString& path);
// Writes the file whole (its folder is made); a failure fails the test.
void writeBytes(const QString& path, const QByteArray& bytes);
// Base names in a folder (files, hidden ones too), sorted.
QStringList fileNames(const QString& folder);

}  // namespace quorvex::test
