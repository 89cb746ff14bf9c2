#pragma once
// "建议把 Quorvex 设为信任": why and how to mark the client's two folders as
// trusted in the security software found, with the folders and buttons that
// open them. The guide texts per known product come with it.
//
//   co_await showTrustDialog(window, {"火绒安全"}, installDir, dataDir, openFolder);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace quorvex {

class DialogRoute;

// Where the product keeps its trust list; the generic guide for any other name.
QString trustGuide(const QString& productName);
// The instruction for at least one detected product.
QString trustInstructions(const QStringList& products, const QString& appName = QStringLiteral("Quorvex"));

// `openFolder` answers false when the folder could not be opened.
QWidget* buildTrustDialog(DialogRoute& route, QStringList products, QString installDir, QString dataDir,
                          std::function<bool(QString path)> openFolder);
QCoro::Task<> showTrustDialog(QPointer<QWidget> context, QStringList products, QString installDir, QString dataDir,
                              std::function<bool(QString path)> openFolder);

}  // namespace quorvex
