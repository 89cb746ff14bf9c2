#pragma once
// The seats upgrade of a running team plan as the shop page starts it: the
// sheet opened with the balance the catalogue holds, and after a finished
// (or handed-over) upgrade the shop data loaded again.
//
//   runSeatUpgrade(&shop, [page](qint64 balance) { return openSheet(page, balance); },
//                  [page] { return !page.isNull(); });
#include <qcoro/qcorotask.h>

#include <functional>

namespace quorvex {

class ShopData;

// `openSheet` answers true when seats were added; `pageStands` says whether
// the page that asked still stands (nothing opens or reloads once it is gone).
QCoro::Task<> runSeatUpgrade(ShopData* shop, std::function<QCoro::Task<bool>(qint64 balanceFen)> openSheet,
                             std::function<bool()> pageStands);

}  // namespace quorvex
