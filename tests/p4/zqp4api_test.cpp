/*
 * Runs the source-control wrapper against a depot served in process and checks the commands it
 * sends, the paths it returns and the error codes it raises. A CZQP4Api checks its arguments,
 * connects when a command first needs it, runs the command through the kit backend and turns the
 * logged answer into results or an exception. The backend is global state: tests that swap it must
 * put the depot back or leave that to the fixture. The depot records its calls, so many checks
 * count Init and Final.
 */
#include "p4/zqp4api.h"

#include <gtest/gtest.h>

#include "p4/P4TestSupport.h"

using namespace ZQP4API;
using KvxTest::DepotTest;

namespace {

using Lines = std::vector<std::string>;

// The code, argument and debug message of what f throws (code 0: nothing).
struct Raised {
  // Stays 0 when nothing was thrown, so a comparison with an expected code also fails if the
  // exception is missing.
  uint32_t code = 0;
  std::string argument, debug, full;
};

template <class F>
Raised Catch(F f) {
  Raised r;
  try {
    f();
  } catch (CZQP4ApiError& e) {
    // Catch copies the texts into strings because the exception object is gone once the handler
    // ends. An exception of another type passes through to the test framework.
    r.code = e.GetCode();
    r.argument = e.GetArgument();
    r.debug = e.GetDebugMessage();
    r.full = e.what();
  }
  return r;
}

// Answers every command with fixed information lines.
class FixedBackend : public KitBackend {
 public:
  explicit FixedBackend(Lines lines) : lines_(std::move(lines)) {}
  void Init(const KitConnection&, Error*) override {}
  void Final(const KitConnection&, Error*) override {}
  bool Dropped(const KitConnection&) override { return false; }
  void Run(const KitConnection&, const std::string&, const std::vector<std::string>&, ClientUser* user) override {
    // The lines arrive as plain information, the same for each command, so a test can hand the
    // wrapper an answer that the depot would not give.
    for (const auto& l : lines_) user->OutputInfo('0', l.c_str());
  }

 private:
  Lines lines_;
};

}  // namespace

class Wrapper : public DepotTest {};

TEST_F(Wrapper, WhereMapsADepotPathAndEscapesWildcards) {
  CZQP4Api api("perforce:1666", "build", 1);
  std::string depot, client, local;
  api.Where("//depot/app/a*.txt", depot, client, local);
  EXPECT_EQ(depot_.CallLines(), (Lines{"Init perforce:1666 build", "Run where //depot/app/a%2a.txt"}));
  // at() throws if the key is absent, so this checks that "tag" was set at all, not just that its
  // value is empty.
  EXPECT_EQ(depot_.Calls()[0].connection.protocol.at("tag"), "");
  EXPECT_EQ(depot, "//depot/app/a*.txt");
  EXPECT_EQ(client, "//build/prod/a*.txt");
  // The "*" travels as %2a. The depot and client paths get it back, while the local path keeps the
  // escaped form.
  EXPECT_EQ(local, "C:\\ws\\prod\\a%2a.txt");
  EXPECT_STREQ(api.GetPath("//depot/app/...", 2), "C:\\ws\\prod\\...");
  EXPECT_STREQ(api.GetPath("//depot/app/...", 1), "//build/prod/...");
  EXPECT_STREQ(api.GetPath("//depot/app/...", 0), "//depot/app/...");

  // Kinds 0, 1 and 2 select the depot, client and local path; another number is refused and
  // returned as text in the argument.
  Raised kind = Catch([&] { api.GetPath("//depot/app/...", 3); });
  EXPECT_EQ(kind.code, 66037u);
  EXPECT_EQ(kind.argument, "3");

  depot_.ClearCalls();
  api.Where("", depot, client, local);
  api.Where(nullptr, depot, client, local);
  // The three strings still held the results of the first Where, so an empty or null path has to
  // clear them, and it does so without running a command.
  EXPECT_EQ(depot + client + local, "");
  EXPECT_TRUE(depot_.Calls().empty());
}

TEST_F(Wrapper, SyncSendsOptionsThenThePathWithItsRevision) {
  CZQP4Api api("perforce:1666", "build", 1);
  api.Sync("//depot/app/...", 3, true, true);
  EXPECT_EQ(depot_.CallLines().back(), "Run sync -f -n //depot/app/...#3");
  api.Sync("//depot/app/a.txt", 1, false);
  EXPECT_EQ(depot_.CallLines().back(), "Run sync //depot/app/a.txt#1");
  EXPECT_EQ(KvxTest::ReadFile(Host("ws/prod/a.txt")), "one");
  // Alone, a revision would name every file of the client: it joins the path.
  EXPECT_FALSE(KvxTest::Exists(Host("ws/prod/b/c.txt")));
}

TEST_F(Wrapper, PathsThatAreNotDepotPathsAreRefusedBeforeConnecting) {
  CZQP4Api api("perforce:1666", "build", 1);
  std::string a, b, c;
  struct Case {
    const char* path;
    bool sync;
    const char* operation;
  } cases[] = {{nullptr, true, "Sync"},         {"", true, "Sync"},     {"-f", true, "Sync"},
               {"C:\\ws\\x", true, "Sync"},     {"-f", false, "Where"}, {"C:\\ws\\x", false, "Where"},
               {"//depot/a\nb", false, "Where"}};
  // Sync refuses null and empty paths, whereas Where answers them with empty results, so they
  // appear here for Sync alone. A path such as "-f" would otherwise reach the command as an
  // option.
  for (const Case& k : cases) {
    Raised r = Catch([&] { k.sync ? api.Sync(k.path, 0, false) : api.Where(k.path, a, b, c); });
    EXPECT_EQ(r.code, 66004u) << (k.path ? k.path : "null");
    EXPECT_EQ(r.argument, k.operation);
  }
  // The constructor does not connect by itself, and each refusal comes before a command would.
  EXPECT_EQ(depot_.Count("Init"), 0);
}

TEST_F(Wrapper, ModeZeroClosesAfterEachCommandOtherModesKeepTheConnection) {
  {
    CZQP4Api api("perforce:1666", "build", 0);
    api.Sync("//depot/app/a.txt", 0, false);
    api.Sync("//depot/app/b/c.txt", 0, false);
    EXPECT_EQ(depot_.Count("Init"), 2);
    EXPECT_EQ(depot_.Count("Final"), 2);
  }
  depot_.ClearCalls();
  {
    CZQP4Api api("perforce:1666", "build", 1);
    std::string a, b, c;
    api.Where("//depot/app/a.txt", a, b, c);
    api.Where("//depot/app/a.txt", a, b, c);
    EXPECT_EQ(depot_.Count("Init"), 1);
    EXPECT_EQ(depot_.Count("Final"), 0);
    // A lost connection is closed and opened again.
    depot_.DropAfter(2);
    // Two commands have run, so this third one finds the connection dropped. It closes the old one
    // (Final 1) and opens another (Init 2); the destructor then adds the second Final.
    api.Where("//depot/app/a.txt", a, b, c);
    EXPECT_EQ(depot_.Count("Init"), 2);
    EXPECT_EQ(depot_.Count("Final"), 1);
  }
  EXPECT_EQ(depot_.Count("Final"), 2);
}

TEST_F(Wrapper, UpToDateIsInformationAndFailuresCarryTheLog) {
  CZQP4Api api("perforce:1666", "build", 1);
  api.Sync("//depot/app/...", 0, false);
  api.Sync("//depot/app/...", 0, false);
  // The log holds the last command alone: nothing of the first sync, which updated the files, is
  // left in it.
  EXPECT_EQ(std::string(api.GetLog()), "\ninfo:  //depot/app/... - file(s) up-to-date.");

  Raised outside = Catch([&] { api.Sync("//depot/other/x.txt", 0, false); });
  // The first failure was for a file that the depot did not have. Now it exists but lies outside
  // the client's view: another cause with the same code.
  Put("server/depot/other/x.txt#1", "x");
  Raised notInView = Catch([&] { api.Sync("//depot/other/x.txt", 0, false); });
  for (const Raised* r : {&outside, &notInView}) {
    EXPECT_EQ(r->code, 66012u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r->argument.rfind("\nerror: //depot/other/x.txt - ", 0), 0u) << r->argument;
    EXPECT_EQ(r->debug, r->argument);
  }
  EXPECT_NE(notInView.argument.find("not in client view"), std::string::npos);
}

TEST_F(Wrapper, AConnectionThatCannotBeOpenedRaisesOpenFail) {
  KvxTest::ScopedDebugLog log;
  Raised unserved = Catch([] {
    CZQP4Api api("bad:1666", "build", 1);
    api.Sync("//depot/app/...", 0, false);
  });
  EXPECT_EQ(unserved.code, 66000u);
  EXPECT_EQ(unserved.argument, "error: Cannot open connection to server bad:1666");
  EXPECT_NE(log.Content().find("port 'bad:1666' is not served"), std::string::npos) << log.Content();

  // Without a backend of its own the kit refuses every port.
  SetKitBackend(nullptr);
  Raised none = Catch([] {
    CZQP4Api api("bad:1666", "build", 1);
    // Connect raises the error directly, while the case above meets it on the first command.
    api.Connect();
  });
  EXPECT_EQ(none.code, 66000u);
  EXPECT_EQ(none.argument, "error: Cannot open connection to server bad:1666");
  EXPECT_NE(log.Content().find("No source-control client is available on this system; port 'bad:1666' is refused."),
            std::string::npos);

  // An option in place of a port never reaches a backend.
  SetKitBackend(&depot_);
  Raised option = Catch([] { CZQP4Api("-x", "build", 1).Connect(); });
  EXPECT_EQ(option.code, 66000u);
  // The single Init is from the first case: the second ran without the depot, and "-x" was refused
  // before reaching it.
  EXPECT_EQ(depot_.Count("Init"), 1);
}

TEST_F(Wrapper, AWhereAnswerOfAnotherFormRaisesDiskMapProblem) {
  // Where expects exactly one line with a depot, a client and a drive-letter path. These answers
  // have a local path without a drive, one line too many, a field missing, no paths at all, and no
  // line.
  const Lines answers[] = {
      {"//depot/a //build/a /home/a"},
      {"//depot/a //build/a C:\\a", "//depot/b //build/b C:\\b"},
      {"//depot/a C:\\a"},
      {":"},
      {},
  };
  for (const Lines& answer : answers) {
    // Declared before api, so that it is destroyed after it and is still there when api's
    // destructor closes the connection.
    FixedBackend fixed(answer);
    SetKitBackend(&fixed);
    CZQP4Api api("perforce:1666", "build", 1);
    std::string a, b, c;
    Raised r = Catch([&] { api.Where("//depot/a", a, b, c); });
    EXPECT_EQ(r.code, 66001u) << (answer.empty() ? "" : answer[0]);
    // The full text is the source position and code, a blank line, then the debug message, which
    // here is the command's log.
    EXPECT_EQ(r.full, "zqp4api(1875): IInstallerError 66001\n\n" + std::string(api.GetLog()) + "\n");
  }
  // Points the kit away from the last FixedBackend, whose lifetime ended with the loop.
  SetKitBackend(&depot_);
}

TEST_F(Wrapper, ClientUserKeepsTheWorstErrorAndTaggedLines) {
  ZQClientUser user;
  Error warn, info;
  warn.Set(E_WARN, EV_EMPTY, "//x - file(s) up-to-date.");
  info.Set(E_INFO, EV_NONE, "note");
  user.HandleError(&info);
  user.HandleError(&warn);
  // The up-to-date warning is marked EV_EMPTY and counts as information, so it does not replace
  // the kept error, although E_WARN ranks above E_INFO.
  EXPECT_EQ(user.GetError().GetSeverity(), E_INFO);
  // The length decides, not the terminator: 2 of the 3 characters reach the log.
  user.OutputText("abc", 2);
  EXPECT_EQ(user.GetLog(), "\nerror: note\ninfo:  //x - file(s) up-to-date.\ntext:  ab");
  EXPECT_EQ(user.GetErrors(), "\nnote");
  StrBuf input;
  user.SetInput("answer");
  user.InputData(&input, nullptr);
  EXPECT_STREQ(input.Text(), "answer");
  StrDict record;
  Raised r = Catch([&] { user.OutputStat(&record); });
  // Tagged records are not accepted: the callback raises an error, and since no debug message was
  // given, the full text shows a placeholder.
  EXPECT_EQ(r.code, 66015u);
  EXPECT_EQ(r.full, "zqclientuser(95): IInstallerError 66015\n\n<No Debug Message>\n");
}

TEST_F(Wrapper, TheDepotWritesOnlyBelowTheClientRoot) {
  // The view climbs out of C:\ws with "..". The two checks at the end cover both places where
  // "out" could appear: in the root of C: and beside its host folder.
  depot_.AddClient("escape", "C:\\ws", {"//depot/app/... //escape/../../out/..."});
  CZQP4Api api("perforce:1666", "escape", 1);
  Raised r = Catch([&] { api.Sync("//depot/app/...", 0, true); });
  EXPECT_EQ(r.code, 66012u);
  EXPECT_NE(r.argument.find("not in client view"), std::string::npos) << r.argument;
  EXPECT_FALSE(KvxTest::Exists(Host("out")));
  EXPECT_FALSE(KvxTest::Exists(dir_ / "out"));
}
