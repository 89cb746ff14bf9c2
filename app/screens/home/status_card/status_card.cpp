/*
 * Reads a status card from JSON into a checked StatusCard, and reduces a user's plan data to a
 * short hash. parseStatusCard goes in steps: the enabled flag, the contract version, the top-level
 * fields through the record codecs, then the primary notice and up to two further ones. A failure
 * in the essential parts rejects the card with a reason, while a bad line, action or further
 * notice is left out and named in a Diagnostics list passed down through the helpers. Labels,
 * titles and lines go through cleanCardText, which also sets their length limits. No parse state
 * is kept between calls.
 */
#include "screens/home/status_card/status_card.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <set>

#include "foundation/json/record.h"
#include "foundation/text/outside_text.h"

namespace quorvex {

using Json = nlohmann::ordered_json;

// Works for each alternative of the variant because they share a label member; a new action type
// without one won't compile.
QString actionLabel(const StatusAction& action) {
  return std::visit([](const auto& a) { return a.label; }, action);
}

// The numbers are the positions of the alternatives in StatusAction, so a change of their order
// there must be made here too. Whatever stands after the third is named "cs".
QString actionKind(const StatusAction& action) {
  switch (action.index()) {
    case 0: return QStringLiteral("shop");
    case 1: return QStringLiteral("upgrade");
    case 2: return QStringLiteral("web");
    default: return QStringLiteral("cs");
  }
}

namespace {

// Limits how many diagnostics are reported, not how many are gathered: parsing goes on past it.
constexpr int kMaxDropped = 12;

QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// These are deleted from the text. The joiners U+200C and U+200D are not listed, since some
// scripts and emoji sequences need them; they stay and are merely counted as invisible.
bool isRemovedFormat(char32_t c) {
  return isBidiControl(c) || c == 0x00AD || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         c == 0x2060 || c == 0xFEFF;
}

// Written out so that trimming, cutting and the visibility test share one notion of a space, with
// the no-break and ideographic spaces included.
bool isCardSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Combining marks, fillers, variation selectors and the like show nothing on their own. They are
// kept beside visible text, but a text made up of them and spaces counts as empty.
bool isInvisible(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C || c == 0x200D || (c >= 0x2061 && c <= 0x2064) ||
         (c >= 0x20D0 && c <= 0x20FF) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

std::u32string trimSpaces(std::u32string s) {
  size_t b = 0;
  while (b < s.size() && isCardSpace(s[b])) ++b;
  // The lower bound b stops the second loop when there are only spaces: for three of them b and e
  // are both 3, and the result is empty.
  size_t e = s.size();
  while (e > b && isCardSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

QString typeName(const Json& v) {
  if (v.is_null()) return QStringLiteral("null");
  if (v.is_boolean()) return QStringLiteral("bool");
  if (v.is_number_integer() || v.is_number_unsigned()) return QStringLiteral("int");
  if (v.is_number_float()) return QStringLiteral("double");
  if (v.is_string()) return QStringLiteral("String");
  if (v.is_array()) return QStringLiteral("List");
  return QStringLiteral("Map");
}

// The value as received, for the diagnostics.
QString asReceived(const Json& v) {
  // A string comes without quotes and anything else as JSON, so the number 2 and the string "2"
  // look the same in the diagnostics.
  if (v.is_string()) return fromUtf8(v.get<std::string>());
  return fromUtf8(v.dump());
}

bool isInteger(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

struct Diagnostics {
  QList<QString> all;
  void add(const QString& d) { all.append(d); }
};

// Takes a real list, or an object whose keys are numbers of up to six digits, such as {"0": a,
// "1": b}. A missing value, null and an empty object give an empty list without a diagnostic.
QList<Json> readList(const Json* value, const QString& name, Diagnostics& diag) {
  QList<Json> out;
  if (!value || value->is_null()) return out;
  if (value->is_array()) {
    for (const Json& e : *value) out.append(e);
    return out;
  }
  if (value->is_object()) {
    if (value->empty()) return out;
    static const QRegularExpression digits(QStringLiteral("^\\d{1,6}$"));
    // The keys are all checked before a value is taken, so one odd key rejects the whole object
    // and no half list comes out.
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (!digits.match(fromUtf8(it.key())).hasMatch()) {
        diag.add(name + QStringLiteral(":not_list"));
        return {};
      }
    }
    // The values keep the order they were received in, not that of their keys: {"1": b, "0": a}
    // gives b, a.
    for (auto it = value->begin(); it != value->end(); ++it) out.append(it.value());
    diag.add(name + QStringLiteral(":object_list"));
    return out;
  }
  diag.add(name + QStringLiteral(":not_list"));
  return out;
}

const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// None means missing or not a string; an empty text means that nothing visible was left after
// cleaning. Callers have to test for both.
std::optional<QString> cleanField(const Json& object, const char* key, int max) {
  const Json* v = field(object, key);
  if (!v) return std::nullopt;
  return cleanCardText(*v, max);
}

std::optional<StatusAction> parseAction(const Json& value, const QString& prefix, Diagnostics& diag) {
  // Ends one action and notes why under its place in the card, for example
  // "primary.actions[1]:no_label". The notice around it stays.
  auto fail = [&](const QString& reason) -> std::optional<StatusAction> {
    diag.add(prefix + u':' + reason);
    return std::nullopt;
  };
  if (!value.is_object()) return fail(QStringLiteral("not_object"));
  const auto label = cleanField(value, "label", 16);
  if (!label || label->isEmpty()) return fail(QStringLiteral("no_label"));
  const Json* kind = field(value, "kind");
  const QString k = kind && kind->is_string() ? fromUtf8(kind->get<std::string>()) : QString();
  if (kind && kind->is_string() && k == QStringLiteral("shop")) {
    const auto category = cleanField(value, "category", 32);
    if (!category || category->isEmpty()) return fail(QStringLiteral("shop_no_category"));
    return ShopAction{*label, *category};
  }
  if (kind && kind->is_string() && k == QStringLiteral("upgrade")) {
    const QList<Json> ids = readList(field(value, "shop_ids"), prefix + QStringLiteral(".shop_ids"), diag);
    if (ids.isEmpty()) return fail(QStringLiteral("upgrade_no_shop_ids"));
    QList<qint64> taken;
    std::set<qint64> seen;
    for (const Json& id : ids) {
      if (!isInteger(id)) continue;
      // An unsigned id beyond the range of qint64 turns negative in this cast, so the next check
      // leaves it out along with zero and repeated ids. These skips are not noted.
      const qint64 n = id.is_number_unsigned() ? qint64(id.get<quint64>()) : id.get<qint64>();
      if (n <= 0 || seen.count(n)) continue;
      // Tested after the id has proved valid and new, so exactly 20 ids, or 20 and a repeat, are
      // not reported as truncated; a 21st different one is.
      if (taken.size() == 20) {
        diag.add(prefix + QStringLiteral(".shop_ids:truncated"));
        break;
      }
      seen.insert(n);
      taken.append(n);
    }
    if (taken.isEmpty()) return fail(QStringLiteral("upgrade_no_shop_ids"));
    return UpgradeAction{*label, taken};
  }
  if (kind && kind->is_string() && k == QStringLiteral("web")) {
    const Json* path = field(value, "path");
    if (!path || !path->is_string()) return fail(QStringLiteral("web_no_path"));
    const QString p = fromUtf8(path->get<std::string>());
    if (!isAllowedCardWebPath(p)) return fail(QStringLiteral("web_path_not_allowlisted:") + p);
    return WebAction{*label, p};
  }
  if (kind && kind->is_string() && k == QStringLiteral("cs")) return ChatAction{*label};
  // A missing kind is reported as "unknown_kind:null", one of the wrong type with its JSON.
  return fail(QStringLiteral("unknown_kind:") + (kind ? asReceived(*kind) : QStringLiteral("null")));
}

// The primary notice must have a title and may keep three lines and two actions; the others keep
// two lines and one action. None is returned without an object, a key or that title, and the
// caller decides what this means for the card.
std::optional<StatusNotice> parseNotice(const Json& value, const QString& prefix, bool primary, Diagnostics& diag) {
  if (!value.is_object()) return std::nullopt;
  StatusNotice notice;
  const auto key = cleanField(value, "key", 64);
  if (!key || key->isEmpty()) return std::nullopt;
  notice.key = *key;
  notice.title = cleanField(value, "title", 40);
  // A title with nothing visible in it counts as missing, so the primary check below and the
  // emptiness check in parseStatusCard see one case instead of two. Note and icon are treated
  // alike.
  if (notice.title && notice.title->isEmpty()) notice.title.reset();
  if (primary && !notice.title) return std::nullopt;
  const int lineCap = primary ? 3 : 2;
  const QList<Json> lines = readList(field(value, "lines"), prefix + QStringLiteral(".lines"), diag);
  for (int j = 0; j < lines.size(); ++j) {
    // Counts the lines kept, not those read: with a cap of two, a blank line followed by "a" and
    // "b" still gives both.
    if (notice.lines.size() >= lineCap) {
      diag.add(prefix + QStringLiteral(".lines:over_cap"));
      break;
    }
    const auto line = cleanCardText(lines[j], 200);
    if (!line || line->isEmpty()) {
      diag.add(prefix + QStringLiteral(".lines[%1]:dropped").arg(j));
      continue;
    }
    notice.lines.append(*line);
  }
  const int actionCap = primary ? 2 : 1;
  const QList<Json> actions = readList(field(value, "actions"), prefix + QStringLiteral(".actions"), diag);
  QList<StatusAction> kept;
  for (int j = 0; j < actions.size(); ++j) {
    if (auto action = parseAction(actions[j], prefix + QStringLiteral(".actions[%1]").arg(j), diag)) {
      kept.append(*action);
    }
  }
  // Unlike the lines, the actions are all parsed before the cut, so a faulty one beyond the cap is
  // still reported. With a cap of one, a bad action followed by a good one keeps the good one.
  if (kept.size() > actionCap) {
    diag.add(prefix + QStringLiteral(".actions:over_cap"));
    kept = kept.mid(0, actionCap);
  }
  notice.actions = kept;
  notice.note = cleanField(value, "note", 200);
  if (notice.note && notice.note->isEmpty()) notice.note.reset();
  notice.icon = cleanField(value, "icon", 32);
  if (notice.icon && notice.icon->isEmpty()) notice.icon.reset();
  const Json* tone = field(value, "tone");
  const QString t = tone && tone->is_string() ? fromUtf8(tone->get<std::string>()) : QString();
  // A missing or unknown tone becomes info and is not reported.
  notice.tone = t == QStringLiteral("error")     ? NoticeTone::error
                : t == QStringLiteral("warning") ? NoticeTone::warning
                : t == QStringLiteral("ok")      ? NoticeTone::ok
                                                 : NoticeTone::info;
  const Json* ends = field(value, "ends_with_plan");
  // Just a JSON true counts; 1 and "true" are read as false.
  notice.endsWithPlan = ends && ends->is_boolean() && ends->get<bool>();
  return notice;
}

StatusCardParse invalid(const QString& reason) { return {StatusCardParse::Kind::invalid, std::nullopt, reason}; }

// The card's top-level fields. Each one is essential: a card failing any of
// them is rejected with the field's key as the reason, in the order below.
// The card is only ever read, so the codecs have no writing side.

struct BasisCodec {
  static QString read(const Json& value) {
    // The same form that localCardBasis returns: sixteen lower-case hex digits.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}$"));
    if (!value.is_string() || !pattern.match(fromUtf8(value.get<std::string>())).hasMatch())
      throw JsonReadError({}, QStringLiteral("expected 16 lower-case hex digits"));
    return fromUtf8(value.get<std::string>());
  }
};

// Whole seconds above zero (a whole real counts), kept within 30 s .. 1 h.
struct MaxAgeCodec {
  static int read(const Json& value) {
    auto fail = [] { return JsonReadError({}, QStringLiteral("expected a whole number of seconds above zero")); };
    qint64 age = 0;
    if (isInteger(value)) {
      // Capped before the cast, so a huge unsigned age can't turn negative and be refused; the
      // clamp below brings it to an hour.
      age = value.is_number_unsigned() ? qint64(std::min<quint64>(value.get<quint64>(), 1u << 30))
                                       : value.get<qint64>();
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      // Checked before the cast: a huge negative real has no qint64.
      if (!std::isfinite(d) || d != std::floor(d) || d <= 0) throw fail();
      // A real beyond the range of qint64 can't be cast, so large ones are cut to 1e9 first.
      age = d > 1e9 ? qint64(1e9) : qint64(d);
    } else {
      throw fail();
    }
    if (age <= 0) throw fail();
    // Small and large ages are pulled into the range and not refused: 10 becomes 30, 90.0 becomes
    // 90 and 7200 becomes 3600.
    return int(std::clamp<qint64>(age, 30, 3600));
  }
};

// A web purchase whose path is off the list is downgraded to none (the card
// still shows; parseStatusCard names the path); an unknown mode fails.
struct PurchaseCodec {
  static PurchaseSetting read(const Json& value) {
    if (!value.is_object()) throw JsonReadError({}, QStringLiteral("expected a map"));
    const Json* mode = field(value, "mode");
    const QString m = mode && mode->is_string() ? fromUtf8(mode->get<std::string>()) : QString();
    if (m == QStringLiteral("in_app")) return {PurchaseMode::inApp, QString(), false};
    if (m == QStringLiteral("none")) return {PurchaseMode::none, QString(), false};
    if (m != QStringLiteral("web")) throw JsonReadError({}, QStringLiteral("unknown purchase mode"));
    const Json* path = field(value, "path");
    if (path && path->is_string() && isPurchaseWebPath(fromUtf8(path->get<std::string>())))
      return {PurchaseMode::web, fromUtf8(path->get<std::string>()), false};
    // The flag is what tells this result from a purchase mode sent as "none"; mode and path are
    // the same in both.
    return {PurchaseMode::none, QString(), true};
  }
};

// Only a whole number is a time; anything else is left out (rec::tolerant).
struct WholeNumberCodec {
  static std::optional<qint64> read(const Json& value) {
    if (!isInteger(value)) throw JsonReadError({}, QStringLiteral("expected a whole number"));
    return value.get<qint64>();
  }
};

QV_RECORD_FORM(ServiceStatusCard, StatusCard,
               QV_FIELD(basis, "basis", rec::essential, rec::codec<BasisCodec>),
               QV_FIELD(maxAgeSeconds, "max_age", rec::essential, rec::codec<MaxAgeCodec>),
               QV_FIELD(showUsage, "show_usage", rec::essential),
               QV_FIELD(purchase, "purchase", rec::essential, rec::codec<PurchaseCodec>),
               QV_FIELD(generatedAt, "generated_at", rec::tolerant, rec::codec<WholeNumberCodec>));

// How a refused web purchase path is named among the dropped parts.
QString refusedPurchasePath(const Json& purchase) {
  const Json* path = field(purchase, "path");
  if (!path) return QStringLiteral("null");
  if (!path->is_string()) return typeName(*path);
  // Cut to 80 characters to keep the diagnostic short. A path of another type is named by its type
  // and not by its content.
  return fromUtf8(path->get<std::string>()).left(80);
}

}  // namespace

// Cleans first, then trims, then cuts, so removed characters don't use up the limit. The work is
// done on whole code points, so the cut can't split a surrogate pair.
std::optional<QString> cleanCardText(const Json& value, int maxCodePoints) {
  if (!value.is_string()) return std::nullopt;
  const std::u32string raw = fromUtf8(value.get<std::string>()).toStdU32String();
  std::u32string out;
  out.reserve(raw.size());
  for (char32_t c : raw) {
    // Comes before the control check because U+0085 falls in that range too and would vanish,
    // joining two words. Tabs and plain line feeds do vanish: "a\nb" becomes "ab".
    if (c == 0x2028 || c == 0x2029 || c == 0x85) {
      out.push_back(U' ');
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (isRemovedFormat(c)) continue;
    out.push_back(c);
  }
  out = trimSpaces(out);
  if (int(out.size()) > maxCodePoints) {
    // The cut can leave a joiner with nothing to join, or a space, at the end, so both are taken
    // off again. With a limit of 5, "abcd efg" is cut to "abcd " and ends as "abcd".
    out.resize(size_t(maxCodePoints));
    while (!out.empty() && out.back() == 0x200D) out.pop_back();
    while (!out.empty() && isCardSpace(out.back())) out.pop_back();
  }
  bool visible = false;
  for (char32_t c : out) {
    if (!isCardSpace(c) && !isInvisible(c)) {
      visible = true;
      break;
    }
  }
  if (!visible) return QString();
  return QString::fromStdU32String(out);
}

QString localCardBasis(const UserInfo& user) {
  QString planType = user.planType.trimmed().toUpper();
  // A plan type of "0" is treated as none, so both give the same hash. Trimming and upper case do
  // the same for " p" and "P".
  if (planType == QStringLiteral("0")) planType.clear();
  // The threshold is 200 * 1024^3, and a total equal to it already counts as large. An empty plan
  // type is let through like "P".
  const bool large = (planType == QStringLiteral("P") || planType.isEmpty()) && user.hasBought && user.userClass >= 3 &&
                     user.transferTotal >= 214748364800LL;
  // Order, separator and number format are part of the hash, so changing one of them changes the
  // basis for every user. Status "x", class 3, expiry 0, bought, type "P" and large give
  // "x|3|0|1|P|1".
  const QString joined = QStringList{user.accountStatus,
                                     QString::number(user.userClass),
                                     QString::number(user.planExpire),
                                     user.hasBought ? QStringLiteral("1") : QStringLiteral("0"),
                                     planType,
                                     large ? QStringLiteral("1") : QStringLiteral("0")}
                             .join(u'|');
  const QByteArray digest = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QString::fromLatin1(digest.left(16));
}

StatusCardParse parseStatusCard(const Json& data) {
  if (!data.is_object()) return invalid(QStringLiteral("data_not_object"));
  const Json* enabled = field(data, "enabled");
  if (!enabled || !enabled->is_boolean()) return invalid(QStringLiteral("enabled"));
  // Checked before the version and the other fields, so a switched-off card is reported as
  // disabled whatever else it holds.
  if (!enabled->get<bool>()) return {StatusCardParse::Kind::disabled, std::nullopt, {}};
  const Json* version = field(data, "contract_version");
  // Only the whole number 1 passes; 1.0 and "1" are refused and shown as received.
  if (!version || !isInteger(*version) || version->get<qint64>() != 1) {
    return invalid(QStringLiteral("contract_version:") + (version ? asReceived(*version) : QStringLiteral("null")));
  }
  StatusCard card;
  try {
    card = rec::readRecordAs<ServiceStatusCard>(data);
  } catch (const JsonReadError& e) {
    return invalid(e.path());
  }
  Diagnostics diag;
  if (card.purchase.downgraded)
    diag.add(QStringLiteral("purchase.path_not_allowlisted:") + refusedPurchasePath(data.at("purchase")));
  const Json* primary = field(data, "primary");
  // An empty list or object stands for no primary notice, just like null or a missing key.
  // Anything else has to parse, or the whole card is rejected.
  const bool noPrimary = !primary || primary->is_null() || ((primary->is_array() || primary->is_object()) && primary->empty());
  if (!noPrimary) {
    card.primary = parseNotice(*primary, QStringLiteral("primary"), true, diag);
    if (!card.primary) return invalid(QStringLiteral("primary"));
  }
  const QList<Json> notices = readList(field(data, "notices"), QStringLiteral("notices"), diag);
  for (int j = 0; j < notices.size(); ++j) {
    // Counts the notices kept, so dropped and empty ones don't take up a place. The cap is
    // reported when a further entry follows two kept ones.
    if (card.notices.size() == 2) {
      diag.add(QStringLiteral("notices:over_cap"));
      break;
    }
    const QString prefix = QStringLiteral("notice[%1]").arg(j);
    auto notice = parseNotice(notices[j], prefix, false, diag);
    if (!notice) {
      diag.add(prefix + QStringLiteral(":dropped"));
    } else if (!notice->title && notice->lines.isEmpty() && !notice->note && notice->actions.isEmpty()) {
      // A notice with a key but no title, line, note or action has nothing to say, even with an
      // icon or a tone, so it is left out.
      diag.add(prefix + QStringLiteral(":empty"));
    } else {
      card.notices.append(*notice);
    }
  }
  // The first twelve stay, in the order they were found: the purchase path, then the primary
  // notice, then the others.
  card.dropped = diag.all.mid(0, kMaxDropped);
  return {StatusCardParse::Kind::ok, card, {}};
}

}  // namespace quorvex
