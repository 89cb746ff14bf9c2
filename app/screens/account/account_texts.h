#pragma once
// The wording for someone who has just paid, renewed or asked for a
// re-check: chosen from the payment confirmation, the block reason, where
// the text stands and the plan, so that nobody is led to pay twice. Pure
// functions of their arguments; the texts come from the current language.
#include <QString>
#include <QStringList>
#include <optional>

#include "screens/account/account_ports.h"

namespace quorvex {

enum class TextPlatform { desktop, mobile };

// "刷新状态" for a disabled account, else "我已支付".
QString confirmLabel(std::optional<AccountBlockReason> reason);

bool isPersonalTrafficExhausted(const UserInfo& record, const AccountStatusView& view);

QString paymentConfirmFeedbackText(const PaymentConfirmState& state, std::optional<AccountBlockReason> reason,
                                   AccountBlockDialogEntry placement,
                                   const std::function<AccountStatusView(const UserInfo&)>& describe);
QString entitlementChangeText(const std::optional<UserInfo>& baseline, const UserInfo& current,
                              const std::function<AccountStatusView(const UserInfo&)>& describe,
                              bool shortForm = false);
QString accountUpdatedText(AccountImprovementKind kind, const UserInfo& current,
                           const std::function<AccountStatusView(const UserInfo&)>& describe);

// A server line made into a sentence: "。" appended unless it already ends
// one, also behind closing brackets and quotes.
QString asSentence(const QString& text);
// Sentences one after another, with a blank only after a Latin one.
QString joinSentences(const QStringList& parts);
QString restartAppHint(TextPlatform platform = TextPlatform::desktop);
QString linePropagationText(TextPlatform platform = TextPlatform::desktop);
QString missingLineConfigText(TextPlatform platform = TextPlatform::desktop);
QString blockedPurchaseHint(AccountBlockReason reason, bool hasPurchaseChannel);

}  // namespace quorvex
