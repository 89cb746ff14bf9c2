// The hand-off channel: its verdicts and reply classes, and both legs
// against the development core, a real child process that opens the sealed
// file with the descriptor's key or reads the fixed file.
#include "config_build/handoff_channel.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "apply_test_support.h"
#include "core/core_calls.h"
#include "core/core_capabilities.h"
#include "secure_storage/vault/handoff_file_side.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Each call allocates its own tag, so two results stand for two different connections although the
// tags hold nothing to tell them apart.
SessionToken newToken() {
  return std::make_shared<const CoreSessionTokenTag>();
}

class Channel : public ApplyTest {
 protected:
  HandoffChannel& channel() { return home_.context().service<HandoffChannel>(); }
  // Puts a declaration straight into the slot, so the verdict tests need no running core. It
  // counts for the given token only.
  void publish(const SessionToken& token, VersionSet handoff) {
    home_.context().service<PublishedCapabilitiesSlot>().publish(
        PublishedCoreCapabilities{token, std::move(handoff), VersionSet{1}});
  }
  // The per-call owner check is left empty here, so the check set on the channel decides alone,
  // from authGen.
  PreparedHandoff prepare(const SessionToken& token, const std::string& yaml, qint64 authGen = 1) {
    return waitRethrow(channel().prepareHandoff(authGen, token, {}, yaml));
  }
  // Sends over the live link, so startCore must have run. No configuration text is passed: the
  // core has to find it through the descriptor or in the fixed file.
  QString send(const PreparedHandoff& prepared) {
    return waitRethrow(
        channel().sendSetupConfig(link(), SetupSelection{}, prepared.descriptor, {}, std::nullopt));
  }
  // Enough for classifying replies, which looks at the descriptor and the connection; no carrier
  // of this name is created.
  PreparedHandoff withDescriptor(const SessionToken& token) {
    PreparedHandoff p;
    p.connection = token;
    p.descriptor = HandoffDescriptor{1, ".handoff-x.bin", "gzip-aesgcm-v1", "s", 1, "KEY"};
    return p;
  }
};

// The order matters. Each step changes what the channel knows about one token: nothing declared,
// only version 1, then a set that includes version 2 and is usable. Disabling comes last because
// it overrides the usable declaration that is still published for the token.
TEST_F(Channel, VerdictReasons) {
  const SessionToken token = newToken();
  EXPECT_EQ(channel().handoffCompatReason(token), "当前内核未声明加密交接能力,配置走兼容通道");
  publish(token, VersionSet{1});
  EXPECT_EQ(channel().handoffCompatReason(token),
            "当前内核声明的交接版本本客户端不认识,配置走兼容通道");
  publish(token, VersionSet{1, 2});
  EXPECT_TRUE(channel().handoffCapabilityVerdict(token).usable);
  EXPECT_EQ(channel().handoffCompatReason(newToken()),
            "内核连接已换代,能力需要重新探测,本次走兼容通道");
  channel().disableHandoff("crypto_error");
  EXPECT_EQ(channel().handoffCompatReason(token),
            "本次会话已回退到兼容通道(加密交接失败过一次,配置改走明文文件)");
  EXPECT_FALSE(channel().shouldTryHandoff(token));
}

// classifyCoreReply both names the reply and moves the capability, so the calls form one path:
// untried until a consumed reply on the current connection, capable after it, and disabled once an
// empty reply follows a sent descriptor. Moving a call changes what the later checks see.
TEST_F(Channel, RepliesAndTheCapabilityTheyLeave) {
  const SessionToken token = newToken();
  publish(token, VersionSet{1, 2});
  PreparedHandoff legacy;
  legacy.connection = token;
  EXPECT_EQ(channel().classifyCoreReply("", legacy, token), HandoffReply::markerAbsent);
  EXPECT_EQ(channel().classifyCoreReply("yaml: bad", legacy, token), HandoffReply::error);
  EXPECT_EQ(channel().capability(), HandoffState::untried) << "a legacy send proves nothing";

  const PreparedHandoff sent = withDescriptor(token);
  // Both replies show that the core understood the descriptor, yet neither proves that it opened a
  // carrier, so the state stays where it was.
  EXPECT_EQ(channel().classifyCoreReply(kHandoffSuperseded, sent, token), HandoffReply::superseded);
  EXPECT_EQ(channel().classifyCoreReply(kHandoffLegacyRequired, sent, token),
            HandoffReply::legacyRequired);
  EXPECT_EQ(channel().capability(), HandoffState::untried);
  // Consumed on a connection that has since been replaced: stays untried.
  EXPECT_EQ(channel().classifyCoreReply(kHandoffConsumed, sent, newToken()),
            HandoffReply::consumed);
  EXPECT_EQ(channel().capability(), HandoffState::untried);
  EXPECT_EQ(channel().classifyCoreReply(kHandoffConsumed, sent, token), HandoffReply::consumed);
  EXPECT_TRUE(channel().isCapableFor(token));
  // A content error of a proven connection keeps the channel on.
  EXPECT_EQ(channel().classifyCoreReply("rules[0] [X] error", sent, token), HandoffReply::error);
  EXPECT_TRUE(channel().isCapableFor(token));
  // The core ignored the descriptor: off for the rest of the process.
  EXPECT_EQ(channel().classifyCoreReply("", sent, token), HandoffReply::markerAbsent);
  EXPECT_EQ(channel().capability(), HandoffState::disabled);
  EXPECT_TRUE(logs_->contains("[handoff] disabled reason=marker_absent"));
  EXPECT_EQ(channel().classifyCoreReply(kHandoffConsumed, sent, token), HandoffReply::consumed);
  EXPECT_EQ(channel().capability(), HandoffState::disabled) << "never rises again";
}

TEST_F(Channel, AnErrorWithoutADeclarationDisables) {
  const SessionToken token = newToken();
  // The same kind of reply left the channel on in the test above. Here the token has no published
  // declaration and no earlier consumed reply, so nothing shows that the core can read
  // descriptors, and the error turns the channel off.
  EXPECT_EQ(channel().classifyCoreReply("some error", withDescriptor(token), token),
            HandoffReply::error);
  EXPECT_EQ(channel().capability(), HandoffState::disabled);
  const int lines = logs_->count("[handoff] disabled");
  channel().disableHandoff("again");
  EXPECT_EQ(logs_->count("[handoff] disabled"), lines) << "a second disable logs nothing";
}

TEST_F(Channel, TakesAndFailureReasons) {
  const PreparedHandoff sent = withDescriptor(newToken());
  PreparedHandoff legacy;
  struct Case {
    const PreparedHandoff* prepared;
    QString answer;
    HandoffConsumption consumption;
    bool took;
  };
  // An empty answer means the configuration was taken, but not from the carrier. The consumed
  // marker counts only if a descriptor was sent, so the legacy row with that marker reports
  // neither consumption nor a take. Superseded means that this configuration was not applied.
  const Case cases[] = {
      {&sent, kHandoffConsumed, HandoffConsumption::consumed, true},
      {&sent, "", HandoffConsumption::notConsumed, true},
      {&sent, kHandoffSuperseded, HandoffConsumption::notConsumed, false},
      {&legacy, kHandoffConsumed, HandoffConsumption::notConsumed, false},
      {&legacy, "", HandoffConsumption::notConsumed, true},
      {&legacy, "error", HandoffConsumption::notConsumed, false},
  };
  for (const Case& c : cases) {
    const HandoffTake take = HandoffChannel::readHandoffTake(c.answer, *c.prepared);
    EXPECT_EQ(take.consumption, c.consumption) << c.answer.toStdString();
    EXPECT_EQ(take.tookConfig, c.took) << c.answer.toStdString();
  }
  // A preparation is good if it has a descriptor or a fixed claim, but a recorded failure comes
  // first: claim 3 alone gives no reason, and claim 3 with a failure text gives that text. A
  // descriptor without a claim is enough as well.
  EXPECT_EQ(handoffFailureReason(legacy), "staged-nothing");
  legacy.fixedClaim = 3;
  EXPECT_EQ(handoffFailureReason(legacy), std::nullopt);
  legacy.failure = "fixed-write-indeterminate";
  EXPECT_EQ(handoffFailureReason(legacy), "fixed-write-indeterminate");
  EXPECT_EQ(handoffFailureReason(sent), std::nullopt);
}

TEST_F(Channel, TheDescriptorsKeyStaysOutOfItsTextForms) {
  const HandoffDescriptor d{1, ".handoff-ab.bin", "gzip-aesgcm-v1", "sid", 4, "SECRETKEY"};
  EXPECT_EQ(d.printable(),
            "HandoffDescriptor(v=1 name=.handoff-ab.bin format=gzip-aesgcm-v1 session=sid gen=4)");
  // The JSON form goes to the core, which needs the key to open the carrier, so the key appears
  // here and must not be logged in this form. Use printable() for log lines.
  EXPECT_EQ(d.toJson().dump(),
            R"({"v":1,"name":".handoff-ab.bin","format":"gzip-aesgcm-v1","key":"SECRETKEY",)"
            R"("session":"sid","gen":4})");
}

TEST_F(Channel, GatesThrowBeforeAnythingIsWritten) {
  EXPECT_THROW(waitRethrow(channel().prepareHandoff(
                   1, newToken(), [] { return false; }, "a: 1\n")),
               HandoffOwnerLostException);
  // The channel's check is asked with the generation given to prepareHandoff. Generation 1 fails
  // gen == 2 at the entry, before a carrier or a fixed file exists, which is why the home folder
  // must still be empty.
  channel().setOwnerCheck([](qint64 gen) { return gen == 2; });
  try {
    prepare(newToken(), "a: 1\n", 1);
    FAIL();
  } catch (const HandoffOwnerLostException& e) {
    EXPECT_EQ(e.phase(), "prepare.entry");
  }
  EXPECT_TRUE(filesBelow(homeDir()).isEmpty());

  // Without an owner check nobody owns the hand-off, and the log says why.
  channel().setOwnerCheck({});
  EXPECT_FALSE(channel().isHandoffOwnerCurrent(2));
  EXPECT_THROW(prepare(newToken(), "a: 1\n", 2), HandoffOwnerLostException);
  EXPECT_TRUE(logs_->contains("[handoff] no owner check is set; generation 2 owns no hand-off"));
  EXPECT_TRUE(filesBelow(homeDir()).isEmpty());
}

TEST_F(Channel, OnlyATextOverTheSizeGateGoesToTheFixedFileWithoutSealing) {
  struct Case {
    const char* name;
    qsizetype length;
    bool sealed;
  };
  const Case cases[] = {
      {"exactly at the gate", kHandoffRawCodeUnits, true},
      {"one unit over it", kHandoffRawCodeUnits + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionToken token = newToken();
    // With version 2 declared for this token a sealed carrier is sufficient, so the fixed file is
    // written only if the size gate forces it. Without the declaration both would be prepared and
    // the claim check could not tell the cases apart.
    publish(token, VersionSet{2});
    // "a: '" + filler + "'\n" is the case's length.
    const std::string yaml = "a: '" + std::string(c.length - 6, 'x') + "'\n";
    // The fixed parts take 4 + 2 = 6 characters. For a gate of 16777216 the filler is 16777210
    // characters long in the first case and 16777211 in the second.
    ASSERT_EQ(static_cast<qsizetype>(yaml.size()), c.length);
    // Dropped for each case, so the gate message is looked for in this case's lines only.
    logs_->clear();
    const PreparedHandoff p = prepare(token, yaml);
    EXPECT_EQ(p.descriptor.has_value(), c.sealed);
    EXPECT_EQ(p.fixedClaim > 0, !c.sealed);
    EXPECT_EQ(handoffFiles().isEmpty(), !c.sealed);
    EXPECT_EQ(logs_->contains("已超原始尺寸闸 16777216 B"), !c.sealed);
    // The second case expects no carrier in the home folder, so the one sealed by the first case
    // has to go before the loop continues.
    if (p.descriptor) waitRethrow(channel().removeOwnHandoffFile(p));
  }
  // Taking the fixed file because of the size says nothing about the core, so the channel stays
  // open for a smaller text.
  EXPECT_EQ(channel().capability(), HandoffState::untried);
}

// --- against the development core -----------------------------------------

TEST_F(Channel, FirstApplyOnAHandoffCoreSendsOnlyTheSealedFile) {
  startCore();
  const SessionToken token = currentToken();
  const std::string yaml = directConfig().toStdString();
  const PreparedHandoff p = prepare(token, yaml);
  ASSERT_TRUE(p.descriptor);
  EXPECT_EQ(p.descriptor->gen, 1);
  EXPECT_EQ(p.fixedClaim, 0);
  EXPECT_FALSE(QFileInfo::exists(fixedPath())) << "no plaintext when the core reads hand-offs";
  ASSERT_TRUE(p.handoffPath);
  EXPECT_EQ(modeOf(*p.handoffPath), 0600);
  // node-a is a proxy name in the plain configuration; finding it in the carrier would mean that
  // the text was written unsealed.
  EXPECT_FALSE(readFile(*p.handoffPath).contains("node-a"));
  EXPECT_FALSE(logs_->mentions(p.descriptor->key));

  const QString answer = send(p);
  EXPECT_EQ(answer, kHandoffConsumed);
  EXPECT_EQ(channel().classifyCoreReply(answer, p, currentToken()), HandoffReply::consumed);
  EXPECT_TRUE(channel().isCapableFor(token));

  // A second use of the same descriptor is refused by the core.
  EXPECT_EQ(send(p), kHandoffSuperseded);
  // The repeat above was turned down as superseded. Raising the generation to 9 gets past that
  // answer and reaches the refusal of a carrier that was already used. The change is made on a
  // copy, so p still describes the file that is removed below.
  PreparedHandoff reused = p;
  reused.descriptor->gen = 9;
  EXPECT_TRUE(send(reused).contains("already consumed"));

  waitRethrow(channel().removeOwnHandoffFile(p));
  EXPECT_FALSE(QFileInfo::exists(*p.handoffPath));
  EXPECT_FALSE(logs_->mentions(p.descriptor->key));
}

TEST_F(Channel, ACoreWithoutDescriptorsReadsTheFixedFileAndTheChannelTurnsOff) {
  startCore(Json::array(), false);
  const SessionToken token = currentToken();
  EXPECT_EQ(channel().handoffCompatReason(token),
            "当前内核声明的交接版本本客户端不认识,配置走兼容通道");
  const std::string yaml = directConfig().toStdString();
  const PreparedHandoff p = prepare(token, yaml);
  // Both: the probe may not leave the fixed file out, and the channel has
  // not yet seen this core ignore a descriptor.
  ASSERT_TRUE(p.descriptor);
  // A claim above 0 shows that this preparation wrote the fixed file. This core will read its
  // configuration from there, because it passes over the descriptor.
  EXPECT_GT(p.fixedClaim, 0);
  EXPECT_EQ(readFile(fixedPath()).toStdString(), yaml);
  EXPECT_EQ(modeOf(fixedPath()), 0600);
  const QString answer = send(p);
  EXPECT_EQ(answer, "");
  // The empty reply is a successful setup without the consumed marker. Since a descriptor was
  // sent, it shows that the core ignored it, and the channel is disabled from here on.
  EXPECT_EQ(channel().classifyCoreReply(answer, p, token), HandoffReply::markerAbsent);
  EXPECT_EQ(channel().capability(), HandoffState::disabled);
  waitRethrow(channel().removeOwnHandoffFile(p));

  // With the channel disabled, prepare goes straight to the fixed file: no descriptor, no carrier,
  // and a higher claim, because each write takes a new one. The check for leftover carriers relies
  // on the removal just above.
  const PreparedHandoff next = prepare(token, yaml);
  EXPECT_FALSE(next.descriptor);
  EXPECT_FALSE(next.handoffPath);
  EXPECT_GT(next.fixedClaim, p.fixedClaim);
  EXPECT_TRUE(handoffFiles().isEmpty());
}

TEST_F(Channel, AnUnreadableCarrierWithoutFixedFileAsksForTheLegacyLeg) {
  startCore();
  const SessionToken token = currentToken();
  const std::string yaml = directConfig().toStdString();
  PreparedHandoff p = prepare(token, yaml);
  ASSERT_TRUE(p.descriptor);
  // Taking the carrier away after prepare leaves the core with a descriptor it cannot open. As it
  // declares hand-off support, no fixed file was written either, so it can only ask for the legacy
  // leg.
  QFile::remove(*p.handoffPath);
  EXPECT_EQ(send(p), kHandoffLegacyRequired);
  EXPECT_EQ(channel().classifyCoreReply(kHandoffLegacyRequired, p, token),
            HandoffReply::legacyRequired);
  // The fallback returns a new preparation with a fixed claim and no descriptor; that one must be
  // sent, not p. The empty reply to it is the normal success of the legacy leg, where no marker is
  // expected.
  const PreparedHandoff legacy =
      waitRethrow(channel().fallBackToFixedFile(p, {}, yaml, "legacy-required", {}));
  EXPECT_FALSE(legacy.descriptor);
  EXPECT_GT(legacy.fixedClaim, 0);
  EXPECT_EQ(send(legacy), "");
  EXPECT_EQ(channel().capability(), HandoffState::untried) << "legacy-required keeps the state";
}

TEST_F(Channel, ANewConnectionSendsTheChannelBackToUntried) {
  startCore();
  const std::string yaml = directConfig().toStdString();
  const PreparedHandoff first = prepare(currentToken(), yaml);
  ASSERT_EQ(channel().classifyCoreReply(send(first), first, currentToken()),
            HandoffReply::consumed);
  // The core is still the same process; only the token differs. prepare notices that the
  // capability was proven for another connection and drops it by itself. Nothing is published for
  // the new token, so it writes the fixed file next to the carrier, in case the descriptor is
  // ignored.
  const PreparedHandoff second = prepare(newToken(), yaml);
  EXPECT_TRUE(logs_->contains("connection generation changed → capable 失效,回 untried"));
  EXPECT_EQ(channel().capability(), HandoffState::untried);
  EXPECT_TRUE(second.descriptor) << "the channel probes again";
  EXPECT_GT(second.fixedClaim, 0) << "a connection without its own declaration gets both";
}

}  // namespace
}  // namespace quorvex::test
