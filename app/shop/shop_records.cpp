/*
 * Turns the service's JSON answers into typed shop records and does the small money sums on them.
 * Amounts sent in yuan are rounded to whole fen on the way in, so later sums and comparisons run
 * on integers. Strict field readers throw a JsonReadError naming the field, to which list and
 * section readers add their own place; lenient ones turn an unusable value into a default. The
 * catalog, upgrade, seat table and quote readers can therefore throw, while a purchase intent or a
 * seat upgrade preview does not fail with an error over a badly typed field.
 */
#include "shop/shop_records.h"

#include <cmath>

namespace quorvex {
namespace {

// The value under `key`, or null when absent or JSON null: both take the
// field's default.
const Json* present(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the caller's object, so it holds only while that object lives unchanged.
  return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* wanted, const Json& value) {
  throw JsonReadError(QString::fromUtf8(key),
                      QStringLiteral("expected %1, got %2").arg(QString::fromUtf8(wanted), jsonKindName(value)));
}

// Strict and untrimmed: a number under the key throws here, where textIfText would read it as
// empty.
QString stringField(const Json& object, const char* key, const QString& fallback = {}) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_string()) wrongType(key, "text", *v);
  return QString::fromStdString(v->get_ref<const std::string&>());
}

// A text that is kept only when it is one; anything else reads as empty.
QString textIfText(const Json& object, const char* key) {
  const Json* v = present(object, key);
  return v && v->is_string() ? QString::fromStdString(v->get_ref<const std::string&>()).trimmed() : QString();
}

// Strict: 1 or "true" throws here; flexibleBool is the reader that accepts them.
bool flag(const Json& object, const char* key, bool fallback = false) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrongType(key, "boolean", *v);
  return v->get<bool>();
}

double real(const Json& object, const char* key, double fallback = 0) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_number()) wrongType(key, "number", *v);
  return v->get<double>();
}

// Strict about the form of the number too: 30 is read, while 30.0 parses as a floating-point value
// and throws. truncated() takes both.
qint64 whole(const Json& object, const char* key, qint64 fallback = 0) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_number_integer()) wrongType(key, "whole number", *v);
  return v->get<qint64>();
}

// Any number, cut to its whole part.
qint64 truncated(const Json& object, const char* key, qint64 fallback = 0) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  // Integers skip the way through double, which is exact only up to 2^53.
  if (v->is_number_integer()) return v->get<qint64>();
  if (!v->is_number()) wrongType(key, "number", *v);
  return static_cast<qint64>(std::trunc(v->get<double>()));
}

// Reads a yuan amount as fen, so 19.9 becomes 1990. The fallback is in fen already and is not
// converted.
qint64 fen(const Json& object, const char* key, qint64 fallback = 0) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_number()) wrongType(key, "number", *v);
  return yuanToFen(v->get<double>());
}

// Here absent or null is an error instead of a default. Only presence is checked; the caller still
// has to test the type before reading the value.
const Json& required(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) throw JsonReadError(QString::fromUtf8(key), QStringLiteral("missing"));
  return *v;
}

// For fields that are checked but not stored: a wrong type fails the read although the record has
// no use for the value. Absent and null pass.
void typeChecked(const Json& object, const char* key, bool (Json::*test)() const noexcept, const char* wanted) {
  const Json* v = present(object, key);
  if (v && !(v->*test)()) wrongType(key, wanted, *v);
}

const Json& objectOrEmpty(const Json& object, const char* key) {
  // Static, so the returned reference stays valid after the call. Read from this empty object, the
  // fields of a missing section take their defaults.
  static const Json empty = Json::object();
  const Json* v = present(object, key);
  if (!v) return empty;
  if (!v->is_object()) wrongType(key, "map", *v);
  return *v;
}

// Reads the whole list or throws: one bad element fails all of it, with its index in the error,
// such as plans[2] for the third. An absent or null list is an empty one.
template <class Read>
auto listOf(const Json& object, const char* key, Read read) {
  // The call inside decltype is never run; it only names the element type.
  QList<decltype(read(Json()))> out;
  const Json* v = present(object, key);
  if (!v) return out;
  if (!v->is_array()) wrongType(key, "list", *v);
  out.reserve(qsizetype(v->size()));
  int i = 0;
  for (const Json& element : *v) {
    if (!element.is_object())
      throw JsonReadError(QStringLiteral("%1[%2]").arg(QString::fromUtf8(key)).arg(i), QStringLiteral("expected map"));
    try {
      out.push_back(read(element));
    } catch (const JsonReadError& e) {
      // Nested lists each add their place as the error passes outwards: a bad price in a plan goes
      // through the plans entry first, then through the categories entry.
      throw e.within(QStringLiteral("%1[%2]").arg(QString::fromUtf8(key)).arg(i));
    }
    ++i;
  }
  return out;
}

// A bool as the service has sent it over time: a JSON bool, a number (not
// 0), or the texts "1"/"true"/"0"/"false"; anything else takes the fallback.
bool flexibleBool(const Json* v, bool fallback) {
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const QString t = QString::fromStdString(v->get<std::string>()).trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true")) return true;
    if (t == QLatin1String("0") || t == QLatin1String("false")) return false;
  }
  return fallback;
}

// A number or a numeric text; anything else is 0.
double lenientReal(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    bool ok = false;
    const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
  }
  return 0;
}

// Cuts toward zero, also for numeric text: "12.9" gives 12 and -1.5 gives -1.
qint64 lenientWhole(const Json& object, const char* key) {
  return static_cast<qint64>(std::trunc(lenientReal(object, key)));
}

// A number or boolean becomes its JSON text, so a tier sent as 3 or as "3" reads the same. Strings
// must not go through dump(), which would put quotes around them.
QString textForm(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  return QString::fromStdString(v->dump());
}

// Only id, name and price must be there. A plan without one of them throws, and since listOf
// passes the error on, the catalog holding it fails too.
CatalogPlan readPlan(const Json& o) {
  CatalogPlan p;
  const Json& id = required(o, "id");
  if (!id.is_number_integer()) wrongType("id", "whole number", id);
  p.id = id.get<qint64>();
  const Json& name = required(o, "name");
  if (!name.is_string()) wrongType("name", "text", name);
  p.name = QString::fromStdString(name.get<std::string>());
  const Json& price = required(o, "price");
  if (!price.is_number()) wrongType("price", "number", price);
  p.priceFen = yuanToFen(price.get<double>());
  // Without an original price the selling price stands in, so the two are equal and show no
  // reduction.
  p.originalPriceFen = fen(o, "original_price", p.priceFen);
  p.transferGb = whole(o, "transfer_gb");
  p.durationDays = whole(o, "duration_days");
  p.userClass = whole(o, "user_class");
  p.description = stringField(o, "description");
  p.discountTag = stringField(o, "discount_tag");
  p.isRecommended = flag(o, "is_recommended");
  p.isLegacy = flag(o, "is_legacy");
  p.planType = stringField(o, "plan_type", QStringLiteral("P"));
  p.category = stringField(o, "category", QStringLiteral("personal"));
  typeChecked(o, "speed_limit", &Json::is_number_integer, "whole number");
  typeChecked(o, "device_limit", &Json::is_number_integer, "whole number");
  typeChecked(o, "auto_renew", &Json::is_number_integer, "whole number");
  return p;
}

// Lenient about its own texts, strict about its plans: an unusable key or label is kept as empty
// text, while one unreadable plan fails the category.
PlanCategory readCategory(const Json& o) {
  PlanCategory c;
  c.key = textIfText(o, "key");
  c.tabLabel = textIfText(o, "tab_label");
  typeChecked(o, "name", &Json::is_string, "text");
  c.plans = listOf(o, "plans", readPlan);
  return c;
}

UpsellConfig readUpsell(const Json& o) {
  UpsellConfig u;
  u.enabled = flag(o, "enabled");
  u.qualified = flag(o, "qualified");
  if (const Json* rules = present(o, "rules")) {
    if (!rules->is_array()) wrongType("rules", "list", *rules);
    // Only the list itself is checked. The rules stay raw JSON, so code that applies them has to
    // test the shape of each rule itself.
    u.rules = *rules;
  }
  u.userClass = whole(o, "user_class");
  u.downgradeWarn = flag(o, "downgrade_warn");
  u.downgradeText = stringField(o, "downgrade_text");
  u.midtierText = stringField(o, "midtier_text");
  u.promoEnabled = flag(o, "promo_enabled");
  u.promoName = stringField(o, "promo_name");
  u.promoCoupon = stringField(o, "promo_coupon");
  u.promoCouponNote = stringField(o, "promo_coupon_note");
  u.planDays = whole(o, "plan_days", 365);
  return u;
}

MarketingBlock readMarketing(const Json& o) {
  MarketingBlock m;
  m.levelDisplay = listOf(o, "level_display", [](const Json& row) {
    return LevelDisplayRow{stringField(row, "label"), stringField(row, "desc"), flag(row, "is_highlighted")};
  });
  m.compareUrl = stringField(o, "compare_url");
  typeChecked(o, "promo_banner", &Json::is_string, "text");
  typeChecked(o, "promo_coupon_text", &Json::is_string, "text");
  return m;
}

UserSummary readUserSummary(const Json& o) {
  UserSummary s;
  s.planName = stringField(o, "plan_name");
  s.planType = stringField(o, "plan_type");
  // A missing class leaves the field at its own default, while a class sent as null is stored as
  // 0.
  if (o.contains("class")) s.userClass = whole(o, "class", 0);
  s.planExpire = whole(o, "plan_expire");
  s.expireSeconds = whole(o, "expire_seconds");
  // Stands in only when has_bought is absent or unreadable: plan type P, or no type, counts as
  // bought from class 3 on. P with class 2 gives false, and so does another type with class 5. A
  // readable has_bought of 0 or "false" overrules this.
  const bool fallback = (s.planType == QLatin1String("P") || s.planType.isEmpty()) && s.userClass >= 3;
  s.hasBought = flexibleBool(present(o, "has_bought"), fallback);
  s.accountStatus = stringField(o, "account_status", QStringLiteral("active"));
  s.balanceFen = fen(o, "balance");
  s.classExpireDays = whole(o, "class_expire_days");
  s.trafficUsedGb = real(o, "traffic_used_gb");
  s.trafficTotalGb = real(o, "traffic_total_gb");
  s.isUnlimited = flag(o, "is_unlimited");
  return s;
}

// Accepts more than one shape: an object is read field by field, a bare true shows the notice
// without level or message, and anything else, absent and null included, gives a notice that is
// not shown.
UpgradeNotice readNotice(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_object()) return UpgradeNotice{it != o.end() && *it == Json(true), {}, {}};
  typeChecked(*it, "days", &Json::is_number_integer, "whole number");
  try {
    return UpgradeNotice{flag(*it, "show"), stringField(*it, "level"), stringField(*it, "message")};
  } catch (const JsonReadError& e) {
    throw e.within(QString::fromUtf8(key));
  }
}

UpgradePlan readUpgradePlan(const Json& o) {
  UpgradePlan p;
  p.name = stringField(o, "name");
  p.upgradeAmountFen = fen(o, "upgrade_amount");
  p.key = stringField(o, "key");
  p.shopId = whole(o, "shop_id");
  p.priceFen = fen(o, "price");
  p.originalPriceFen = fen(o, "original_price", p.priceFen);
  p.durationLabel = stringField(o, "duration_label");
  p.desc = stringField(o, "desc");
  p.hot = flag(o, "hot");
  // Set only from a real boolean; with anything else the field keeps its own default and nothing
  // is thrown.
  if (const Json* s = present(o, "should_strikethrough"); s && s->is_boolean()) p.shouldStrikethrough = s->get<bool>();
  typeChecked(o, "duration", &Json::is_number_integer, "whole number");
  return p;
}

// Ids as the seat table sends them: only positive numbers count.
QList<qint64> positiveIds(const Json& o, const char* key) {
  QList<qint64> out;
  const Json* v = present(o, key);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v) {
    // Cut before the test, so 7.0 counts as 7 while 0.9 becomes 0 and is dropped. Elements that
    // are not numbers become -1 and drop out the same way. Order and duplicates are kept.
    const qint64 id = e.is_number() ? static_cast<qint64>(std::trunc(e.get<double>())) : -1;
    if (id > 0) out.push_back(id);
  }
  return out;
}

}  // namespace

// Rounds instead of cutting, because 19.99 * 100 comes out just below 1999 as a double and a cut
// would lose a fen. Infinity and NaN, which llround cannot represent, give 0.
qint64 yuanToFen(double yuan) { return std::isfinite(yuan) ? std::llround(yuan * 100.0) : 0; }

// The sign is written separately because -50 / 100 is 0 and would lose it: -50 gives "-0.50". The
// padding keeps 1905 at "19.05" instead of "19.5".
QString formatYuan(qint64 fen) {
  const qint64 a = fen < 0 ? -fen : fen;
  return QStringLiteral("%1%2.%3")
      .arg(fen < 0 ? QStringLiteral("-") : QString())
      .arg(a / 100)
      .arg(a % 100, 2, 10, QLatin1Char('0'));
}

QString yuanText(qint64 fen) { return QStringLiteral("¥") + formatYuan(fen); }

// Rounds up, so a remainder gets a payment of its own: 25000 at a limit of 10000 gives 34999 /
// 10000 = 3, and 20000 gives exactly 2. A limit or amount that is not positive gives 0, which also
// keeps the division from a zero limit.
qint64 chunkEstimate(qint64 amountFen, qint64 limitFen) {
  if (limitFen <= 0 || amountFen <= 0) return 0;
  return (amountFen + limitFen - 1) / limitFen;
}

// The first match in category order wins when a plan is listed in several categories. The pointer
// goes into this catalog and must not outlive it or a change to its lists.
const CatalogPlan* ShopCatalog::findPlan(qint64 id) const {
  for (const PlanCategory& c : categories)
    for (const CatalogPlan& p : c.plans)
      if (p.id == id) return &p;
  return nullptr;
}

// The first match wins. The pointer is into plans and lasts only as long as that list stays
// unchanged.
const UpgradePlan* UpgradeInfo::findByShopId(qint64 shopId) const {
  for (const UpgradePlan& p : plans)
    if (p.shopId == shopId) return &p;
  return nullptr;
}

bool PurchaseIntent::isCompleted() const {
  return status == QLatin1String("completed") || status == QLatin1String("fulfilled");
}

// A check on what the lenient reading let through: an unreadable amount arrives as 0 and breaks
// the sum. A target of 30000 with 10000 paid needs 20000 remaining; with the remainder lost, 10000
// + 0 no longer matches. Exact comparison works because the amounts are whole fen. A record of
// zeros passes.
bool PurchaseIntent::figuresAddUp() const {
  for (const qint64 v : {targetAmountFen, paidAmountFen, remainingAmountFen, pendingAmountFen, balanceDeficitFen,
                         paidCount, chunksCreated, chunkCount})
    if (v < 0) return false;
  return paidAmountFen + remainingAmountFen == targetAmountFen && paidCount <= chunkCount;
}

// A missing section reads as an empty object and gets its defaults, but a wrong type in a strictly
// read field of any section fails the whole catalog. Callers get a complete record or an
// exception, not a half-read one.
ShopCatalog readShopCatalog(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  ShopCatalog c;
  c.categories = listOf(data, "categories", readCategory);
  try {
    c.upsell = readUpsell(objectOrEmpty(data, "upsell"));
  } catch (const JsonReadError& e) {
    throw e.within(QStringLiteral("upsell"));
  }
  try {
    c.marketing = readMarketing(objectOrEmpty(data, "marketing"));
  } catch (const JsonReadError& e) {
    throw e.within(QStringLiteral("marketing"));
  }
  try {
    c.userSummary = readUserSummary(objectOrEmpty(data, "user_summary"));
  } catch (const JsonReadError& e) {
    throw e.within(QStringLiteral("user_summary"));
  }
  // Balance purchase stays off unless the service sends true.
  c.balancePurchaseEnabled = flag(data, "balance_purchase_enabled");
  return c;
}

// The plan list is read strictly, so one unreadable upgrade plan fails the whole answer. Its
// amounts and the remaining value come in yuan and are stored in fen.
UpgradeInfo readUpgradeInfo(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  UpgradeInfo u;
  u.hasUpgrade = flag(data, "has_upgrade");
  u.canUpgrade = flag(data, "can_upgrade");
  u.remainingValueFen = fen(data, "remaining_value");
  u.expireWarning = readNotice(data, "expire_warning");
  u.trafficWarning = readNotice(data, "traffic_warning");
  u.plans = listOf(data, "upgrade_plans", readUpgradePlan);
  u.pricingVersion = whole(data, "pricing_version");
  typeChecked(data, "no_upgrade_reason", &Json::is_string, "text");
  typeChecked(data, "remaining_days", &Json::is_number_integer, "whole number");
  typeChecked(data, "traffic_percent", &Json::is_number, "number");
  return u;
}

SeatPriceTable readSeatPriceTable(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  SeatPriceTable t;
  // Compared with a JSON true instead of read by flag(): 1, "true", null and a missing key all
  // leave the switch off without an error.
  t.enabled = data.value("enabled", Json()) == Json(true);
  t.customEnabled = data.value("custom_enabled", Json()) == Json(true);
  t.seatMin = truncated(data, "seat_min");
  t.seatMax = truncated(data, "seat_max");
  if (const Json* tiers = present(data, "price_table"); tiers && tiers->is_array()) {
    for (const Json& e : *tiers) {
      if (!e.is_object()) continue;
      try {
        SeatPriceTier tier{truncated(e, "seats"), truncated(e, "price_fen"), stringField(e, "price_text"), textForm(e, "tier")};
        // Both figures must be positive. lowestSeatPriceText relies on this, as it uses a price of
        // 0 to mean that no tier has been taken yet.
        if (tier.seats > 0 && tier.priceFen > 0) t.tiers.push_back(std::move(tier));
      } catch (const JsonReadError&) {
        // A tier that does not read is left out; the others stand.
      }
    }
  }
  t.replicaShopIds = positiveIds(data, "replica_shop_ids");
  if (const Json* b = present(data, "benefits"); b && b->is_array())
    for (const Json& e : *b)
      if (e.is_string()) {
        const QString s = QString::fromStdString(e.get<std::string>());
        // Trimming serves the blank test only; the text is stored with its own spacing.
        if (!s.trimmed().isEmpty()) t.benefits.push_back(s);
      }
  t.splitThresholdFen = truncated(data, "split_threshold_fen");
  typeChecked(data, "contract_version", &Json::is_number, "number");
  typeChecked(data, "quote_ttl_seconds", &Json::is_number, "number");
  return t;
}

// Needs a range that starts at two seats or more, and at least one tier that survived reading. A
// missing seat_min reads as 0 and fails here, while 2 to 2 with one tier passes. customEnabled has
// no part in the answer.
bool isSeatPriceTableUsable(const SeatPriceTable& t) {
  return t.enabled && t.seatMin >= 2 && t.seatMax >= t.seatMin && !t.tiers.isEmpty();
}

// Does not rely on the tiers being sorted. The comparison keeps the earlier of two equal prices:
// for 29900, 19900, 19900 the text of the second tier is returned. Without tiers the text is
// empty.
QString lowestSeatPriceText(const SeatPriceTable& table) {
  qint64 taken = 0;
  QString text;
  for (const SeatPriceTier& tier : table.tiers) {
    if (taken != 0 && tier.priceFen >= taken) continue;
    taken = tier.priceFen;
    // The service's own wording comes first; the built text is the bare figure without a currency
    // sign.
    text = tier.priceText.isEmpty() ? formatYuan(tier.priceFen) : tier.priceText;
  }
  return text;
}

// A missing or null option is off here, but one of another type throws. strictOptions differs on
// both: it then gives no options at all, without an error.
PaymentOptions readPaymentOptions(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  return PaymentOptions{flag(data, "balance"), flag(data, "direct"), flag(data, "split")};
}

CustomPlanQuote readCustomPlanQuote(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  CustomPlanQuote q;
  q.shopId = truncated(data, "shop_id");
  q.seats = truncated(data, "seats");
  // Already in fen, hence truncated(); fen() would multiply it by 100 again.
  q.priceFen = truncated(data, "price_fen");
  q.name = stringField(data, "name");
  q.transitionType = seatTransitionFromService(stringField(data, "transition_type"));
  q.forfeitedDays = truncated(data, "forfeited_days");
  q.transitionToken = stringField(data, "transition_token");
  q.noticeMessage = stringField(data, "notice_message");
  // A quote that names no minimum allows a single seat.
  q.minAllowedSeats = truncated(data, "min_allowed_seats", 1);
  q.devicePerSeat = truncated(data, "device_per_seat");
  q.totalDevices = truncated(data, "total_devices");
  q.expireDays = truncated(data, "expire_days");
  q.quoteExpireInSeconds = truncated(data, "quote_expire_in");
  // Options only when all three are JSON bools; else the sheet's own rules.
  if (const Json* o = present(data, "payment_options"); o && o->is_object()) {
    const auto b = o->find("balance"), d = o->find("direct"), sp = o->find("split");
    if (b != o->end() && d != o->end() && sp != o->end() && b->is_boolean() && d->is_boolean() && sp->is_boolean())
      q.paymentOptions = PaymentOptions{b->get<bool>(), d->get<bool>(), sp->get<bool>()};
  }
  typeChecked(data, "price_text", &Json::is_string, "text");
  typeChecked(data, "tier", &Json::is_string, "text");
  for (const char* key : {"current_seat_capacity", "active_child_count", "bandwidth_gb", "reset_day"})
    typeChecked(data, key, &Json::is_number, "number");
  return q;
}

namespace {
// All three as JSON bools, else none.
std::optional<PaymentOptions> strictOptions(const Json& data) {
  const Json* o = present(data, "payment_options");
  if (!o || !o->is_object()) return std::nullopt;
  const auto b = o->find("balance"), d = o->find("direct"), sp = o->find("split");
  // The end checks have to come before the type checks, since an end iterator must not be
  // dereferenced.
  if (b == o->end() || d == o->end() || sp == o->end() || !b->is_boolean() || !d->is_boolean() || !sp->is_boolean())
    return std::nullopt;
  return PaymentOptions{b->get<bool>(), d->get<bool>(), sp->get<bool>()};
}
}  // namespace

CustomPlanCouponCheck readCustomPlanCouponCheck(const Json& data) {
  if (!data.is_object()) throw JsonReadError({}, QStringLiteral("expected map, got ") + jsonKindName(data));
  CustomPlanCouponCheck c;
  const Json* valid = present(data, "valid");
  // Only a JSON true accepts the coupon; a missing or wrongly typed answer counts as not valid and
  // does not throw.
  c.valid = valid && valid->is_boolean() && valid->get<bool>();
  typeChecked(data, "credit", &Json::is_number, "number");
  typeChecked(data, "renewal_amount_fen", &Json::is_number, "number");
  c.originalPriceFen = truncated(data, "original_price_fen");
  // Stored only when sent, so a charge of 0 from the service is recorded as such, while a missing
  // amount leaves the field at its default.
  if (present(data, "charged_amount_fen")) c.chargedAmountFen = truncated(data, "charged_amount_fen");
  c.message = stringField(data, "message");
  c.paymentOptions = strictOptions(data);
  return c;
}

// Any pay type other than "balance" takes the outside lanes, where direct wins over split if both
// are on. Balance does not fall over to another lane: with balance off and direct on, "balance"
// still gives none. Without options there is no lane either.
SeatPaymentLane resolvePaymentRoute(const std::optional<PaymentOptions>& options, const QString& payType) {
  if (!options) return SeatPaymentLane::none;
  if (payType == QLatin1String("balance")) return options->balance ? SeatPaymentLane::balance : SeatPaymentLane::none;
  if (options->direct) return SeatPaymentLane::direct;
  if (options->split) return SeatPaymentLane::split;
  return SeatPaymentLane::none;
}

PurchaseIntent readPurchaseIntent(const Json& data) {
  PurchaseIntent i;
  // An answer that is no object gives a record of defaults, not an error, so callers have to look
  // at the figures and status before acting on it.
  if (!data.is_object()) return i;
  i.intentId = lenientWhole(data, "intent_id");
  i.shopName = textForm(data, "shop_name");
  // The amounts of an intent come in yuan, as numbers or numeric text: "299.5" is stored as 29950.
  i.targetAmountFen = yuanToFen(lenientReal(data, "target_amount"));
  i.paidAmountFen = yuanToFen(lenientReal(data, "paid_amount"));
  i.remainingAmountFen = yuanToFen(lenientReal(data, "remaining_amount"));
  i.paidCount = lenientWhole(data, "paid_count");
  i.chunksCreated = lenientWhole(data, "chunks_created");
  i.chunkCount = lenientWhole(data, "chunk_count");
  i.pendingAmountFen = yuanToFen(lenientReal(data, "pending_amount"));
  const QString status = textForm(data, "status");
  // An absent or empty status reads as pending, which isCompleted() does not count as done.
  i.status = status.isEmpty() ? QStringLiteral("pending") : status;
  i.expiresAt = lenientWhole(data, "expires_at");
  i.balanceDeficitFen = yuanToFen(lenientReal(data, "balance_deficit"));
  i.needsBalanceTopup = flexibleBool(present(data, "needs_balance_topup"), false);
  i.needsManualIntervention = flexibleBool(present(data, "needs_manual_intervention"), false);
  // Either sign is enough: the flag, or a status of "blocked" when the flag is absent or false.
  i.isBlocked = flexibleBool(present(data, "is_blocked"), false) || i.status == QLatin1String("blocked");
  return i;
}

// Gives an offer that can be shown and paid, or none. Missing parts and senseless figures both end
// as none, so a caller cannot tell from the result which it was.
std::optional<SeatUpgradePreview> readSeatUpgradePreview(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto current = data.find("current");
  const auto target = data.find("target");
  if (current == data.end() || target == data.end() || !current->is_object() || !target->is_object())
    return std::nullopt;
  auto textOf = [](const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
  };
  SeatUpgradePreview p;
  p.currentSeats = lenientWhole(*current, "seats");
  p.targetSeats = lenientWhole(*target, "seats");
  p.targetPriceText = textOf(*target, "price_text");
  // Sent in fen already, unlike the yuan amounts of a purchase intent, so it is not converted.
  p.topupFen = lenientWhole(data, "topup_fen");
  p.topupText = textOf(data, "topup_text");
  p.creditText = textOf(data, "credit_text");
  p.remainingDays = lenientWhole(data, "remaining_days");
  p.seatMin = lenientWhole(data, "seat_min");
  p.seatMax = lenientWhole(data, "seat_max");
  const Json* options = present(data, "payment_options");
  // The options are required here, though each may come in any form flexibleBool reads, and one
  // that is missing is off.
  if (!options || !options->is_object()) return std::nullopt;
  p.paymentOptions = PaymentOptions{flexibleBool(present(*options, "balance"), false),
                                    flexibleBool(present(*options, "direct"), false),
                                    flexibleBool(present(*options, "split"), false)};
  const PaymentOptions& o = p.paymentOptions;
  // Unreadable numbers have become 0 by now and are refused here along with real zeros. Going from
  // 5 to 8 seats for 12000 fen with one lane open passes if the seat range is in order; 5 to 5, a
  // top-up of 0 or no open lane gives none.
  if (p.topupFen <= 0 || p.currentSeats <= 0 || p.currentSeats >= p.targetSeats || p.seatMin <= 0 ||
      p.seatMin > p.seatMax || !(o.balance || o.direct || o.split))
    return std::nullopt;
  return p;
}

}  // namespace quorvex
