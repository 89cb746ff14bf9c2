#pragma once
// The service's user-centre page and the two ways the sign-in screens open
// it. Kept apart from the account headers: the link opener's header and the
// service enumerations both declare the opener's result.
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

class AppContext;

// "/user" on the service's web domain.
QString userCentreUrl(AppContext& context);
// Through the link opener: the browser, else the link copied with a notice.
QCoro::Task<> openUserCentre(AppContext* context);
// On the working web host; false when no browser opened.
QCoro::Task<bool> launchViaWorkingDomain(AppContext* context, QString url);

}  // namespace quorvex
