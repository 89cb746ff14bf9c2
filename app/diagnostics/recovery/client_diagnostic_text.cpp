/*
 * Builds the support text as a list joined by newlines: a fixed heading comes first, then one
 * labelled line per known fact, always in the same order.
 */
#include "diagnostics/recovery/client_diagnostic_text.h"

#include <QStringList>

namespace quorvex {

QString buildClientDiagnosticText(const ClientDiagnosticFacts& facts) {
  QStringList lines{QStringLiteral("客户端诊断信息（请发送给客服）"), QStringLiteral("-----------------------------"),
                    QStringLiteral("品牌: Quorvex")};
  auto add = [&lines](const char* label, const std::optional<QString>& value) {
    // An empty string counts as absent, so no label is left standing without a value; the parts
    // below test their own facts.
    if (value && !value->isEmpty()) lines << QString::fromUtf8(label) + *value;
  };
  add("版本: ", facts.version);
  add("当前核心状态: ", facts.coreStatus);
  add("恢复状态: ", facts.recoveryState);
  add("失败原因: ", facts.failureReason);
  if (facts.manualFailureStreak) lines << QStringLiteral("手动重试连续失败: ") + QString::number(*facts.manualFailureStreak);
  if (facts.osVersion) lines << QStringLiteral("系统: linux ") + *facts.osVersion;
  if (facts.time && facts.time->isValid()) lines << QStringLiteral("时间: ") + facts.time->toString(Qt::ISODateWithMs);
  return lines.join(u'\n');
}

}  // namespace quorvex
