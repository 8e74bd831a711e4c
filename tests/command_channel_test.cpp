// The command channel: commands on the wire, the query layer over scripted
// back-channel answers, and the cancel path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/language.h"
#include "protocol/command_channel.h"
#include "protocol/printer_status.h"
#include "support/fake_link.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each test runs on a fresh fixture object, so it starts with an empty link and the lock flag at
// 0. A test scripts the printer by filling link.answers before the call and then reads what the
// call left in link: the bytes written, the drains, the reads and the pauses. Where a silent
// printer is wanted, a separate FakeLink without answers plays it.
class CommandChannel : public testing::Test {
 protected:
  // Handed to lockPrinter and unLockPrinter, which change it only on success: a lock that worked
  // leaves 1, an unlock that worked leaves 0.
  int Flag_Lock = 0;
  FakeLink link;
};

TEST_F(CommandChannel, CommandsGoOutBackToBackUnformattedWithOneDrainEach) {
  // A value other than 0 shows that sendCmd hands back the status of the drain.
  link.drainStatus = 3;
  CaptureStderr();
  EXPECT_EQ(sendCmd(link, "Event=StartOfJob;"), 3);
  // The %d has to arrive as it stands, on the wire and in the log. Used as a format string, the
  // command would take an argument that nobody passed.
  EXPECT_EQ(sendCmd(link, "Copies=100%d;"), 3);
  // The log is compared byte for byte, so its spelling and spaces count too.
  EXPECT_EQ(GetCapturedStderr(),
            "DEBUG:[ZEBU-LP5200] sned cmd = Event=StartOfJob;\n"
            "DEBUG:[ZEBU-LP5200] sned cmd = Copies=100%d;\n");
  EXPECT_EQ(link.wire, "Event=StartOfJob;Copies=100%d;");
  EXPECT_EQ(link.drains, 2);
}

TEST_F(CommandChannel, AnswersBecomeResponseCodes) {
  // Leading blanks are skipped and at most four characters make the code, so "30381" gives 3038.
  // Text without digits gives 0. An empty answer is read again, up to four reads in all. After
  // four empty ones the result is 6, and the "3" waiting in fifth place is not fetched.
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
    // The counts of reads and the wire must start at zero for every case.
    FakeLink fresh;
    fresh.answers.assign(c.answers.begin(), c.answers.end());
    CaptureStderr();
    EXPECT_EQ(cmdInteraction(fresh, "Status?"), c.code) << testing::PrintToString(c.answers);
    // Ends the capture even though the text is not needed, because googletest allows only one
    // stderr capture at a time.
    GetCapturedStderr();
    EXPECT_EQ(fresh.reads, c.reads) << testing::PrintToString(c.answers);
    // Repeated reads do not repeat the query: it goes out once, even after four silent reads.
    EXPECT_EQ(fresh.wire, "Status?");
  }
}

TEST_F(CommandChannel, QueryLogLines) {
  // Twelve bytes with the two leading blanks, which is the number the log reports. The logged
  // response keeps the blanks, the response code does not.
  link.answers = {"  0001 ready"};
  CaptureStderr();
  cmdInteraction(link, "Status?");
  EXPECT_EQ(GetCapturedStderr(),
            "DEBUG:[ZEBU-LP5200] sned cmd = Status?\n"
            "DEBUG:[ZEBU-LP5200]send command:Status? ,and send status = 0\n"
            "DEBUG:[ZEBU-LP5200]bytes_status= 12\n"
            "DEBUG:[ZEBU-LP5200]send cmd=Status? ,original response =  0001 ready,responseCode=0001\n");

  FakeLink silent;
  CaptureStderr();
  cmdInteraction(silent, "Status?");
  EXPECT_NE(GetCapturedStderr().find("DEBUG:[ZEBU-LP5200]send cmd = Status?, mInc=3;return 0;\n"), std::string::npos);
}

TEST(StatusCategories, FollowTheTable) {
  // The pairs sit on the edges of the ranges: 2016 still gives 5 and 2017 gives 0, while 3038
  // gives 7 between two neighbours that give 5. The last entry is the code -1 seen as unsigned,
  // which falls outside every range and gives 0.
  const std::pair<unsigned, int> cases[] = {
      {2001, 9}, {2002, 9}, {2003, 5}, {2016, 5}, {2017, 0}, {2999, 0}, {3000, 5}, {3029, 5},
      {3030, 0}, {3031, 5}, {3037, 5}, {3038, 7}, {3039, 5}, {3062, 5}, {3063, 0}, {3064, 5},
      {3065, 7}, {3066, 5}, {3068, 7}, {3069, 7}, {5012, 5}, {5013, 0}, {6002, 5}, {0, 0},
      {1, 1},    {2, 2},    {3, 3},    {4, 4},    {5, 0},    {6, 6},    {7, 0},    {static_cast<unsigned>(-1), 0},
  };
  for (auto [code, category] : cases) EXPECT_EQ(decodeStatusCode(code), category) << code;
}

TEST(MessageLanguage, FirstTwoCharactersChoose) {
  // The comparison is exact, so "EN" does not count as English. For a language that is neither en
  // nor zh nothing at all is written, not even the INFO: prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"en_US", "INFO:Job Cancelled\n"}, {"en", "INFO:Job Cancelled\n"}, {"zh_TW", "INFO:任务已取消\n"},
      {"zh-Hans", "INFO:任务已取消\n"},  {"fr", ""},                     {"EN", ""},
      {"", ""},
  };
  for (auto [language, expected] : cases) {
    CaptureStderr();
    logInfo(language, msg::kInfoCancelled);
    EXPECT_EQ(GetCapturedStderr(), expected) << language;
  }
}

TEST(MessageLanguage, FollowsTheJobsLanguageFromTheEnvironment) {
  // A value that is set and not empty decides alone: "de" gives English although LANG says
  // Chinese, while an empty first value falls through to the second. Any other language gets
  // English, and only the lack of both values gives Chinese. Case does not matter here, as "ZH_cn"
  // shows.
  struct Case {
    const char *appleLanguage, *lang;
    Language language;
  } cases[] = {
      {nullptr, nullptr, Language::Chinese},  // neither set: the driver's own default
      {nullptr, "", Language::Chinese},
      {nullptr, "en_US.UTF-8", Language::English},
      {nullptr, "zh_CN.UTF-8", Language::Chinese},
      {nullptr, "zh_TW", Language::Chinese},
      {nullptr, "ZH_cn", Language::Chinese},
      {nullptr, "fr_FR.UTF-8", Language::English},
      {nullptr, "C", Language::English},
      {nullptr, "C.UTF-8", Language::English},
      {"zh-Hant", "en_US.UTF-8", Language::Chinese},  // macOS' own variable first
      {"de", "zh_CN.UTF-8", Language::English},
      {"", "zh_CN.UTF-8", Language::Chinese},
  };
  for (const Case& c : cases)
    EXPECT_EQ(messageLanguage(languageFromEnvironment(c.appleLanguage, c.lang)), c.language)
        << (c.appleLanguage ? c.appleLanguage : "(unset)") << " " << (c.lang ? c.lang : "(unset)");
}

TEST_F(CommandChannel, LockSucceedsOnTheThirdAnswer) {
  // Only "2" confirms the lock. The two other answers each cost a pause of 3 and a new query, and
  // no pause follows the success.
  link.answers = {"1", "5", "2"};
  CaptureStderr();
  EXPECT_EQ(lockPrinter(link, Flag_Lock), Outcome::Ok);
  GetCapturedStderr();
  EXPECT_EQ(Flag_Lock, 1);
  EXPECT_EQ(link.pauses, (std::vector<double>{3, 3}));
  EXPECT_EQ(link.wire, "LockPrinter?LockPrinter?LockPrinter?");
}

TEST_F(CommandChannel, UnlockSucceedsOnThreeAndGivesUpAfterFiveSilences) {
  Flag_Lock = 1;
  // Unlocking waits for "3", so the "2" that would confirm a lock only leads to another try.
  link.answers = {"2", "3"};
  CaptureStderr();
  EXPECT_EQ(unLockPrinter(link, Flag_Lock), Outcome::Ok);
  EXPECT_EQ(Flag_Lock, 0);

  FakeLink silent;
  // The first half cleared the flag. It is set again so that the check below can tell an untouched
  // flag from a cleared one.
  Flag_Lock = 1;
  // Giving up still returns Ok, unlike lockPrinter, but the flag stays 1. Five tries with four
  // reads each make the 20 reads, and a pause follows every try, the last one included.
  EXPECT_EQ(unLockPrinter(silent, Flag_Lock), Outcome::Ok);
  GetCapturedStderr();
  EXPECT_EQ(Flag_Lock, 1);
  EXPECT_EQ(silent.pauses.size(), 5u);
  EXPECT_EQ(silent.reads, 20);
}

TEST_F(CommandChannel, CheckStatusWaitsThroughBusyAnswers) {
  // 2001 and 3001 make it wait and ask again, and 0001 ends the wait. Two waits therefore give two
  // pauses and three queries.
  link.answers = {"2001", "3001", "0001"};
  CaptureStderr();
  EXPECT_EQ(checkStatus(link), Outcome::Ok);
  GetCapturedStderr();
  EXPECT_EQ(link.pauses, (std::vector<double>{3, 3}));
  EXPECT_EQ(link.wire, "Status?Status?Status?");
}

// One table sorts the answers to Status? for the query layer and for the
// wait before a job alike.
TEST(StatusVerdicts, OneTableForEveryAnswer) {
  // Only Waiting and Busy hold the job back, and only Stopped and Fatal end it. No state at all
  // counts as Go, just like Unknown and Silent.
  const struct {
    std::optional<PrinterState> answer;
    StatusVerdict verdict;
  } cases[] = {{std::nullopt, StatusVerdict::Go},
               {PrinterState::Ready, StatusVerdict::Go},
               {PrinterState::Unknown, StatusVerdict::Go},
               {PrinterState::Locked, StatusVerdict::Go},
               {PrinterState::Unlocked, StatusVerdict::Go},
               {PrinterState::Silent, StatusVerdict::Go},
               {PrinterState::Waiting, StatusVerdict::Wait},
               {PrinterState::Busy, StatusVerdict::Wait},
               {PrinterState::Stopped, StatusVerdict::Stop},
               {PrinterState::Fatal, StatusVerdict::Stop}};
  // In the failure message -1 stands for the case without a state.
  for (const auto& c : cases)
    EXPECT_EQ(verdictOf(c.answer), c.verdict) << (c.answer ? static_cast<int>(*c.answer) : -1);
}

// checkStatus and waitForPrinter ask the same questions and end alike: a
// code nobody knows and silence let the job go at once, errors stop it.
TEST_F(CommandChannel, CheckStatusAndTheWaitBeforeAJobSortAnswersAlike) {
  const char* stopped = "The printer reports an error it cannot recover from by itself";
  // The wire column counts the questions. With 5012 then 3069 the first answer means wait and the
  // second means stop, hence two. Silence takes one question only, as the repeated reads do not
  // send it again.
  const struct {
    std::vector<std::string> answers;
    Readiness readiness;
    const char* reason;  // checkStatus' failure; null for Ok
    const char* wire;
  } cases[] = {{{"3065"}, Readiness::Stopped, stopped, "Status?"},
               {{"3038"}, Readiness::Stopped, stopped, "Status?"},
               {{"4"}, Readiness::Stopped, stopped, "Status?"},
               {{}, Readiness::Ready, nullptr, "Status?"},
               {{"0"}, Readiness::Ready, nullptr, "Status?"},
               {{"3030"}, Readiness::Ready, nullptr, "Status?"},
               {{"5013"}, Readiness::Ready, nullptr, "Status?"},
               {{"2001", "3001", "2"}, Readiness::Ready, nullptr, "Status?Status?Status?"},
               {{"5012", "3069"}, Readiness::Stopped, stopped, "Status?Status?"}};
  for (const auto& c : cases) {
    // Answers are used up as they are read, so each function needs its own link with the same
    // script.
    FakeLink checked, waited;
    checked.answers.assign(c.answers.begin(), c.answers.end());
    waited.answers.assign(c.answers.begin(), c.answers.end());
    CaptureStderr();
    const Outcome outcome = checkStatus(checked);
    const Readiness readiness = waitForPrinter(waited, nullptr);
    const std::string log = GetCapturedStderr();
    const std::string what = testing::PrintToString(c.answers);
    EXPECT_EQ(readiness, c.readiness) << what;
    EXPECT_EQ(outcome, c.reason ? Outcome::Failed : Outcome::Ok) << what;
    if (c.reason) {
      EXPECT_EQ(outcome.reason(), c.reason) << what;
      EXPECT_NE(log.find(std::string("ERROR: ") + c.reason + "\n"), std::string::npos) << log;
    }
    EXPECT_EQ(checked.wire, c.wire) << what;
    EXPECT_EQ(waited.wire, c.wire) << what;
    // Equal pauses show that both also wait alike between questions, not just that they end alike.
    EXPECT_EQ(checked.pauses, waited.pauses) << what;
  }
}

TEST_F(CommandChannel, ASilentPrinterFailsTheLockWithTheReason) {
  // Five queries without an answer make the lock fail, and the flag keeps its 0.
  FakeLink silent;
  CaptureStderr();
  const Outcome locked = lockPrinter(silent, Flag_Lock);
  GetCapturedStderr();
  EXPECT_EQ(locked, Outcome::Failed);
  EXPECT_EQ(locked.reason(), "The printer does not answer LockPrinter?");
  EXPECT_EQ(silent.wire, "LockPrinter?LockPrinter?LockPrinter?LockPrinter?LockPrinter?");
  EXPECT_EQ(Flag_Lock, 0);
}

TEST_F(CommandChannel, ACancelledJobSendsNoMoreCommandsOrQueries) {
  link.cancelled = true;
  // An answer lies ready, so a query that did go out would be answered. The empty wire shows that
  // the cancel is noticed before anything is written.
  link.answers = {"1"};
  CaptureStderr();
  EXPECT_EQ(command(link, "Event=EndOfPage;"), Outcome::Canceled);
  EXPECT_EQ(checkStatus(link), Outcome::Canceled);
  EXPECT_EQ(lockPrinter(link, Flag_Lock), Outcome::Canceled);
  GetCapturedStderr();
  EXPECT_EQ(link.wire, "");
}

TEST_F(CommandChannel, AWriteThatFailsMeansThePrinterIsGone) {
  link.gone = true;
  CaptureStderr();
  // sendCmd reports the loss as a status value, which command turns into an Outcome.
  EXPECT_EQ(sendCmd(link, "Event=StartOfJob;"), kPrinterGone);
  EXPECT_EQ(command(link, "Event=StartOfJob;"), Outcome::PrinterLost);
  GetCapturedStderr();
  // After a failed write no drain is requested.
  EXPECT_EQ(link.drains, 0);
}

}  // namespace
