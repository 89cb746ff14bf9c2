/*
 * Asks the core to update one geodata file and returns a text in which empty means success.
 */
#include "core/core_geo.h"

#include "core/core_calls.h"
#include "l10n/localized_message.h"

namespace quorvex {

QCoro::Task<QString> updateGeoFile(std::weak_ptr<CoreConnection> link, QString label, QString fileName) {
  Json request = Json::object();
  request["geo-type"] = label.toStdString();
  request["geo-name"] = fileName.toStdString();
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(std::move(link), CoreAction::updateGeoData, Json(request.dump()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  // Tested before the data is looked at, because null data below means success.
  if (!answer)
    co_return localizedMessage("The sync did not complete: the core gave no answer. Please try again.",
                               "resourcesSyncIncomplete");
  const Json data = answerData(answer);
  if (data.is_null()) co_return QString();
  // A reason that is not a string is shown as its JSON text, for example {"code":1}.
  co_return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString::fromStdString(data.dump());
}

}  // namespace quorvex
