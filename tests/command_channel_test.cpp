// The command channel: commands on the wire, the query layer over scripted
// back-channel answers, and the cancel path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/command_channel.h"
#include "support/fake_link.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

JobSettings englishJob() {
  JobSettings s;
  s.appleLanguage = "en_US";
  s.PrinterName = "testq";
  s.JobId = 57;
  s.JobIdChar = "57";
  return s;
}

class CommandChannel : public testing::Test {
 protected:
  void SetUp() override {
    // cupsCancelJob must fail fast instead of looking for a real scheduler.
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  }
  JobSettings s = englishJob();
  FakeLink link;
};

TEST_F(CommandChannel, CommandsGoOutBackToBackUnformattedWithOneDrainEach) {
  link.drainStatus = 3;
  CaptureStderr();
  EXPECT_EQ(sendCmd(s, link, "Event=StartOfJob;"), 3);
  EXPECT_EQ(sendCmd(s, link, "Copies=100%d;"), 3);
  EXPECT_EQ(GetCapturedStderr(),
            "DEBUG:[ZEBU-LP5200] sned cmd = Event=StartOfJob;\n"
            "DEBUG:[ZEBU-LP5200] sned cmd = Copies=100%d;\n");
  EXPECT_EQ(link.wire, "Event=StartOfJob;Copies=100%d;");
  EXPECT_EQ(link.drains, 2);
}

TEST_F(CommandChannel, AnswersBecomeResponseCodes) {
  struct Case {
    std::vector<std::string> answers;
    int code;
    int reads;
  } cases[] = {
      {{"  0001 ready"}, 1, 1},
      {{"30381"}, 3038, 1},
      {{"busy"}, 0, 1},
      {{"-1"}, -1, 1},
      {{"", "", "2002"}, 2002, 3},
      {{"", "", "", "3"}, 3, 4},  // the last permitted read still counts
      {{"", "", "", "", "3"}, 6, 4},
      {{}, 6, 4},
  };
  for (const Case& c : cases) {
    FakeLink fresh;
    fresh.answers.assign(c.answers.begin(), c.answers.end());
    CaptureStderr();
    EXPECT_EQ(cmdInteraction(s, fresh, "Status?"), c.code) << testing::PrintToString(c.answers);
    GetCapturedStderr();
    EXPECT_EQ(fresh.reads, c.reads) << testing::PrintToString(c.answers);
    EXPECT_EQ(fresh.wire, "Status?");
  }
}

TEST_F(CommandChannel, QueryLogLines) {
  link.answers = {"  0001 ready"};
  CaptureStderr();
  cmdInteraction(s, link, "Status?");
  EXPECT_EQ(GetCapturedStderr(),
            "DEBUG:[ZEBU-LP5200] sned cmd = Status?\n"
            "DEBUG:[ZEBU-LP5200]send command:Status? ,and send status = 0\n"
            "DEBUG:[ZEBU-LP5200]bytes_status= 12\n"
            "DEBUG:[ZEBU-LP5200]send cmd=Status? ,original response =  0001 ready,responseCode=0001\n");

  FakeLink silent;
  CaptureStderr();
  cmdInteraction(s, silent, "Status?");
  EXPECT_NE(GetCapturedStderr().find("DEBUG:[ZEBU-LP5200]send cmd = Status?, mInc=3;return 0;\n"), std::string::npos);
}

TEST(StatusCategories, FollowTheTable) {
  const std::pair<unsigned, int> cases[] = {
      {2001, 9}, {2002, 9}, {2003, 5}, {2016, 5}, {2017, 0}, {2999, 0}, {3000, 5}, {3029, 5},
      {3030, 0}, {3031, 5}, {3037, 5}, {3038, 7}, {3039, 5}, {3062, 5}, {3063, 0}, {3064, 5},
      {3065, 7}, {3066, 5}, {3068, 7}, {3069, 7}, {5012, 5}, {5013, 0}, {6002, 5}, {0, 0},
      {1, 1},    {2, 2},    {3, 3},    {4, 4},    {5, 0},    {6, 6},    {7, 0},    {static_cast<unsigned>(-1), 0},
  };
  for (auto [code, category] : cases) EXPECT_EQ(decodeStatusCode(code), category) << code;
}

TEST(MessageLanguage, FirstTwoCharactersChoose) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US", "INFO:Job Cancelled\n"}, {"en", "INFO:Job Cancelled\n"}, {"zh_TW", "INFO:任务已取消\n"},
      {"zh-Hans", "INFO:任务已取消\n"},  {"fr", ""},                     {"EN", ""},
      {"", ""},
  };
  for (auto [language, expected] : cases) {
    JobSettings s;
    s.appleLanguage = language;
    CaptureStderr();
    writeInfo(s, "INFO:Job Cancelled\n", "INFO:任务已取消\n");
    EXPECT_EQ(GetCapturedStderr(), expected) << language;
  }
}

TEST_F(CommandChannel, LockSucceedsOnTheThirdAnswer) {
  link.answers = {"1", "5", "2"};
  CaptureStderr();
  lockPrinter(s, link);
  GetCapturedStderr();
  EXPECT_EQ(s.Flag_Lock, 1);
  EXPECT_EQ(link.pauses, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(link.wire, "LockPrinter?LockPrinter?LockPrinter?");
}

TEST_F(CommandChannel, UnlockSucceedsOnThreeAndGivesUpAfterFiveSilences) {
  s.Flag_Lock = 1;
  link.answers = {"2", "3"};
  CaptureStderr();
  unLockPrinter(s, link);
  EXPECT_EQ(s.Flag_Lock, 0);

  FakeLink silent;
  s.Flag_Lock = 1;
  unLockPrinter(s, silent);
  GetCapturedStderr();
  EXPECT_EQ(s.Flag_Lock, 1);
  EXPECT_EQ(silent.pauses.size(), 5u);
  EXPECT_EQ(silent.reads, 20);
}

TEST_F(CommandChannel, CheckStatusWaitsThroughBusyAnswers) {
  link.answers = {"2001", "3001", "0001"};
  CaptureStderr();
  checkStatus(s, link);
  GetCapturedStderr();
  EXPECT_EQ(link.pauses, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(link.wire, "Status?Status?Status?");
}

using CommandChannelDeathTest = CommandChannel;

TEST_F(CommandChannelDeathTest, CancelEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(cancelJob(s, link), testing::ExitedWithCode(0),
              "INFO:Job Cancelled\n"
              "DEBUG:\\[ZEBU-LP5200\\] sned cmd = CancelJob\\?\n"
              "\\[ZEBU-LP5200\\]cupsCancelJob int = 0\n"
              "\\[ZEBU-LP5200\\]cupsCancelJoblasterror = .*\n");
}

TEST_F(CommandChannelDeathTest, PrinterErrorsAndSilenceCancel) {
  const std::vector<std::string> cases[] = {{"3065"}, {"3038"}, {"4"}, {}};
  for (const auto& answers : cases) {
    FakeLink fresh;
    fresh.answers.assign(answers.begin(), answers.end());
    EXPECT_EXIT(checkStatus(s, fresh), testing::ExitedWithCode(0), "sned cmd = CancelJob\\?");
  }
  FakeLink silent;
  EXPECT_EXIT(lockPrinter(s, silent), testing::ExitedWithCode(0),
              "(mInc=3;return 0;(.|\n)*){5}sned cmd = CancelJob\\?");
}

}  // namespace
