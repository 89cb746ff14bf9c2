#include "core/core_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>

namespace quorvex::test {
namespace {

// Messages are values: the same data in another key order is the same
// message, and equal messages hash alike. A reader that rebuilds an answer
// keeps whatever order the core wrote.
TEST(CoreMessagesTest, DataComparesByContentNotKeyOrder) {
  const Json ab = Json::parse(R"({"a":1,"b":{"x":[1,2],"y":null}})");
  const Json ba = Json::parse(R"({"b":{"y":null,"x":[1,2]},"a":1})");
  const Json other = Json::parse(R"({"a":1,"b":{"x":[2,1],"y":null}})");

  CoreRequest r1{CoreAction::getProxies, ab, "getProxies#1"};
  CoreRequest r2{CoreAction::getProxies, ba, "getProxies#1"};
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1.hash(), r2.hash());
  EXPECT_NE(r1, (CoreRequest{CoreAction::getProxies, other, "getProxies#1"}));
  EXPECT_NE(r1, (CoreRequest{CoreAction::getProxies, ab, "getProxies#2"}));

  CoreResult a{CoreAction::getProxies, ab, QString("id"), ResultType::success};
  CoreResult b{CoreAction::getProxies, ba, QString("id"), ResultType::success};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, (CoreResult{CoreAction::getProxies, ab, QString("id"), ResultType::error}));
  EXPECT_NE(a, (CoreResult{CoreAction::getProxies, ab, std::nullopt, ResultType::success}));

  EXPECT_EQ((CoreEvent{CoreEventType::delay, ab}), (CoreEvent{CoreEventType::delay, ba}));
  EXPECT_NE((CoreEvent{CoreEventType::delay, ab}), (CoreEvent{CoreEventType::log, ab}));
}

// The wire form as the core and the client write it today: key order, nulls
// and the odd values the reader has always taken.
struct WireCase {
  const char* name;
  const char* line;
  const char* written;       // toJson of what was read; empty when the read fails
  const char* failure = "";  // start of the error text when it fails
};

const WireCase kResultCases[] = {
    {"every key", R"({"method":"getProxies","data":{"b":1,"a":[2]},"id":"x","code":-1})",
     R"({"method":"getProxies","data":{"b":1,"a":[2]},"id":"x","code":-1})"},
    {"keys in another order", R"({"code":0,"id":"x","data":[1],"method":"getIsInit"})",
     R"({"method":"getIsInit","data":[1],"id":"x","code":0})"},
    {"only the method", R"({"method":"getIsInit"})",
     R"({"method":"getIsInit","data":null,"id":null,"code":0})"},
    {"null id and code", R"({"method":"message","id":null,"code":null,"data":{}})",
     R"({"method":"message","data":{},"id":null,"code":0})"},
    {"event id and unknown keys", R"({"method":"message","id":"","data":"节点","extra":[1]})",
     R"({"method":"message","data":"节点","id":"","code":0})"},
    {"not a map", "[1]", "", "a core result must be a map, got list"},
    {"missing method", R"({"id":"x"})", "",
     "A value must be provided. Supported values: message, initClash, getIsInit,"},
    {"null method", R"({"method":null,"id":"x"})", "",
     "A value must be provided. Supported values: message, initClash, getIsInit,"},
    {"method of the wrong kind", R"({"method":5})", "", "expected text for CoreAction, got number"},
    {"unknown method", R"({"method":"getWeather"})", "",
     "`getWeather` is not one of the supported values: message, initClash,"},
    {"id of the wrong kind", R"({"method":"getIsInit","id":5})", "",
     "id: expected text or null, got number"},
    {"code outside 0 and -1", R"({"method":"getIsInit","code":1})", "",
     "`1` is not one of the supported values: 0, -1"},
    {"code as a real number", R"({"method":"getIsInit","code":-1.0})", "",
     "`-1.0` is not one of the supported values: 0, -1"},
    {"code as text", R"({"method":"getIsInit","code":"0"})", "",
     R"(`"0"` is not one of the supported values: 0, -1)"},
};

const WireCase kEventCases[] = {
    {"every key", R"({"type":"delay","data":{"name":"a","value":5}})",
     R"({"type":"delay","data":{"name":"a","value":5}})"},
    {"keys in another order", R"({"data":1,"type":"log","extra":true})",
     R"({"type":"log","data":1})"},
    {"no data", R"({"type":"loaded"})", R"({"type":"loaded","data":null})"},
    {"not a map", "[1]", "", "the data of a core event must be a map, got list"},
    {"missing type", R"({"data":1})", "",
     "A value must be provided. Supported values: log, delay, request, loaded, crash"},
    {"unknown type", R"({"type":"traffic"})", "",
     "`traffic` is not one of the supported values: log, delay, request, loaded, crash"},
    {"type of the wrong kind", R"({"type":1})", "", "expected text for CoreEventType, got number"},
};

template <class Message>
void checkWireCases(const WireCase* begin, const WireCase* end) {
  for (const WireCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    try {
      const Message read = Message::fromJson(Json::parse(c->line));
      EXPECT_EQ(read.toJson().dump(), c->written);
      EXPECT_EQ(Message::fromJson(read.toJson()), read);
    } catch (const JsonReadError& e) {
      EXPECT_STREQ(c->written, "") << e.what();
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c->failure)))
          << e.what();
    }
  }
}

TEST(CoreMessagesTest, ResultAndEventWireForm) {
  checkWireCases<CoreResult>(std::begin(kResultCases), std::end(kResultCases));
  checkWireCases<CoreEvent>(std::begin(kEventCases), std::end(kEventCases));
}

TEST(CoreMessagesTest, RequestLine) {
  EXPECT_EQ((CoreRequest{CoreAction::getProxies, Json(), "getProxies#1"}.toLine()),
            R"({"method":"getProxies","data":null,"id":"getProxies#1"})");
  EXPECT_EQ((CoreRequest{CoreAction::changeProxy, Json::parse(R"({"name":"节点","b":[]})"), "x"}
                 .toLine()),
            R"({"method":"changeProxy","data":{"name":"节点","b":[]},"id":"x"})");
}

// The request line is written out directly; it must be the very text the
// record's tree writes, for every kind of data and identifier.
TEST(CoreMessagesTest, RequestLineIsTheTreesText) {
  struct Case {
    const char* name;
    CoreAction method;
    Json data;
    QString id;
  };
  const Case cases[] = {
      {"no data", CoreAction::getMemory, nullptr, "getMemory#1700000000000000abcdefgh"},
      {"text with quotes, escapes and CJK", CoreAction::deleteFile,
       Json("a \"b\" \\ c\n\t 节点 \x01"), "deleteFile#1"},
      {"nested map keeps its order", CoreAction::changeProxy,
       Json::parse(R"({"z":1,"a":[true,null,-2.5,{"q":"r"}]})"), "changeProxy#2"},
      {"number", CoreAction::asyncTestDelay, Json(-42), "x"},
      {"flag", CoreAction::getTraffic, Json(true), "getTraffic#3"},
      {"empty identifier", CoreAction::getIsInit, Json("caps"), ""},
      {"identifier that needs escapes", CoreAction::getIsInit, nullptr, "a\"b\\c\nd"},
      {"identifier outside ASCII", CoreAction::getIsInit, nullptr, "节点#1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CoreRequest request{c.method, c.data, c.id};
    const std::string tree = request.toJson().dump();
    EXPECT_EQ(request.toLine(), tree);
    const QByteArray line = CoreRequest::encodeLine(c.method, c.data, c.id);
    EXPECT_EQ(line.toStdString(), tree);
    EXPECT_EQ(Json::parse(line.toStdString()), request.toJson());
    // The same with an identifier the link makes, held as its bytes.
    const RequestId made = makeRequestId(c.method, 1700000000000000);
    EXPECT_EQ(CoreRequest::encodeLine(c.method, c.data, made).toStdString(),
              (CoreRequest{c.method, c.data, made.toString()}.toJson().dump()));
  }
  // Text that is not UTF-8 fails as the tree's text does: nothing is sent.
  EXPECT_THROW(CoreRequest::encodeLine(CoreAction::deleteFile, Json(std::string("bad \xC3\x28")),
                                       "deleteFile#4"),
               Json::exception);
}

// An identifier is the action's name, '#', the microseconds in decimal and
// eight letters a-z, for every count of digits; the letters vary.
TEST(CoreMessagesTest, IdentifierHoldsTheMicrosecondsAndEightLetters) {
  const qint64 times[] = {0,
                          7,
                          999'999'999'999'999,
                          1'000'000'000'000'000,
                          1'000'000'000'000'009,
                          1'000'000'010'000'000,
                          1'735'800'123'456'789,
                          4'999'999'950'000'001,
                          9'999'999'999'999'999,
                          10'000'000'000'000'000,
                          std::numeric_limits<qint64>::max()};
  std::set<char> letters[8];
  for (const qint64 us : times) {
    for (int draw = 0; draw < 200; ++draw) {
      const std::string id(makeRequestId(CoreAction::getMemory, us).view());
      const std::string head = "getMemory#" + std::to_string(us);
      ASSERT_EQ(id.size(), head.size() + 8) << id;
      ASSERT_EQ(id.substr(0, head.size()), head);
      for (std::size_t i = 0; i < 8; ++i) {
        const char c = id[head.size() + i];
        ASSERT_TRUE(c >= 'a' && c <= 'z') << id;
        letters[i].insert(c);
      }
    }
  }
  // Over some two thousand draws every place takes every letter.
  for (const auto& place : letters) EXPECT_EQ(place.size(), 26u);
  // Times of this age, spread widely: every one is its decimal text.
  std::mt19937_64 spread(38);
  std::uniform_int_distribution<qint64> age(1'000'000'000'000'000, 9'999'999'999'999'999);
  for (int i = 0; i < 20000; ++i) {
    const qint64 us = age(spread);
    const std::string id(makeRequestId(CoreAction::getMemory, us).view());
    ASSERT_EQ(id.substr(10, 16), std::to_string(us)) << id;
  }
}

}  // namespace
}  // namespace quorvex::test
