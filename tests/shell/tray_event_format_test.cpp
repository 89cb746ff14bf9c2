// The tray's diagnostic lines: field order, the types that make an event
// malformed, quoting of awkward texts, and the level.
#include <gtest/gtest.h>

#include "shell/tray/tray_event_format.h"
#include "support/printing.h"

namespace quorvex::test {
// A value without a text form.
struct Opaque {
  // Gives the type some content; no text conversion is defined for it, which is what the last test
  // relies on.
  int n = 0;
};
}  // namespace quorvex::test
// The macro specialises a Qt template and has to stand at global scope, which is why the namespace
// is closed before it and opened again after.
Q_DECLARE_METATYPE(quorvex::test::Opaque)

namespace quorvex::test {
namespace {

// Wraps the entries in a QVariant, the form in which the formatter takes its argument. Entries
// keep the order they are written in, which the field order case depends on.
QVariant event(TrayEventMap entries) { return QVariant::fromValue(std::move(entries)); }

// Builds an entry with a text key. The non-text key case writes its entry out by hand because this
// helper can't express one.
TrayEventEntry e(const char* key, QVariant value) { return {QString::fromLatin1(key), std::move(value)}; }

// Each case gives one argument with the exact line and level expected. A malformed event still
// yields a line: what could be read comes first, then malformed= with the reason and raw= with the
// whole map.
TEST(TrayEventFormatTest, LinesAndLevels) {
  const struct {
    const char* what;
    QVariant argument;
    // Depends on the values as well as the event's name: destroy_completed is info when no delete
    // was tried, but a warning when deleteTried is true and deleteOk is false or null.
    LogLevel level;
    // Compared in full, so spacing, field order and quoting all count. A text with a space, a
    // quote, a backslash or an equals sign is expected in quotes with inner quotes and backslashes
    // escaped: a b becomes "a b", while plain x stays bare.
    QString line;
  } cases[] = {
      {"not a map", QVariant(QStringLiteral("boom")), LogLevel::warning,
       "[tray-icon] malformed reason=expected_map raw=boom"},
      {"no event", event({e("retry", 1)}), LogLevel::warning,
       "[tray-icon] malformed reason=missing_or_invalid_event raw={retry: 1}"},
      {"empty event", event({e("event", QString())}), LogLevel::warning,
       "[tray-icon] malformed reason=missing_or_invalid_event raw={event: }"},
      {"event not a text", event({e("event", 7)}), LogLevel::warning,
       "[tray-icon] malformed reason=missing_or_invalid_event raw={event: 7}"},
      // Known fields in the table's order, whatever the map's order; others after.
      {"field order", event({e("extra", QStringLiteral("x")), e("retry", 2), e("event", QStringLiteral("restored")),
                             e("backend", QStringLiteral("sni"))}),
       LogLevel::info, "[tray-icon] restored backend=sni retry=2 extra=x"},
      {"failure event", event({e("event", QStringLiteral("gave_up")), e("maxRetries", 5)}), LogLevel::warning,
       "[tray-icon] gave_up maxRetries=5"},
      {"wrong type", event({e("event", QStringLiteral("signal")), e("retry", QStringLiteral("3"))}), LogLevel::warning,
       "[tray-icon] signal retry=3 malformed=retry raw={event: signal, retry: 3}"},
      {"destroy without delete", event({e("event", QStringLiteral("destroy_completed")), e("deleteTried", false),
                                        e("deleteOk", QVariant())}),
       LogLevel::info, "[tray-icon] destroy_completed deleteTried=false deleteOk=null"},
      {"destroy with failed delete", event({e("event", QStringLiteral("destroy_completed")), e("deleteTried", true),
                                            e("deleteOk", false), e("deleteErr", 5)}),
       LogLevel::warning, "[tray-icon] destroy_completed deleteTried=true deleteOk=false deleteErr=5"},
      {"tried delete without answer", event({e("event", QStringLiteral("destroy_completed")), e("deleteTried", true),
                                             e("deleteOk", QVariant())}),
       LogLevel::warning,
       "[tray-icon] destroy_completed deleteTried=true deleteOk=null malformed=deleteOk "
       "raw={event: destroy_completed, deleteTried: true, deleteOk: null}"},
      {"shell errors", event({e("event", QStringLiteral("failed")), e("firstErr", -5), e("secondOk", true)}),
       LogLevel::warning, "[tray-icon] failed firstErr=-5 secondOk=true shellErrorSemantics=undocumented"},
      {"unknown event", event({e("event", QStringLiteral("exploded"))}), LogLevel::warning,
       "[tray-icon] exploded malformed=unknown_event raw={event: exploded}"},
      {"non-text key", event({e("event", QStringLiteral("signal")), {QVariant(4), QStringLiteral("four")}}),
       LogLevel::warning, "[tray-icon] signal 4=four malformed=non_string_key raw={event: signal, 4: four}"},
      {"quoted texts", event({e("event", QStringLiteral("signal")), e("state", QStringLiteral("a b")),
                              e("note", QStringLiteral("x=\"1\"\\"))}),
       LogLevel::info, "[tray-icon] signal state=\"a b\" note=\"x=\\\"1\\\"\\\\\""},
      {"plain map", QVariant(QVariantMap{{QStringLiteral("event"), QStringLiteral("re_added")},
                                         {QStringLiteral("hwnd"), 12}}),
       LogLevel::info, "[tray-icon] re_added hwnd=12"},
  };
  for (const auto& c : cases) {
    // Level and text come back together from one call, so the test needs no log capture.
    const TrayEventLine out = formatTrayIconEvent(c.argument);
    EXPECT_EQ(out.line, c.line) << c.what;
    EXPECT_EQ(out.level, c.level) << c.what;
  }
}

// A value without a text form does not break the line or the formatter.
TEST(TrayEventFormatTest, AnUnprintableValueIsNamedInsteadOfThrowing) {
  // Opaque is not a map either, so it takes the expected_map path, and there the raw part has to
  // be made from a value that can't be printed.
  const TrayEventLine out = formatTrayIconEvent(QVariant::fromValue(Opaque{}));
  EXPECT_EQ(out.level, LogLevel::warning);
  // Only the start is fixed here, because the rest of the placeholder carries the type's name.
  EXPECT_TRUE(out.line.startsWith(QStringLiteral("[tray-icon] malformed reason=expected_map raw=<unprintable ")))
      << out.line.toStdString();
  // The type name must appear somewhere in the line, so that a reader of the log can tell what
  // kind of value arrived; its exact spelling and namespace are left open.
  EXPECT_TRUE(out.line.contains(QStringLiteral("Opaque"))) << out.line.toStdString();
}

}  // namespace
}  // namespace quorvex::test
