// The core link over a real Unix socket, with a raw peer that writes the
// core's side byte by byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstring>

#include "core/call_probe.h"
#include "core/core_call_health.h"
#include "core/core_test_support.h"
#include "core/detail/json_line.h"
#include "support/fake_clock.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Works on its own copy of the line, so table entries keep their placeholder. The request must be
// an object with a string id, which is why the tests check is_object() before they come here.
QByteArray withId(QByteArray line, const Json& request) {
  return line.replace("%ID%", QByteArray::fromStdString(request["id"].get<std::string>()));
}

// Answers the same pending request as the line under test. A call that ends with "marker" shows
// both that the earlier line did not answer it and that reading went on afterwards.
QByteArray markerAnswer(const Json& request) {
  return withId(R"({"method":"getProxies","id":"%ID%","data":"marker"})"
                "\n",
                request);
}

// --- decoding of what the core sends ---------------------------------------

enum class Outcome { answers, dropped, loadedEvent, configError };

struct DecodeCase {
  const char* name;
  const char* line;  // %ID% becomes the pending request's id
  Outcome outcome;
  const char* expected;  // JSON of the answer, the provider name, or the message
  // A fragment looked for in the captured log lines; it is checked just for dropped lines.
  const char* warning = "";
};

// The malformed answers mostly carry the id of the pending request, so a line wrongly let through
// would end the call with its own data instead of the marker. Event lines have an empty id and
// must not end any call.
const DecodeCase kDecodeCases[] = {
    {"no code is success", R"({"method":"getProxies","id":"%ID%","data":{"all":["a"]}})",
     Outcome::answers, R"({"all":["a"]})"},
    {"error code still answers with the data",
     R"({"method":"getProxies","id":"%ID%","data":"boom","code":-1})", Outcome::answers,
     R"("boom")"},
    {"getCountryCode is in the catalogue", R"({"method":"getCountryCode","id":"%ID%","data":"JP"})",
     Outcome::answers, R"("JP")"},
    {"blanks around the object are trimmed",
     " \t{\"method\":\"getIsInit\",\"id\":\"%ID%\",\"data\":true}  ", Outcome::answers, "true"},
    {"unknown method", R"({"method":"getWeather","id":"%ID%","data":1})", Outcome::dropped, "",
     "`getWeather` is not one of the supported values: message, initClash"},
    {"missing method", R"({"id":"%ID%","data":1})", Outcome::dropped, "",
     "A value must be provided. Supported values: message, initClash"},
    {"code other than 0 and -1", R"({"method":"getProxies","id":"%ID%","data":1,"code":1})",
     Outcome::dropped, "", "`1` is not one of the supported values: 0, -1"},
    {"not JSON", R"({"method":"getProxies","id":"%ID%",)", Outcome::dropped, "",
     "[core-ipc] transport line dispatch failed (line dropped): "},
    {"JSON that is not an object", R"(["getProxies","%ID%"])", Outcome::dropped, "",
     "[core-ipc] transport line dispatch failed (line dropped): "},
    {"event whose data is not an object", R"({"method":"message","id":"","data":[1,2]})",
     Outcome::dropped, "", "[core-ipc] transport line dispatch failed (line dropped): "},
    {"event of an unknown kind",
     R"({"method":"message","id":"","data":{"type":"traffic","data":{}}})", Outcome::dropped, "",
     "`traffic` is not one of the supported values: log, delay, request, loaded, crash"},
    {"loaded event is never an answer",
     R"({"method":"message","id":"","data":{"type":"loaded","data":"provider-1"}})",
     Outcome::loadedEvent, "provider-1"},
    {"getConfig error becomes a config answer",
     R"({"method":"getConfig","id":"%ID%","data":"yaml: line 3: mapping values","code":-1})",
     Outcome::configError, "yaml: line 3: mapping values"},
};

class CoreDecodeTest : public CoreLinkTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CoreDecodeTest, LineFromCore) {
  const DecodeCase& c = GetParam();
  auto peer = connectPeer(session_);
  // The call is made as getProxies, yet some table lines name getCountryCode, getIsInit or
  // getConfig and still answer it: the id pairs an answer with its call, and the method decides
  // how the answer is read.
  auto call = startSend(connection_, CoreAction::getProxies, 5s);
  const Json request = peer->nextRequest();
  ASSERT_TRUE(request.is_object());
  // A line that must not answer is followed by one that does: the call
  // then shows the marker, and reading went on past the bad line.
  peer->write(withId(c.line, request) + "\n" + markerAnswer(request));
  ASSERT_TRUE(eventually([&] { return call->done; }));
  ASSERT_FALSE(call->error);

  switch (c.outcome) {
    case Outcome::answers:
      // When the line itself answers, the marker behind it comes too late to change anything: the
      // call keeps its first answer.
      EXPECT_EQ(call->data(), Json::parse(c.expected));
      break;
    case Outcome::dropped:
      EXPECT_EQ(call->data(), Json("marker"));
      EXPECT_TRUE(logs_->contains(QString::fromUtf8(c.warning)))
          << logs_->lines().join('\n').toStdString();
      // A malformed event must not reach the listeners in part either.
      EXPECT_TRUE(listener_.loaded.isEmpty());
      break;
    case Outcome::loadedEvent:
      EXPECT_EQ(call->data(), Json("marker"));
      EXPECT_EQ(listener_.loaded, QStringList{QString::fromUtf8(c.expected)});
      break;
    // The error text moves from data to message: the answer holds code error, null data and the
    // text. It also has its own type, so the test has to look inside the answer instead of
    // comparing data().
    case Outcome::configError: {
      ASSERT_TRUE(call->answer);
      const auto* config = std::get_if<CoreConfigAnswer>(&*call->answer);
      ASSERT_NE(config, nullptr);
      EXPECT_EQ(config->code, ResultType::error);
      EXPECT_TRUE(config->data.is_null());
      EXPECT_EQ(config->message, QString::fromUtf8(c.expected));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CoreDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest accepts just letters, digits and underscores in these
                           // names, so "not JSON" becomes "not_JSON". Names that differ in
                           // punctuation alone would collide. The cast matters because isalnum is
                           // undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// --- framing ---------------------------------------------------------------

// Pieces of one write sequence; {A} and {B} stand for the answers of the two
// pending requests.
struct FramingCase {
  const char* name;
  QList<QByteArray> pieces;
};

const QByteArray kAnswerA = R"({"method":"getProxies","id":"%A%","data":"节点-α"})";
const QByteArray kAnswerB = R"({"method":"getMemory","id":"%B%","data":"b"})";

QList<FramingCase> framingCases() {
  const QByteArray a = kAnswerA;
  const QByteArray b = kAnswerB;
  // The first cut falls after one byte of the first character. The next piece is five bytes, the
  // two left of that character and the three of the second, so the last piece starts at the
  // hyphen. The id placeholder lies before the cuts and stays whole in the first piece.
  const qsizetype inChinese = a.indexOf("节") + 1;  // inside a three-byte character
  return {
      {"both lines in one read", {a + "\n" + b + "\n"}},
      {"a line cut inside a multi-byte character",
       {a.left(inChinese), a.mid(inChinese, 5), a.mid(inChinese + 5) + "\n" + b + "\n"}},
      {"CR LF split between reads", {a + "\r", "\n" + b + "\r\n"}},
      {"bare CR ends a line", {a + "\r" + b + "\r"}},
      {"empty lines between answers are dropped", {a + "\n\n", b + "\n"}},
      {"last line without a line feed", {a + "\n" + b}},
  };
}

class CoreFramingTest : public CoreLinkTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(CoreFramingTest, SplitsLines) {
  auto peer = connectPeer(session_);
  auto first = startSend(connection_, CoreAction::getProxies, 5s);
  // Reading this request before the second call is made ties requestA to the first call and
  // requestB to the second.
  const Json requestA = peer->nextRequest();
  auto second = startSend(connection_, CoreAction::getMemory, 5s);
  const Json requestB = peer->nextRequest();
  ASSERT_TRUE(requestA.is_object() && requestB.is_object());

  QList<QByteArray> pieces;
  // A copy, since the table entry is const. Ids are put in piece by piece, after the cuts were
  // made, so the cut positions do not depend on the length of an id.
  for (QByteArray piece : GetParam().pieces) {
    piece.replace("%A%", QByteArray::fromStdString(requestA["id"].get<std::string>()));
    piece.replace("%B%", QByteArray::fromStdString(requestB["id"].get<std::string>()));
    pieces << piece;
  }
  peer->writePieces(pieces);
  // With no line ending to wait for, the end of the stream is what completes the last line. That
  // line must still answer its call before the closed connection ends the pending ones.
  if (!pieces.last().endsWith('\n') && !pieces.last().endsWith('\r')) peer->close();

  ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
  EXPECT_EQ(first->data(), Json("节点-α"));
  EXPECT_EQ(second->data(), Json("b"));
}

INSTANTIATE_TEST_SUITE_P(Table, CoreFramingTest, ::testing::ValuesIn(framingCases()),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST_F(CoreLinkTest, LargeLineDecodedAwayAndOrderKept) {
  auto peer = connectPeer(session_);
  auto big = startSend(connection_, CoreAction::getProxies, 10s);
  const Json requestBig = peer->nextRequest();
  auto small = startSend(connection_, CoreAction::getMemory, 10s);
  const Json requestSmall = peer->nextRequest();

  Json proxies = Json::object();
  for (int i = 0; i < 3000; ++i) proxies["node-" + std::to_string(i)] = {{"type", "Shadowsocks"}};
  Json bigAnswer = {{"method", "getProxies"}, {"id", requestBig["id"]}, {"data", proxies}};
  const QByteArray bigLine = QByteArray::fromStdString(bigAnswer.dump());
  // Keeps the test honest about its path: a line shorter than this would not be decoded away from
  // the reader, and the order check would prove nothing.
  ASSERT_GE(bigLine.size(), kWorkerDecodeChars);
  Json smallAnswer = {{"method", "getMemory"}, {"id", requestSmall["id"]}, {"data", "12 MiB"}};

  // The large answer arrives in pieces and the small one right behind it.
  QList<QByteArray> pieces;
  // The 3000 entries make a line of roughly 104,000 bytes, which gives seven pieces of up to
  // 16,384 bytes.
  for (qsizetype at = 0; at < bigLine.size(); at += 16384) pieces << bigLine.mid(at, 16384);
  // The small answer shares a write with the end of the large one. It is quick to decode and could
  // overtake the large answer if the link did not hold it back.
  pieces.last() += "\n" + QByteArray::fromStdString(smallAnswer.dump()) + "\n";
  std::vector<QString> order;
  peer->writePieces(pieces);
  ASSERT_TRUE(eventually([&] {
    // The predicate runs many times, so the search keeps a finished call from being recorded
    // twice.
    if (big->done && std::find(order.begin(), order.end(), "big") == order.end())
      order.push_back("big");
    if (small->done && std::find(order.begin(), order.end(), "small") == order.end())
      order.push_back("small");
    return big->done && small->done;
  }));
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two large JSON
  // values.
  EXPECT_TRUE(big->data() == proxies) << "large answer differs";
  EXPECT_EQ(order, (std::vector<QString>{"big", "small"}));
}

// A large answer that breaks in a value its records pass by is no JSON:
// the line is dropped with where reading stopped, never taken as records,
// and the line after it still answers.
TEST_F(CoreLinkTest, LargeAnswerBrokenInASkippedValueIsDropped) {
  auto peer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, 10s);
  const Json request = peer->nextRequest();
  Json proxies = Json::object();
  Json all = Json::array();
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "node-" + std::to_string(i);
    proxies[name] = {{"name", name}, {"type", "Shadowsocks"}, {"udp", true}};
    all.push_back(name);
  }
  std::string line =
      Json{{"method", "getProxies"}, {"id", request["id"]}, {"data", {{"proxies", proxies}, {"all", all}}}}
          .dump();
  const std::string flag = R"("udp":true)";
  // Breaks the last flag in the line, turning true into tru. Thousands of good records come before
  // it, so a reader that collects records as it goes has to give them all up again.
  line.replace(line.rfind(flag), flag.size(), R"("udp":tru)");
  ASSERT_GE(static_cast<qsizetype>(line.size()), kWorkerDecodeChars);
  peer->write(QByteArray::fromStdString(line) + "\n" + markerAnswer(request));
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_EQ(call->data(), Json("marker"));
  // The text stops before the number, so the test fixes that a byte position is reported but not
  // which one.
  EXPECT_TRUE(logs_->contains(
      QStringLiteral("[core-ipc] transport line dispatch failed (line dropped): not JSON at byte ")))
      << logs_->lines().join('\n').toStdString();
}

// A request larger than the socket's buffer goes out in part at once and
// the rest as the peer reads; room the peer makes must not let the next
// request slip in ahead of that rest.
TEST_F(CoreLinkTest, RequestLargerThanTheSocketBufferArrivesWholeAndFirst) {
  auto peer = connectPeer(session_);
  const int fd = static_cast<int>(peer->socket().socketDescriptor());
  QByteArray got;
  // What the peer's socket has read, then what still waits in the kernel.
  auto take = [&] {
    got += peer->socket().readAll();
    char chunk[65536];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) got.append(chunk, n);
  };
  // 4 MiB, that is 4,194,304 bytes, meant to exceed what the socket takes in one go.
  const std::string bulk(std::size_t{4} << 20, 'x');
  auto big = startSend(connection_, CoreAction::getProxies, 10s, Json{{"bulk", bulk}});
  // Makes room in the socket while the rest of the large request is still waiting. This is the
  // moment when the second request could slip in ahead of it.
  take();
  auto small = startSend(connection_, CoreAction::getMemory, 10s);
  ASSERT_TRUE(eventually(
      [&] {
        take();
        // Dumped JSON escapes line feeds inside strings, so a raw one can only end a request; two
        // of them mean both requests are complete.
        return got.count('\n') >= 2;
      },
      10s));
  const QList<QByteArray> lines = got.split('\n');
  // With exceptions turned off, a cut or mixed request parses to a discarded value. The is_object
  // check below then reports it with its message instead of an exception ending the test.
  const Json first = Json::parse(lines[0].toStdString(), nullptr, false);
  const Json second = Json::parse(lines[1].toStdString(), nullptr, false);
  ASSERT_TRUE(first.is_object() && second.is_object()) << "a request arrived cut or mixed";
  EXPECT_EQ(first["method"], "getProxies");
  EXPECT_TRUE(first["data"]["bulk"] == bulk) << "the large request arrived changed";
  EXPECT_EQ(second["method"], "getMemory");
}

TEST_F(CoreLinkTest, MalformedUtf8DropsOnlyThatLine) {
  auto peer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, 5s);
  const Json request = peer->nextRequest();
  // 0xC3 opens a two-byte character, but 0x28 is a plain "(" and cannot continue it. The log text
  // expected below is the one for stream errors, not the one for failed dispatch.
  peer->write(
      withId("{\"method\":\"getProxies\",\"id\":\"%ID%\",\"data\":\"\xC3\x28\"}\n", request) +
      markerAnswer(request));
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_EQ(call->data(), Json("marker"));
  EXPECT_TRUE(logs_->contains("[core-ipc] socket inbound stream error: "));
}

// Lines of every length in turn, each read on its own wake-up, reach the
// handler whole, whether the handler keeps each line or only reads it
// (the reader then uses that line's buffer again for the next).
TEST_F(CoreLinkTest, LinesOfChangingLengthArriveWholeWhetherKeptOrNot) {
  // Long and short lines alternate so that a buffer used again would show leftovers: the single
  // "b" follows 300 bytes, and "ef" follows 900.
  const std::vector<QByteArray> sent = {QByteArray(300, 'a'), "b",           QByteArray(40, 'c'),
                                        "",                   QByteArray(900, 'd'), "ef",
                                        QByteArray(70, 'g'),  "h\r",        QByteArray(5, 'i')};
  for (const bool keeps : {true, false}) {
    SCOPED_TRACE(keeps ? "kept" : "read only");
    std::vector<QByteArray> kept;
    std::vector<std::string> read;
    // A session with a handler of its own, so the lines are seen as the reader hands them over,
    // before the connection would decode them. Here an empty line is delivered as well.
    auto session = CoreSession::create(
        home_.tmp() + (keeps ? "/kept.sock" : "/read.sock"), [] { return false; },
        [&](QByteArray line, SessionToken) -> std::optional<QCoro::Task<>> {
          // toStdString copies the bytes and leaves the line's buffer alone. Storing the
          // QByteArray below shares that buffer, so the reader must not write the next line into
          // it.
          read.push_back(line.toStdString());
          if (keeps) kept.push_back(line);
          return std::nullopt;
        },
        [](SessionToken) {});
    waitRethrow(session->bind());
    auto peer = connectPeer(session);
    for (const QByteArray& line : sent) {
      const std::size_t before = read.size();
      peer->write(line + "\n");
      // Waiting for this line before sending the next gives every line a wake-up of its own; sent
      // together, several could come in one read.
      ASSERT_TRUE(eventually([&] { return read.size() > before; })) << line.size();
    }
    std::vector<std::string> expected;
    for (const QByteArray& line : sent) expected.push_back(line.toStdString());
    // "h\r" goes out with a line feed added, so the carriage return ends the line and the line
    // feed must not add an empty one: nine lines sent, nine expected.
    expected[7] = "h";  // the line feed after a carriage return ends nothing more
    ASSERT_TRUE(eventually([&] { return read.size() == expected.size(); }));
    EXPECT_EQ(read, expected);
    if (keeps) {
      ASSERT_EQ(kept.size(), expected.size());
      for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].toStdString(), expected[i]);
    }
    // TearDown retires just the fixture's own session. This one has to end here, while the vectors
    // its handler refers to still exist.
    waitRethrow(session->retire());
  }
}

// --- answer waits ----------------------------------------------------------

TEST_F(CoreLinkTest, LateAnswerIsIgnoredAndSlotLeavesAfterGrace) {
  // Installed before the calls so that their deadlines are measured on the fake clock.
  auto& clock = FakeClock::install();
  auto peer = connectPeer(session_);
  auto late = startSend(connection_, CoreAction::getProxies, std::nullopt);
  const Json lateRequest = peer->nextRequest();
  auto silent = startSend(connection_, CoreAction::getMemory, std::nullopt);
  const Json silentRequest = peer->nextRequest();
  const QString silentId = QString::fromStdString(silentRequest["id"].get<std::string>());

  // A call without a wait of its own gets 180 s. One millisecond before that both still wait, and
  // the next one ends them. The short spin gives a timer that fires too early the chance to show.
  clock.advance(179'999ms);
  spinFor(20ms);
  EXPECT_FALSE(late->done || silent->done);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return late->done && silent->done; }));
  EXPECT_FALSE(late->answer);
  EXPECT_FALSE(silent->answer);
  // The callers are gone but their slots stay parked, which is why two are still counted.
  EXPECT_EQ(connection_->pendingCount(), 2);

  // Within the grace the late answer meets its parked slot and changes
  // nothing for the caller, who has gone.
  peer->write(withId(R"({"method":"getProxies","id":"%ID%","data":"late"})"
                     "\n",
                     lateRequest));
  EXPECT_FALSE(late->answer);
  // The grace is 300 ms: after 299 ms the unanswered slot is still there, and one more millisecond
  // removes it.
  clock.advance(299ms);
  EXPECT_TRUE(connection_->isPending(silentId));
  clock.advance(1ms);
  EXPECT_EQ(connection_->pendingCount(), 0);
  // After that an answer finds no slot at all and is dropped without a word.
  peer->write(withId(R"({"method":"getMemory","id":"%ID%","data":"later"})"
                     "\n",
                     silentRequest));
  EXPECT_FALSE(silent->answer);
  // Neither late answer may be reported as a bad line: coming too late is no error of the core's.
  EXPECT_FALSE(logs_->contains("dispatch failed"));
}

// Every call ends at its own deadline, whatever order the calls were made
// in, while one timer serves them all; an answer in time still arrives.
TEST_F(CoreLinkTest, EachCallEndsAtItsOwnDeadlineUnderOneTimer) {
  auto& clock = FakeClock::install();
  auto peer = connectPeer(session_);
  // Made in the order 3 s, 1 s, 2 s, so each later call has an earlier deadline than the first
  // one. The single timer must move forward to 1 s when the second call comes in.
  auto third = startSend(connection_, CoreAction::getProxies, 3s);
  const Json thirdRequest = peer->nextRequest();
  auto first = startSend(connection_, CoreAction::getMemory, 1s);
  ASSERT_TRUE(peer->nextRequest().is_object());
  auto second = startSend(connection_, CoreAction::getTraffic, 2s);
  ASSERT_TRUE(peer->nextRequest().is_object());
  EXPECT_EQ(connection_->pendingCount(), 3);
  EXPECT_LE(clock.activeTimerCount(), 1);

  clock.advance(999ms);
  spinFor(20ms);
  EXPECT_FALSE(first->done || second->done || third->done);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return first->done; }));
  EXPECT_FALSE(first->answer);
  EXPECT_FALSE(second->done || third->done);

  // Answered before its deadline: the answer, and the deadline goes with it.
  peer->write(withId(R"({"method":"getProxies","id":"%ID%","data":"in time"})"
                     "\n",
                     thirdRequest));
  ASSERT_TRUE(eventually([&] { return third->done; }));
  EXPECT_EQ(third->data(), Json("in time"));

  EXPECT_EQ(connection_->pendingCount(), 2);  // the first parked, the second waiting

  // A timed-out slot stays parked for the grace, then goes.
  clock.advance(kAnswerCleanupGrace);
  // The clock stands at 1,300 ms: the slot of the 1 s call has gone, and the 2 s call is the one
  // left.
  EXPECT_EQ(connection_->pendingCount(), 1);
  // 1,000 - 300 - 1 = 699 ms brings the clock to 1,999 ms, just short of the second deadline; the
  // millisecond after the spin reaches it.
  clock.advance(1s - kAnswerCleanupGrace - 1ms);
  spinFor(20ms);
  EXPECT_FALSE(second->done);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return second->done; }));
  EXPECT_FALSE(second->answer);
  EXPECT_EQ(connection_->pendingCount(), 1);
  clock.advance(kAnswerCleanupGrace);
  EXPECT_EQ(connection_->pendingCount(), 0);
  // Nothing waits: the timer is idle.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

// More calls in flight than the link keeps table entries for, answered in
// the reverse order, twice over: every answer reaches its own call, also
// through entries a finished call left behind.
TEST_F(CoreLinkTest, ManyCallsInFlightEachTakeTheirOwnAnswer) {
  auto peer = connectPeer(session_);
  constexpr int kCalls = 80;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::shared_ptr<CallProbe>> calls;
    std::vector<Json> requests;
    for (int i = 0; i < kCalls; ++i) {
      calls.push_back(startSend(connection_, CoreAction::getMemory, 10s));
      // Reading each request before the next call is made keeps requests[i] and calls[i] in step.
      requests.push_back(peer->nextRequest());
      ASSERT_TRUE(requests.back().is_object());
    }
    EXPECT_EQ(connection_->pendingCount(), kCalls);
    QByteArray answers;
    // Values are round * 1000 + i, 0 to 79 and then 1000 to 1079, so an answer left over from the
    // first round cannot pass for one of the second. Going backwards rules out pairing by order of
    // arrival.
    for (int i = kCalls - 1; i >= 0; --i)
      answers += withId(QByteArray(R"({"method":"getMemory","id":"%ID%","data":")") +
                            QByteArray::number(round * 1000 + i) + "\"}\n",
                        requests[static_cast<std::size_t>(i)]);
    peer->write(answers);
    ASSERT_TRUE(eventually([&] {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->done; });
    }));
    for (int i = 0; i < kCalls; ++i)
      EXPECT_EQ(calls[static_cast<std::size_t>(i)]->data(), Json(std::to_string(round * 1000 + i)));
    // Answered slots go at once, with no grace, so the second round starts from an empty table.
    EXPECT_EQ(connection_->pendingCount(), 0);
  }
}

// A line nested past the limit is dropped on its own; the link reads on.
TEST_F(CoreLinkTest, LineNestedPastTheLimitIsDroppedAndReadingGoesOn) {
  auto peer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, 5s);
  const Json request = peer->nextRequest();
  // One array more than the limit of 256, inside the line's own object. The brackets are balanced,
  // so depth is the sole reason to drop the line.
  const std::size_t depth = core_detail::kMaxJsonLineDepth + 1;
  const QByteArray deep = withId(R"({"method":"getProxies","id":"%ID%","data":)", request) +
                          QByteArray(depth, '[') + QByteArray(depth, ']') + "}\n";
  peer->write(deep + markerAnswer(request));
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_EQ(call->data(), Json("marker"));
  EXPECT_TRUE(logs_->contains("nested deeper than 256 levels"))
      << logs_->lines().join('\n').toStdString();
  // The connection survives: a token is still set.
  EXPECT_TRUE(session_->token());
}

TEST_F(CoreLinkTest, DroppedConnectionEndsEveryPendingCallAtOnce) {
  auto peer = connectPeer(session_);
  auto first = startInvoke(connection_, CoreAction::getProxies);
  // This call could wait 60 s, so an end within 3 s comes from the lost connection and not from a
  // timeout.
  auto second = startInvoke(connection_, CoreAction::getConnections, nullptr,
                            CoreInvokeOptions{std::chrono::milliseconds(60'000)});
  ASSERT_TRUE(peer->nextRequest().is_object());
  ASSERT_TRUE(peer->nextRequest().is_object());

  QElapsedTimer elapsed;
  elapsed.start();
  peer->close();
  ASSERT_TRUE(eventually([&] { return first->done && second->done; }, 3000ms));
  EXPECT_LT(elapsed.elapsed(), 3000);
  EXPECT_FALSE(first->answer);
  EXPECT_FALSE(second->answer);
  // Both calls leave a result in the health record even though neither was answered.
  EXPECT_EQ(connection_->health().results().size(), 2u);
  // Two calls were lost but one connection, so there is one crash event.
  EXPECT_EQ(listener_.crashes, QStringList{"socket done"});
}

TEST_F(CoreLinkTest, RetiredSessionEndsWaitingWritesAtOnce) {
  // No peer: the request waits for the connection that will never come.
  auto call = startSend(connection_, CoreAction::getProxies, std::nullopt);
  spinFor(30ms);
  ASSERT_FALSE(call->done);
  // Cleared before it is retired, so the session is no longer current when it ends.
  connection_->clearCurrentSession(session_);
  waitRethrow(session_->retire());
  ASSERT_TRUE(eventually([&] { return call->done; }, 1000ms));
  EXPECT_FALSE(call->answer);
  // A call ended this way leaves no parked slot behind, unlike one that timed out.
  EXPECT_EQ(connection_->pendingCount(), 0);
}

TEST_F(CoreLinkTest, ClearingTheSessionEndsAnsweredWaits) {
  auto peer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, std::nullopt);
  // Once the peer has read the request, the call waits for its answer and no longer for the write.
  // The peer stays connected, so clearing the session is what ends the call.
  ASSERT_TRUE(peer->nextRequest().is_object());
  connection_->clearCurrentSession(session_);
  ASSERT_TRUE(eventually([&] { return call->done; }, 1000ms));
  EXPECT_FALSE(call->answer);
}

// --- connections and their identity ----------------------------------------

TEST_F(CoreLinkTest, CoreClosingRaisesOneSocketDoneWhileCurrent) {
  auto peer = connectPeer(session_);
  peer->close();
  ASSERT_TRUE(eventually([&] { return !session_->token(); }));
  // Leaves time for a second event to turn up; without the spin a duplicate could be missed.
  spinFor(30ms);
  EXPECT_EQ(listener_.crashes, QStringList{"socket done"});

  // The listener stays open: the core may connect again, with a new token.
  auto again = connectPeer(session_);
  ASSERT_TRUE(session_->token());
  again->close();
  ASSERT_TRUE(eventually([&] { return !session_->token(); }));
  spinFor(30ms);
  EXPECT_EQ(listener_.crashes, (QStringList{"socket done", "socket done"}));
}

// A core that sends without end is cut off: a line over the limit drops
// the connection, raises the crash event and ends the calls it carried.
TEST_F(CoreLinkTest, LineOverTheLimitDropsTheConnection) {
  // The first number is the line limit. 5,000 bytes in one line exceed 4,096, and so do two pieces
  // of 3,000, although each would pass alone: the unfinished line counts as a whole.
  session_->setInboundLimits({4096, 16384});
  struct Case {
    const char* name;
    QList<QByteArray> pieces;
  };
  const Case cases[] = {
      {"no line feed", {QByteArray(3000, 'x'), QByteArray(3000, 'x')}},
      {"one long line", {"\"" + QByteArray(5000, 'x') + "\"\n"}},
  };
  // The listener's list is not emptied between cases, so the expected size grows by one with each.
  int expectedCrashes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same session accepts a new peer after the previous one was cut off.
    auto peer = connectPeer(session_);
    auto call = startSend(connection_, CoreAction::getProxies, 10s);
    ASSERT_FALSE(peer->nextRequest().is_null());
    peer->writePieces(c.pieces);
    ASSERT_TRUE(eventually([&] { return call->done; }));
    EXPECT_FALSE(call->answer);
    ASSERT_TRUE(eventually([&] { return !session_->token(); }));
    ASSERT_TRUE(
        eventually([&] { return peer->socket().state() == QLocalSocket::UnconnectedState; }));
    spinFor(30ms);
    EXPECT_EQ(listener_.crashes.size(), ++expectedCrashes);
  }
  EXPECT_TRUE(logs_->contains("[core-ipc] socket inbound stream error: "));
  // Lines under the limit still pass.
  auto peer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, 5s);
  const Json request = peer->nextRequest();
  // The blanks have no line feed, so they form one line with the marker. Together they stay below
  // 4,096 bytes, and the blanks are trimmed before decoding.
  peer->writePieces({QByteArray(3000, ' '), markerAnswer(request)});
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_EQ(call->data(), Json("marker"));
}

TEST_F(CoreLinkTest, OldConnectionIsSilentOnceAnotherSessionIsCurrent) {
  auto oldPeer = connectPeer(session_);
  auto call = startSend(connection_, CoreAction::getProxies, 5s);
  const Json request = oldPeer->nextRequest();

  // bindSession makes the new session current unless told otherwise. The old one stays bound and
  // connected, which is the state under test.
  auto newer = bindSession(QStringLiteral("core2.sock"));
  auto newPeer = connectPeer(newer);
  oldPeer->write(withId(R"({"method":"getProxies","id":"%ID%","data":"stale"})"
                        "\n",
                        request));
  EXPECT_TRUE(eventually([&] {
    return logs_->contains("[core-ipc] stale line dropped (not the active connection)");
  }));
  // The stale line carried the right id, so what kept it from answering is the connection it came
  // on.
  EXPECT_FALSE(call->done);

  oldPeer->close();
  EXPECT_TRUE(eventually([&] {
    return logs_->contains(
        "[core-ipc] stale transport disconnect dropped (not the active transport)");
  }));
  // Losing a connection that is no longer current must not look like a crash of the core.
  EXPECT_TRUE(listener_.crashes.isEmpty());
  // Its request can never be answered now, so it ends with none.
  ASSERT_TRUE(eventually([&] { return call->done; }, 1000ms));
  EXPECT_FALSE(call->answer);
  // The fixture's TearDown does not know this session, so the test retires it.
  waitRethrow(newer->retire());
}

TEST_F(CoreLinkTest, SecondConnectionIsRejected) {
  auto peer = connectPeer(session_);
  const SessionToken first = session_->token();
  RawPeer intruder;
  // On a Unix socket, connect succeeds as soon as the listener has queued it. The refusal
  // therefore shows afterwards, as a log line and a closed socket.
  ASSERT_TRUE(intruder.connectTo(session_->socketPath()));
  EXPECT_TRUE(eventually([&] {
    return logs_->contains("[core-start] rejecting retired/duplicate POSIX accept path=" +
                           session_->socketPath());
  }));
  EXPECT_TRUE(
      eventually([&] { return intruder.socket().state() == QLocalSocket::UnconnectedState; }));
  // The refused connection must not replace the token of the one already in use.
  EXPECT_EQ(session_->token(), first);
}

TEST_F(CoreLinkTest, PeerThatIsNotTheStartedCoreIsRejected) {
  // The peer lives in the test process and so has its pid; any other number makes it a stranger.
  // Setting getpid() further down lets the next peer in.
  session_->setExpectedPeerPid(getpid() + 100000);
  RawPeer stranger;
  ASSERT_TRUE(stranger.connectTo(session_->socketPath()));
  EXPECT_TRUE(
      eventually([&] { return logs_->contains("[core-start] rejecting POSIX peer uid="); }));
  EXPECT_FALSE(session_->token());
  // Whoever waits for the core to connect must not be woken by a rejected peer.
  EXPECT_FALSE(session_->connectedSignal().isCompleted());

  session_->setExpectedPeerPid(getpid());
  auto core = connectPeer(session_);
  EXPECT_TRUE(session_->token());
}

TEST_F(CoreLinkTest, PeerOfAnotherUserIsRejected) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Let the other user reach the socket at all, so only the check can stop it.
  chmod(home_.root().toUtf8().constData(), 0755);
  chmod(home_.tmp().toUtf8().constData(), 0777);
  chmod(session_->socketPath().toUtf8().constData(), 0777);
  // Prepared before the fork, so the child can go straight to system calls.
  const QByteArray path = session_->socketPath().toUtf8();
  const pid_t child = fork();
  // The child leaves through _exit on every path, so no destructors or exit handlers copied from
  // the test process run in it. The codes tell the failures apart: 2 for changing user, 3 for
  // connecting, 4 for a read that did not see the end.
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
    char byte;
    // The client closes a rejected peer: read sees the end.
    _exit(read(fd, &byte, 1) == 0 ? 0 : 4);
  }
  int status = 0;
  // WNOHANG keeps the wait from blocking. The child sits in read until this process accepts and
  // closes its connection, so a blocking waitpid would leave both waiting for each other.
  ASSERT_TRUE(eventually([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(logs_->contains("[core-start] rejecting POSIX peer uid=65534"));
  EXPECT_FALSE(session_->token());
}

TEST_F(CoreLinkTest, ShutdownAcknowledgedWhenTheArmedStreamEnds) {
  auto peer = connectPeer(session_);
  // Armed with the token of the live connection, while there still is one; retiring the session
  // then ends the stream the acknowledgement waits for.
  SharedTask<bool> ack = connection_->armShutdownAcknowledgement(session_->token());
  connection_->clearCurrentSession(session_);
  waitRethrow(session_->retire());
  // Checked without another wait: the acknowledgement has to be complete by the time retire() is.
  ASSERT_TRUE(ack.isReady());
  EXPECT_TRUE(waitRethrow(ack.wait()));
  EXPECT_TRUE(listener_.crashes.isEmpty());
  EXPECT_TRUE(logs_->contains("[core-ipc] stale transport disconnect dropped"));
}

TEST_F(CoreLinkTest, BindGivesUpAfterThreeTries) {
  // The folder does not exist, so every try fails in the same way and the whole sequence runs out.
  auto session =
      connection_->createSession(home_.tmp() + "/missing/core.sock", [] { return false; });
  QElapsedTimer elapsed;
  elapsed.start();
  try {
    waitRethrow(session->bind());
    FAIL() << "bind into a missing folder succeeded";
  } catch (const std::exception& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "POSIX listener bind exhausted: " + home_.tmp() + "/missing/core.sock");
  }
  // A lower bound on the time shows that the tries are spaced out and not made back to back; the
  // log count below shows that there were three.
  EXPECT_GE(elapsed.elapsed(), 390);
  EXPECT_EQ(logs_->count("[core-start] POSIX listener bind failed path="), 3);
}

TEST_F(CoreLinkTest, EndpointCleanupRemovesSocketAndFolder) {
  const QString folder = home_.tmp() + "/attempt";
  ASSERT_TRUE(QDir().mkpath(folder));
  auto session = connection_->createSession(folder + "/core.sock", [] { return false; });
  waitRethrow(session->bind());
  ASSERT_TRUE(QFile::exists(folder + "/core.sock"));
  // Called on a session that is still listening: the cleanup has to stop it as well as delete the
  // socket file and the folder around it.
  waitRethrow(cleanupSessionEndpoint(connection_->generation(), session, folder));
  EXPECT_FALSE(session->isListening());
  EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(CoreLinkTest, StaleAttemptAcceptsNoConnection) {
  bool stale = true;
  // The attempt is stale from the start, yet bind() still succeeds. The check takes effect when a
  // connection is accepted, so the peer connects first and is then turned away.
  auto session = connection_->createSession(home_.tmp() + "/stale.sock", [&] { return stale; });
  waitRethrow(session->bind());
  RawPeer peer;
  ASSERT_TRUE(peer.connectTo(session->socketPath()));
  EXPECT_TRUE(
      eventually([&] { return logs_->contains("rejecting retired/duplicate POSIX accept"); }));
  EXPECT_FALSE(session->token());
  waitRethrow(session->retire());
}

}  // namespace
}  // namespace quorvex::test
