#pragma once
// What the line list shows while it has no lines to show: loading, the
// subscription's configuration being prepared, or no match for a search.
//
//   box->addWidget(linePlaceholder(LinePlaceholderKind::noMatch, query));
#include <QString>

class QWidget;

namespace quorvex {

enum class LinePlaceholderKind { loading, preparing, noMatch };

// The title it shows is its "label" property.
QWidget* linePlaceholder(LinePlaceholderKind kind, const QString& keyword = {});

}  // namespace quorvex
