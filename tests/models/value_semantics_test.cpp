/*
 * Pins what equality, hashing, copying and text form mean for JSON values, containers, times,
 * callbacks and the records built from them. The rule tying the first two together is that values
 * which compare equal must hash equal, so the tests often check both on the same pair. Maps and
 * sets compare without regard to order, lists with it. Records follow the same rules field by
 * field, which is why a change to one low-level comparison shows up in the record tests as well.
 */
#include "foundation/json/value_semantics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/json/record.h"
#include "models/clash_config.h"
#include "models/connection_records.h"
#include "models/profile.h"
#include "support/printing.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(DeepEqualsTest, JsonValues) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The pair -1 and 18446744073709551615 has the same 64 bits, one read as signed and the other as
  // unsigned, so a comparison that casts one side to the other's type would wrongly call them
  // equal.
  const Case cases[] = {
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},  // maps: order does not matter
      {R"([1,2])", R"([2,1])", false},                 // lists: it does
      {R"({"m":{"x":{"y":[1,{"z":2}]}}})", R"({"m":{"x":{"y":[1,{"z":2}]}}})", true},
      {R"({"m":{"x":{"y":[1,{"z":2}]}}})", R"({"m":{"x":{"y":[1,{"z":3}]}}})", false},
      {R"({"a":{"p":1,"q":2}})", R"({"a":{"q":2,"p":1}})", true},  // a map of maps
      {"1", "1.0", true},
      {"-1", "18446744073709551615", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":[]})", R"({"a":{}})", false},
      {R"("1")", "1", false},
      {"null", "null", true},
      // Partly in place: the keys out of place are still found.
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"c":3,"b":2})", true},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
  };
  for (const Case& c : cases) {
    const Json a = parse(c.a);
    const Json b = parse(c.b);
    // Both directions are tried because a comparison that walks only the left side's keys could
    // accept {"a":1} against {"a":1,"b":null} one way round and refuse it the other.
    EXPECT_EQ(jsonDeepEquals(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(jsonDeepEquals(b, a), c.equal) << c.b << " vs " << c.a;
    // Hashes are compared only for equal pairs; unequal values are allowed to collide, so nothing
    // is expected of them.
    if (c.equal) {
      EXPECT_EQ(jsonDeepHash(a), jsonDeepHash(b)) << c.a;
    }
  }
}

TEST(DeepEqualsTest, ContainersRealsAndTimes) {
  EXPECT_TRUE(valueEquals(OrderedSet<QString>{"a", "b"}, OrderedSet<QString>{"b", "a"}));
  EXPECT_EQ(valueHash(OrderedSet<QString>{"a", "b"}), valueHash(OrderedSet<QString>{"b", "a"}));
  EXPECT_FALSE(valueEquals(QList<QString>{"a", "b"}, QList<QString>{"b", "a"}));
  // The two maps differ in entry order, in the key order of the nested object and in 1 against
  // 1.0, and must still be equal with one hash.
  const OrderedMap<QString, Json> m1{{"x", parse(R"({"k":1,"j":2})")}, {"y", Json(1)}};
  const OrderedMap<QString, Json> m2{{"y", Json(1.0)}, {"x", parse(R"({"j":2,"k":1})")}};
  EXPECT_TRUE(valueEquals(m1, m2));
  EXPECT_EQ(valueHash(m1), valueHash(m2));

  const double nan = std::nan("");
  // Unlike the built-in ==, which makes NaN unequal to itself, this comparison lets a value
  // holding NaN equal its own copy.
  EXPECT_TRUE(valueEquals(nan, nan));
  EXPECT_FALSE(valueEquals(nan, 0.0));
  EXPECT_TRUE(valueEquals(0.0, -0.0));
  // The two zeros, like the two NaNs below, differ in their sign bit, so hashing the raw bits
  // would break the rule that equal values share a hash.
  EXPECT_EQ(valueHash(0.0), valueHash(-0.0));
  EXPECT_EQ(valueHash(nan), valueHash(-nan));

  const QDateTime utc(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  // The result is marked as local time even on a machine whose zone is UTC, so the inequality
  // below does not depend on where the test runs.
  const QDateTime local = utc.toLocalTime();
  EXPECT_FALSE(valueEquals(utc, local));  // one instant, but UTC against local time
  EXPECT_TRUE(valueEquals(local, utc.toLocalTime()));
  EXPECT_TRUE(
      valueEquals(utc, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 0).toUTC()));
  EXPECT_TRUE(valueEquals(QDateTime(), QDateTime()));
  EXPECT_FALSE(valueEquals(QDateTime(), utc));
  EXPECT_FALSE(valueEquals(FileInfo{1, utc}, FileInfo{1, local}));

  Callback<int()> callback([] { return 1; });
  // A copy keeps the identity of the callback it came from. A second callback wrapped from a
  // lambda with the same body is a different one.
  const Callback<int()> copy = callback;
  EXPECT_EQ(callback, copy);
  EXPECT_NE(callback, Callback<int()>([] { return 1; }));
  EXPECT_EQ(copy(), 1);
}

TEST(OrderedMapTest, LookupsFollowRemovalsAndReinserts) {
  OrderedMap<QString, int> map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  // Taking out a middle key moves c and d one place forward, so the lookups below would fail if
  // they still used positions remembered from before the removal.
  EXPECT_TRUE(map.remove("b"));
  EXPECT_FALSE(map.remove("b"));
  EXPECT_EQ(map.keys(), (QList<QString>{"a", "c", "d"}));
  EXPECT_EQ(map.value("c"), 3);
  EXPECT_EQ(map.value("d"), 4);
  EXPECT_EQ(map.find("b"), nullptr);
  map.insert("b", 5);   // back at the end
  map.insert("c", 30);  // a known key keeps its place
  EXPECT_EQ(map.keys(), (QList<QString>{"a", "c", "d", "b"}));
  EXPECT_EQ(map.value("b"), 5);
  EXPECT_EQ(map.value("c"), 30);
  const OrderedMap<QString, int> shuffled{{"b", 5}, {"d", 4}, {"a", 1}, {"c", 30}};
  EXPECT_EQ(map, shuffled);

  // A large map read from JSON keeps every key in its place.
  using Codec = rec::DefaultCodec<OrderedMap<QString, int>>;
  // In text order k999 would be the last key; finding k2999 there shows that insertion order
  // survives the read.
  Json object = Json::object();
  for (int i = 0; i < 3000; ++i) object["k" + std::to_string(i)] = i;
  const auto read = Codec::read(object);
  ASSERT_EQ(read.size(), 3000);
  EXPECT_EQ(read.keys().at(2999), "k2999");
  EXPECT_EQ(read.value("k1234"), 1234);
  EXPECT_EQ(Codec::write(read), object);
}

TEST(DeepEqualsTest, RecordsCompareByValue) {
  const char* stored =
      R"({"id":1,"autoUpdateDuration":1,"selectedMap":{"a":"x","b":"y"},"unfoldSet":["a","b"]})";
  const char* reordered =
      R"({"unfoldSet":["b","a"],"selectedMap":{"b":"y","a":"x"},"autoUpdateDuration":1,"id":1})";
  // The two texts differ in the order of their top-level keys, of the map's entries and of the
  // set's members, none of which may affect equality or hash.
  const Profile a = Profile::fromJson(parse(stored));
  const Profile b = Profile::fromJson(parse(reordered));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a, a);

  Group g1;
  g1.name = "g";
  g1.all = {Proxy{"a", "Direct", std::nullopt}, Proxy{"b", "Direct", std::nullopt}};
  Group g2 = g1;
  // The proxies of a group form a list, so swapping two of them makes a different group.
  std::swap(g2.all[0], g2.all[1]);
  EXPECT_NE(g1, g2);

  // Records of different types never compare; the hash of equal field
  // values still differs by the type.
  EXPECT_NE((TrafficShow{"1", "KB"}).hash(), (IpInfo{"1", "KB"}).hash());

  // A compiler-generated comparison would find these unequal, since it would apply the built-in ==
  // to the NaN.
  Traffic nanTraffic{std::nan(""), 1};
  EXPECT_EQ(nanTraffic, (Traffic{std::nan(""), 1}));

  Field f1{"name", "", [](const QString&) -> std::optional<QString> { return std::nullopt; }};
  Field f2 = f1;
  EXPECT_EQ(f1, f2);
  // The new validator behaves like the old one, yet the fields now differ, because callbacks
  // compare by identity and not by behaviour.
  f2.validator = [](const QString&) -> std::optional<QString> { return std::nullopt; };
  EXPECT_NE(f1, f2);

  // Hash containers take records directly.
  QSet<Proxy> proxies{Proxy{"a", "Direct", std::nullopt}, Proxy{"a", "Direct", std::nullopt}};
  // The set folds the two equal proxies into one, which needs the hash and the equality of the
  // record to agree.
  EXPECT_EQ(proxies.size(), 1);
}

TEST(CopyWithTest, GivenAndNotGivenFields) {
  Profile source;
  source.id = 1;
  source.label = "Home";
  source.scriptId = 9;
  source.unfoldSet = {"a"};

  const Profile same = source.copyWith();
  EXPECT_EQ(same, source);
  EXPECT_NE(&same, &source);

  const Profile cleared = source.copyWith(rec::set(&Profile::scriptId, std::nullopt),
                                          rec::set(&Profile::label, std::nullopt));
  EXPECT_EQ(cleared.scriptId, std::nullopt);  // a field that may be absent is cleared
  EXPECT_EQ(cleared.label, "Home");           // any other keeps its value
  EXPECT_EQ(source.scriptId, 9);

  const Profile renamed =
      source.copyWith(rec::set(&Profile::label, "Work"), rec::set(&Profile::order, 2));
  EXPECT_EQ(renamed.label, "Work");
  EXPECT_EQ(renamed.order, 2);
  EXPECT_EQ(renamed.unfoldSet, source.unfoldSet);

  const ClashConfig config;
  // The nested form changes one field inside tun and leaves the rest of it as it was, so switching
  // enable back below gives the original again.
  const ClashConfig tunOn =
      config.copyWith(rec::nested(&ClashConfig::tun, rec::set(&Tun::enable, true)));
  EXPECT_TRUE(tunOn.tun.enable);
  EXPECT_EQ(tunOn.tun.copyWith(rec::set(&Tun::enable, false)), config.tun);
  EXPECT_EQ(tunOn.copyWith(rec::set(&ClashConfig::tun, config.tun)), config);
  EXPECT_FALSE(config.tun.enable);
}

TEST(TextFormTest, ValueTexts) {
  // A whole number keeps one decimal, so a real can be told from an integer in the text.
  EXPECT_EQ(realText(800), "800.0");
  EXPECT_EQ(realText(1.5), "1.5");
  EXPECT_EQ(realText(-0.0), "-0.0");
  EXPECT_EQ(realText(0.1), "0.1");
  EXPECT_EQ(realText(std::nan("")), "NaN");
  EXPECT_EQ(realText(-INFINITY), "-Infinity");
  EXPECT_EQ(durationText(30s), "0:00:30.000000");
  // Hours are not carried into days: 26 hours stay 26, while minutes and seconds are padded to two
  // digits and the fraction to six.
  EXPECT_EQ(durationText(26h + 3min + 4s + 5us), "26:03:04.000005");
  // The sign stands once in front of the whole text: -1500 ms is minus 1.5 s, not -2 s plus a
  // half.
  EXPECT_EQ(durationText(-1500ms), "-0:00:01.500000");
  EXPECT_EQ(valueText(QList<QString>{"a", "b"}), "[a, b]");
  EXPECT_EQ(valueText(OrderedSet<KeyboardModifier>{KeyboardModifier::alt, KeyboardModifier::shift}),
            "{KeyboardModifier.alt, KeyboardModifier.shift}");
  EXPECT_EQ(valueText(OrderedMap<QString, QString>{{"k", "v"}, {"a", "b"}}), "{k: v, a: b}");
  EXPECT_EQ(valueText(std::optional<int>()), "null");
  // Strings appear without quotes, so this text is for reading and cannot be parsed back as JSON.
  EXPECT_EQ(valueText(parse(R"({"a":[1,"x",null,true,2.5]})")), "{a: [1, x, null, true, 2.5]}");
  EXPECT_EQ(valueText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)),
            "2024-01-02 03:04:05.006Z");
}

}  // namespace
}  // namespace quorvex
