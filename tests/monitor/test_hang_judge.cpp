// The probe's judgement as a pure function of verdicts and time: which ports count, when the
// host is hung, the back-off of restarts for a hang (10 s, 20 s ... 300 s, reset by 10 minutes
// of answering) and their pause after 5 restarts within 30 minutes.
#include <gtest/gtest.h>

#include <vector>

#include "hang_judge.h"

namespace {

using kova_monitor::HangJudge;
using kova_monitor::Judgement;
using kova_probe::ProbeVerdict;
using Kind = Judgement::Kind;

constexpr ProbeVerdict kOk = ProbeVerdict::kAnswered;
constexpr ProbeVerdict kShake = ProbeVerdict::kHandshakeOnly;
constexpr ProbeVerdict kFail = ProbeVerdict::kFailed;

// One round: every verdict for port 8080, judged at `now_ms`.
Judgement Round(HangJudge& judge, ProbeVerdict verdict, ULONGLONG now_ms) {
  judge.Probed(8080, verdict);
  return judge.Judge(now_ms);
}

TEST(HangJudge, WhatAPortMustKeepDoingToCount) {
  const struct {
    const char* name;
    std::vector<ProbeVerdict> rounds;
    Kind last;
  } cases[] = {
      {"never passed: judged never", {kFail, kFail, kFail, kFail, kFail}, Kind::kNoPortYet},
      {"answered, then 3 failures", {kOk, kFail, kFail, kFail}, Kind::kHung},
      {"answered, then 2 failures", {kOk, kFail, kFail}, Kind::kAnswering},
      {"a pass between failures starts them over", {kOk, kFail, kFail, kOk, kFail, kFail},
       Kind::kAnswering},
      {"handshake-only host judged by the handshake", {kShake, kShake, kShake, kShake},
       Kind::kAnswering},
      {"handshake-only host hangs", {kShake, kFail, kFail, kFail}, Kind::kHung},
      {"a host that ponged is held to the pong", {kOk, kShake, kShake, kShake}, Kind::kHung},
      {"answers only late, then keeps answering", {kFail, kFail, kFail, kOk, kOk}, Kind::kAnswering},
  };
  for (const auto& c : cases) {
    HangJudge judge(3);
    judge.HostRunning(100);
    Judgement j;
    ULONGLONG now = 0;
    for (ProbeVerdict v : c.rounds) j = Round(judge, v, now += 10000);
    EXPECT_EQ(c.last, j.kind) << c.name;
  }
}

TEST(HangJudge, NoPortAnsweredIsSaidOncePerStart) {
  HangJudge judge(3);
  judge.HostRunning(100);
  EXPECT_EQ(Kind::kNoPortAnswered, Round(judge, kFail, 10000).kind);
  EXPECT_EQ(Kind::kNoPortYet, Round(judge, kFail, 20000).kind);
  judge.HostRunning(101);  // a new process: a new start
  EXPECT_EQ(Kind::kNoPortAnswered, Round(judge, kFail, 30000).kind);
  judge.HostStarted();  // a start seen
  EXPECT_EQ(Kind::kNoPortAnswered, Round(judge, kFail, 40000).kind);
}

TEST(HangJudge, APortCountsOnlySinceTheHostsLatestStart) {
  HangJudge judge(3);
  judge.HostRunning(100);
  Round(judge, kOk, 10000);
  judge.HostRunning(200);  // restarted by itself: the old answers do not count
  Judgement j;
  for (int i = 0; i < 5; ++i) j = Round(judge, kFail, 20000 + i * 10000);
  EXPECT_EQ(Kind::kNoPortYet, j.kind);
  EXPECT_TRUE(judge.PortsToProbe({}).empty());
}

TEST(HangJudge, EveryCountedPortMustFailAndACountedPortIsProbedEvenWhenNoLongerListed) {
  HangJudge judge(2);
  judge.HostRunning(100);
  judge.Probed(8080, kOk);
  judge.Probed(9090, kOk);
  judge.Probed(7070, kFail);  // never counted
  EXPECT_EQ(Kind::kAnswering, judge.Judge(10000).kind);
  EXPECT_EQ((std::vector<uint16_t>{7070, 8080, 9090}), judge.PortsToProbe({7070}));
  for (ULONGLONG t : {20000ull, 30000ull}) {
    judge.Probed(8080, kFail);
    judge.Probed(9090, kOk);
    EXPECT_EQ(Kind::kAnswering, judge.Judge(t).kind);
  }
  judge.Probed(8080, kFail);
  judge.Probed(9090, kFail);
  EXPECT_EQ(Kind::kAnswering, judge.Judge(40000).kind);  // 9090 failed once only
  judge.Probed(8080, kFail);
  judge.Probed(9090, kFail);
  const Judgement j = judge.Judge(50000);
  EXPECT_EQ(Kind::kHung, j.kind);
  EXPECT_EQ(8080, j.port);  // the one that failed longest
  EXPECT_EQ(4u, j.failures);
}

// A host that hangs again as soon as it has answered once after each restart: the time from
// its judgement as hung to the action grows 0, 10, 20, 40 s; after 5 restarts within 30 minutes
// the restarts pause until it answered or 30 minutes passed.
TEST(HangJudge, RestartsBackOffAndPauseAfterFiveWithinThirtyMinutes) {
  HangJudge judge(1);
  ULONGLONG now = 0;
  std::vector<ULONGLONG> waited;  // from the first hung judgement to the action
  Judgement j;
  for (int restart = 0; restart < 5; ++restart) {
    judge.HostRunning(100 + restart);
    Round(judge, kOk, now += 10000);
    j = Round(judge, kFail, now += 10000);
    const ULONGLONG hung_at = now;
    while (j.kind == Kind::kBackingOff) j = Round(judge, kFail, now += 10000);
    ASSERT_EQ(Kind::kHung, j.kind) << "restart " << restart;
    waited.push_back(now - hung_at);
    judge.RestartedForHang(now);
  }
  EXPECT_EQ((std::vector<ULONGLONG>{0, 10000, 20000, 40000, 80000}), waited);
  // The sixth hang within 30 minutes: paused, said once, the host still judged.
  judge.HostRunning(200);
  Round(judge, kOk, now += 10000);
  j = Round(judge, kFail, now += 10000);
  EXPECT_EQ(Kind::kPaused, j.kind);
  EXPECT_EQ(5u, j.restarts);
  EXPECT_EQ(Kind::kStillPaused, Round(judge, kFail, now += 10000).kind);
  // It answers: acted upon again (after its back-off).
  EXPECT_EQ(Kind::kAnsweringAgain, Round(judge, kOk, now += 10000).kind);
  j = Round(judge, kFail, now += 10000);
  EXPECT_EQ(Kind::kBackingOff, j.kind);
  EXPECT_EQ(160000u, j.wait_ms);
}

TEST(HangJudge, APauseEndsAfterThirtyMinutesWithoutAnAnswer) {
  HangJudge judge(1);
  ULONGLONG now = 0;
  for (int restart = 0; restart < 5; ++restart) {
    judge.HostRunning(100 + restart);
    Round(judge, kOk, now += 1000);
    Judgement j = Round(judge, kFail, now += 1000);
    while (j.kind == Kind::kBackingOff) j = Round(judge, kFail, now += 1000);
    judge.RestartedForHang(now);
  }
  judge.HostRunning(200);
  Round(judge, kOk, now += 1000);
  ASSERT_EQ(Kind::kPaused, Round(judge, kFail, now += 1000).kind);
  const ULONGLONG paused_at = now;
  Judgement j;
  do {
    j = Round(judge, kFail, now += 10000);
  } while (j.kind == Kind::kStillPaused);
  EXPECT_GE(now - paused_at, static_cast<ULONGLONG>(kova_monitor::kHangPauseWindowMs));
  EXPECT_LT(now - paused_at, kova_monitor::kHangPauseWindowMs + 10000ull);
  EXPECT_TRUE(j.kind == Kind::kHung || j.kind == Kind::kBackingOff);
}

TEST(HangJudge, TenMinutesOfAnsweringEndARunOfRestarts) {
  for (const bool long_enough : {false, true}) {
    HangJudge judge(1);
    ULONGLONG now = 0;
    judge.HostRunning(100);
    Round(judge, kOk, now += 10000);
    ASSERT_EQ(Kind::kHung, Round(judge, kFail, now += 10000).kind);
    judge.RestartedForHang(now);
    judge.HostRunning(101);
    // Answering for 9 or for 10 minutes after the restart, then hung again (the restart itself
    // is then more than 9 minutes back).
    const ULONGLONG answering_ms = long_enough ? 10 * 60000 : 8 * 60000;
    const ULONGLONG until = now + answering_ms;
    while (now < until) Round(judge, kOk, now += 10000);
    const Judgement j = Round(judge, kFail, now += 10000);
    EXPECT_EQ(long_enough ? Kind::kHung : Kind::kBackingOff, j.kind) << answering_ms;
  }
}

}  // namespace
