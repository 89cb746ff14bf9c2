#pragma once
// The frame of the resources page (its rows are the geo data rows).
#include <QList>
#include <QWidget>

namespace quorvex {

class PageScaffold;

// The title "Resources" over the rows, divided by dividers of no height.
PageScaffold* buildResourcesPage(const QList<QWidget*>& rows, QWidget* parent = nullptr);

}  // namespace quorvex
