#include "sessions/verbs_test.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/transcript.h"
#include "sessions/verbs.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;
using namespace testing;

base::Json body(std::string_view json) { return base::ParseJSON(json); }

TEST_F(VerbsTest, UnknownSessionComesBeforeUnknownVerb) {
  Session s = liveSession();
  struct Case {
    std::string id, verb;
    int status;
    std::string error;
  } cases[] = {
      {kOther, "close", 404, "unknown session"},
      {kOther, "fly", 404, "unknown session"},
      {s.ID, "fly", 501, "fly isn't available on a native machine"},
      {s.ID, "Close", 501, "Close isn't available on a native machine"},
      {base::ToLowerASCII(s.ID), "unarchive", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = engine->Command(c.id, c.verb, verbBody(base::Json::object()));
    if (c.status == 200) {
      EXPECT_TRUE(r) << c.verb << " on " << c.id << ": ids are found in any case";
      continue;
    }
    ASSERT_FALSE(r) << c.verb;
    auto e = Error::From(r.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Status, c.status) << c.verb;
    EXPECT_EQ(e->Message, c.error) << c.verb;
  }
}

TEST_F(VerbsTest, BadInputGetsTheTablesTexts) {
  const std::string plainName =
      " isn't a plain branch name — git would read it as an option. Rename the branch, then "
      "retry.";
  struct Case {
    std::string verb, body;
    bool live, branch;
    std::string error;
  } cases[] = {
      {"keys", R"({"keys":["a"]})", false, false, "keys required on a live session"},
      {"keys", R"({"keys":[1,true,null]})", true, false, "keys required on a live session"},
      {"keys", R"({"keys":"Enter"})", true, false, "keys required on a live session"},
      {"keys", R"({"keys":["1","2","3","4","5","6","7","8","9","10","11","12","13"]})", true, false,
       "keys required on a live session"},
      {"send", R"({"text":""})", true, false, "text required"},
      {"send", R"({"text":7})", true, false, "text required"},
      {"rename", R"({"title":" \t "})", true, false, "title required"},
      {"rename", R"({"title":["x"]})", true, false, "title required"},
      {"review", R"({})", true, false, "op must be add, remove, viewed or send"},
      {"review", R"({"op":"ADD","text":"x"})", true, false,
       "op must be add, remove, viewed or send"},
      {"review", R"({"op":"add","text":"  "})", true, false, "text required"},
      {"review", R"({"op":"remove","comment":"c1"})", true, false, "comment required"},
      {"review", R"({"op":"remove","comment":5})", true, false, "comment required"},
      {"review", R"({"op":"viewed","path":null})", true, false, "path required"},
      {"branch-merge", R"({})", true, false, "not a branch session"},
      {"branch-pr", R"({})", true, false, "not a branch session"},
      {"branch-request", R"({})", true, false, "not a branch session"},
      {"branch-discard", R"({})", true, false, "not a branch session"},
      {"branch-merge", R"({"into":"-x"})", true, true, "“-x”" + plainName},
      {"branch-merge", R"({"into":"--upload-pack=evil"})", true, true,
       "“--upload-pack=evil”" + plainName},
      {"branch-pr", R"({"into":"a..b"})", true, true, "“a..b”" + plainName},
      {"branch-request", R"({"into":"main@{1}"})", true, true, "“main@{1}”" + plainName},
  };
  for (const auto& c : cases) {
    fresh();
    Session s = c.branch ? branchSession() : c.live ? liveSession() : endedSession();
    auto r = engine->Command(s.ID, c.verb, verbBody(body(c.body)));
    ASSERT_FALSE(r) << c.verb << " " << c.body;
    auto e = Error::From(r.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Status, 400) << c.verb << " " << c.body;
    EXPECT_EQ(e->Message, c.error) << c.verb << " " << c.body;
    EXPECT_EQ(*engine->Session(s.ID), s) << c.verb << ": a refused verb changes nothing";
  }
  engine->WaitBackground();
  EXPECT_TRUE(host.pastes.empty() && host.keys.empty());
}

TEST_F(VerbsTest, OptionLikeBranchOfTheSessionIsCheckedFirst) {
  Session s = branchSession("--all");
  auto r = engine->Command(s.ID, "branch-merge", verbBody(body(R"({"into":"-x"})")));
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::From(r.error())->Message,
            "“--all” isn't a plain branch name — git would read it as an option. Rename the "
            "branch, then retry.");
  EXPECT_TRUE(git.calls.empty()) << "no git command ran";
}

TEST_F(VerbsTest, EndingVerbsChangeTheRecordAndKillOnlyTheirOwnWindow) {
  struct Case {
    std::string verb;
    bool reused;  // the window index now holds another session's window
  } cases[] = {{"close", false},  {"close", true},  {"archive", false}, {"archive", true},
               {"delete", false}, {"delete", true}, {"forget", false},  {"forget", true}};
  for (const auto& c : cases) {
    fresh();
    Session s = liveSession();
    if (c.reused) host.windows[0].Options["@tandrel_session"] = kOther;
    ASSERT_EQ(engine->Snapshot().Windows.size(), 1u) << "the picture is fresh before the verb";
    ASSERT_TRUE(engine->Command(s.ID, c.verb, verbBody(base::Json::object()))) << c.verb;
    EXPECT_EQ(host.windows.size(), c.reused ? 1u : 0u) << c.verb << " reused=" << c.reused;
    auto after = engine->Session(s.ID);
    if (c.verb == "forget") {
      EXPECT_FALSE(after);
      EXPECT_EQ(slurp(paths::SessionsFile()), "[]");
      continue;
    }
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->WindowIndex) << c.verb;
    EXPECT_EQ(after->DeletedAt.has_value(), c.verb == "delete") << c.verb;
    EXPECT_EQ(after->ArchivedAt.has_value(), c.verb == "archive") << c.verb;
    if (c.verb != "delete") {
      EXPECT_EQ(after->AgentAlive, false) << c.verb;
      EXPECT_TRUE(after->EndedAt) << c.verb;
    }
    // The next picture no longer shows a window the verb killed.
    EXPECT_EQ(engine->Snapshot().Windows.size(), host.windows.size()) << c.verb;
  }
}

TEST_F(VerbsTest, ArchiveOfAClosedSessionKeepsItsEnd) {
  Session s = endedSession();
  const Time ended = *s.EndedAt;
  ASSERT_TRUE(engine->Command(s.ID, "archive", verbBody(base::Json::object())));
  auto after = engine->Session(s.ID);
  EXPECT_EQ(after->EndedAt, ended);
  EXPECT_TRUE(after->ArchivedAt);
  ASSERT_TRUE(engine->Command(s.ID, "unarchive", verbBody(base::Json::object())));
  EXPECT_FALSE(engine->Session(s.ID)->ArchivedAt);
}

TEST_F(VerbsTest, RelaunchesStartTheAgentWithTheRightArguments) {
  struct Case {
    std::string name, verb, body;
    std::optional<std::string> transcript, opening;
    std::vector<std::string> tail;  // the arguments after the agent's wiring
  } cases[] = {
      {"resume continues the latest", "resume", "{}", std::nullopt, "first", {"--continue"}},
      {"resume of a conversation",
       "resume",
       R"({"message":"go on"})",
       "T-1",
       std::nullopt,
       {"--resume", "T-1", "go on"}},
      {"send when not live",
       "send",
       R"({"text":"hi there"})",
       std::nullopt,
       std::nullopt,
       {"--continue", "hi there"}},
      {"restart resumes the conversation", "restart", "{}", "T-2", "first", {"--resume", "T-2"}},
      {"restart with no conversation", "restart", "{}", "", "first", {"first"}},
      {"restart of a fresh session", "restart", "{}", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    fresh();
    Session s = endedSession();
    s.AgentTranscriptID = c.transcript;
    s.OpeningMessage = c.opening;
    s.ArchivedAt = Now();
    engine->Put(s);
    ASSERT_TRUE(engine->Command(s.ID, c.verb, verbBody(body(c.body)))) << c.name;
    ASSERT_EQ(host.created.size(), 1u) << c.name;
    const auto& req = host.created[0];
    EXPECT_EQ(agentArgs(req.Argv), c.tail) << c.name;
    EXPECT_EQ(req.Cwd, testing::HomeDir()) << c.name;
    EXPECT_EQ(req.Options.at("@tandrel_session"), s.ID);
    EXPECT_EQ(req.Options.at("@display"), s.Title);
    auto after = engine->Session(s.ID);
    EXPECT_EQ(after->WindowIndex, 0) << c.name;
    EXPECT_FALSE(after->EndedAt) << c.name;
    EXPECT_FALSE(after->ArchivedAt) << c.name;
    EXPECT_TRUE(after->ResumedAt && after->LaunchingSince) << c.name;
    EXPECT_EQ(after->LaunchDisplay, s.Title);
  }
}

TEST_F(VerbsTest, RelaunchOfACloneStartsInTheCloneWhenItIsThere) {
  const std::string parent = testing::TempDir();
  for (bool cloned : {false, true}) {
    fresh();
    if (cloned) fs::create_directories(parent + "/repo");
    Session s = endedSession();
    s.Cwd = parent;
    s.CloneURL = "https://example.com/x/repo.git";
    engine->Put(s);
    ASSERT_TRUE(engine->Command(s.ID, "resume", verbBody(base::Json::object())));
    ASSERT_EQ(host.created.size(), 1u);
    EXPECT_EQ(host.created[0].Cwd, cloned ? parent + "/repo" : parent);
    EXPECT_EQ(engine->Session(s.ID)->Cwd, parent) << "the stored folder stays";
    EXPECT_EQ(host.created[0].Argv[0], agentPath("claude")) << "no second clone";
  }
}

TEST_F(VerbsTest, ResumeOfALiveSessionTypesOrOnlyUnarchives) {
  Session s = liveSession();
  s.ArchivedAt = Now();
  engine->Put(s);
  ASSERT_TRUE(engine->Command(s.ID, "resume", verbBody(base::Json::object())));
  engine->WaitBackground();
  EXPECT_TRUE(host.pastes.empty());
  Session want = s;
  want.ArchivedAt.reset();
  EXPECT_EQ(*engine->Session(s.ID), want) << "only archivedAt changed";

  ASSERT_TRUE(engine->Command(s.ID, "resume", verbBody(body(R"({"message":"next step"})"))));
  ASSERT_TRUE(engine->Command(s.ID, "send", verbBody(body(R"({"text":" spaced "})"))));
  engine->WaitBackground();
  EXPECT_TRUE(host.created.empty()) << "a live session is not relaunched";
  std::vector<std::string> pasted;
  for (const auto& [index, text] : host.pastes) pasted.push_back(text);
  std::sort(pasted.begin(), pasted.end());
  EXPECT_EQ(pasted, (std::vector<std::string>{" spaced ", "next step"}));
}

TEST_F(VerbsTest, TypingAndKeysSkipAWindowThatIsNoLongerTheSessions) {
  Session s = liveSession();
  host.windows[0].Options["@tandrel_session"] = kOther;
  ASSERT_TRUE(engine->Command(s.ID, "send", verbBody(body(R"({"text":"secret"})"))));
  ASSERT_TRUE(engine->Command(s.ID, "keys", verbBody(body(R"({"keys":["y","Enter"]})"))));
  engine->WaitBackground();
  EXPECT_TRUE(host.pastes.empty());
  EXPECT_TRUE(host.keys.empty());
}

TEST_F(VerbsTest, KeysArriveInOrderWithNonStringsSkipped) {
  Session s = liveSession();
  ASSERT_TRUE(
      engine->Command(s.ID, "keys", verbBody(body(R"({"keys":["Down",2,"Down",null,"Enter"]})"))));
  engine->WaitBackground();
  std::vector<std::string> keys;
  for (const auto& [index, key] : host.keys) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Down", "Down", "Enter"}));
}

TEST_F(VerbsTest, RenameNicknameAndLinksStoreTheirFields) {
  Session s = liveSession();
  ASSERT_TRUE(engine->Command(s.ID, "rename", verbBody(body(R"({"title":"  New name "})"))));
  auto after = engine->Session(s.ID);
  EXPECT_EQ(after->Title, "New name");
  EXPECT_EQ(after->LaunchDisplay, "New name");
  EXPECT_EQ(after->UserTitled, true);
  EXPECT_EQ(host.Option(0, "@display"), "New name");

  struct Nick {
    std::string in;
    std::optional<std::string> want;
  } nicks[] = {{"@@bob@ ", "bob"}, {"@", std::nullopt}, {"  ", std::nullopt}, {"a@b", "a@b"}};
  for (const auto& n : nicks) {
    ASSERT_TRUE(engine->Command(s.ID, "nickname", verbBody(base::Json{{"nickname", n.in}})));
    EXPECT_EQ(engine->Session(s.ID)->Nickname, n.want) << n.in;
  }

  const std::string parent = "aaaaaaaa-0000-4000-8000-00000000000a";
  ASSERT_TRUE(engine->Command(
      s.ID, "delegation-link",
      verbBody(base::Json{{"parentSessionID", parent}, {"delegationID", "not an id"}})));
  after = engine->Session(s.ID);
  EXPECT_EQ(after->ParentSessionID, base::ToUpperASCII(parent));
  EXPECT_FALSE(after->DelegationID);
  ASSERT_TRUE(engine->Command(s.ID, "delegation-link", verbBody(base::Json::object())));
  EXPECT_FALSE(engine->Session(s.ID)->ParentSessionID);
}

TEST_F(VerbsTest, ReviewCommentsAreAddedRemovedViewedAndSentOnce) {
  Session s = liveSession();
  auto add = [&](std::string_view json) {
    ASSERT_TRUE(engine->Command(s.ID, "review", verbBody(body(json))));
  };
  add(R"({"op":"add","text":" fix this ","file":"a.cc","line":12.9})");
  add(R"({"op":"add","text":"and that","file":""})");
  add(R"({"op":"add","text":"drop me","line":"3"})");
  auto comments = engine->Session(s.ID)->ReviewComments;
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].Text, "fix this");
  EXPECT_EQ(comments[0].Line, 12);
  EXPECT_EQ(comments[1].File, "");
  EXPECT_FALSE(comments[2].Line) << "a line that is not a number";
  EXPECT_EQ(ParseUUID(comments[0].ID), comments[0].ID);

  add(base::WriteJSON(
      base::Json{{"op", "remove"}, {"comment", base::ToLowerASCII(comments[2].ID)}}));
  EXPECT_EQ(engine->Session(s.ID)->ReviewComments.size(), 2u);

  add(R"({"op":"viewed","path":"a.cc","fingerprint":"f1"})");
  EXPECT_EQ(engine->Session(s.ID)->ReviewViewed,
            (std::map<std::string, std::string>{{"a.cc", "f1"}}));
  add(R"({"op":"viewed","path":"a.cc","fingerprint":1})");
  EXPECT_TRUE(engine->Session(s.ID)->ReviewViewed.empty());

  auto sent = engine->Command(s.ID, "review", verbBody(body(R"({"op":"send"})")));
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, body(R"({"ok":true,"sent":2})"));
  engine->WaitBackground();
  ASSERT_EQ(host.pastes.size(), 1u);
  EXPECT_EQ(host.pastes[0].second,
            "Review comments on your changes — address each one, then reply briefly with what "
            "you changed:\n\n1. `a.cc` line 12: fix this\n2. ``: and that");
  const Session stamped = engine->Session(s.ID).value();
  for (const auto& c : stamped.ReviewComments) EXPECT_TRUE(c.SentAt);
  auto again = engine->Command(s.ID, "review", verbBody(body(R"({"op":"send"})")));
  EXPECT_EQ(*again, body(R"({"ok":true,"sent":0})"));

  add(base::WriteJSON(base::Json{{"op", "remove"}, {"comment", comments[0].ID}}));
  add(base::WriteJSON(base::Json{{"op", "remove"}, {"comment", comments[1].ID}}));
  EXPECT_EQ(slurp(paths::SessionsFile()).find("reviewComments"), std::string::npos)
      << "an empty list is left out";
}

TEST(ReviewMessage, NumbersEachCommentWithItsPlace) {
  auto comment = [](std::string text, std::optional<std::string> file,
                    std::optional<int64_t> line) {
    ReviewComment c;
    c.Text = std::move(text);
    c.File = std::move(file);
    c.Line = line;
    return c;
  };
  struct Case {
    std::vector<ReviewComment> comments;
    std::string want;
  } cases[] = {
      {{comment("tidy", std::nullopt, std::nullopt)},
       "A review comment on your changes — address it, then reply briefly with what you "
       "changed:\n\n1. tidy"},
      {{comment("a\nb", "x.go", 3), comment("c", "y.go", std::nullopt),
        comment("d", std::nullopt, 9)},
       "Review comments on your changes — address each one, then reply briefly with what you "
       "changed:\n\n1. `x.go` line 3: a\nb\n2. `y.go`: c\n3. d"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReviewMessage(c.comments), c.want);
}

TEST(LoginErr, KeepsASignInStatusAndMakesOthersInternal) {
  EXPECT_FALSE(loginErr(std::nullopt));
  struct Case {
    agents::LoginError in;
    int status;
  } cases[] = {{{501, "no sign-in"}, 501}, {{400, "bad code"}, 400}, {{0, "odd"}, 500}};
  for (const auto& c : cases) {
    auto e = Error::From(*loginErr(c.in));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Status, c.status);
    EXPECT_EQ(e->Message, c.in.Message);
  }
}

// U7: a verb's changes and one made while it waited on the pane host both survive.
TEST_F(VerbsTest, AVerbKeepsAFieldSetWhileItRan) {
  struct Case {
    std::string verb, body, op;
    bool live;
  } cases[] = {
      {"restart", "{}", "new-window", true},
      {"resume", "{}", "new-window", false},
      {"close", "{}", "kill", true},
      {"archive", "{}", "kill", true},
      {"rename", R"({"title":"Renamed"})", "set-option", true},
      {"branch-discard", "{}", "kill", true},
  };
  for (const auto& c : cases) {
    fresh();
    Session s = c.verb == "branch-discard" ? branchSession()
                : c.live                   ? liveSession()
                                           : endedSession();
    {
      std::lock_guard lock(host.mu);
      host.onCall = [&, op = c.op](const std::string& called) {
        if (called != op) return;
        PartsOf(*engine).store.Update(s.ID, [](Session& r) {
          r.AgentTranscriptID = "SEEN-MEANWHILE";
          r.TranscriptPath = "/home/ubuntu/t.jsonl";
        });
      };
    }
    ASSERT_TRUE(engine->Command(s.ID, c.verb, verbBody(body(c.body)))) << c.verb;
    {
      std::lock_guard lock(host.mu);
      host.onCall = nullptr;
    }
    engine->WaitBackground();
    auto after = engine->Session(s.ID);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->AgentTranscriptID, "SEEN-MEANWHILE") << c.verb;
    EXPECT_EQ(after->TranscriptPath, "/home/ubuntu/t.jsonl") << c.verb;
    if (c.verb == "rename") {
      EXPECT_EQ(after->Title, "Renamed");
    }
    if (c.verb == "close" || c.verb == "archive") {
      EXPECT_FALSE(after->WindowIndex);
    }
    if (c.verb == "restart" || c.verb == "resume") {
      EXPECT_TRUE(after->ResumedAt);
    }
    if (c.verb == "branch-discard") {
      EXPECT_TRUE(after->DeletedAt);
    }
  }
}

TEST_F(VerbsTest, AVerbThatRacedNothingStoresWhatAWholeRecordWouldHave) {
  Session s = liveSession();
  ASSERT_TRUE(engine->Command(s.ID, "rename", verbBody(body(R"({"title":"T"})"))));
  Session want = s;
  want.Title = "T";
  want.LaunchDisplay = "T";
  want.UserTitled = true;
  EXPECT_EQ(slurp(paths::SessionsFile()), EncodeSessions({want}));
}

TEST(ClaudeProjectDir, KeepsOnlyASCIILettersAndDigits) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\Users\\me\\my.project", "C--Users-me-my-project"},
      {"/home/me/my project", "-home-me-my-project"},
      {"/tmp/caf\u00e9", "-tmp-caf-"},
      {"/x/\U0001F600y", "-x---y"},
      {"/a/\xff", "-a--"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClaudeProjectDir(c.in), c.want) << c.in;
}

TEST(Newest, TakesTheLatestFileWithTheEarlierNameOnATie) {
  const std::string dir = testing::TempDir();
  auto file = [&](const std::string& name, int age) {
    std::ofstream(dir + "/" + name) << name;
    fs::last_write_time(dir + "/" + name,
                        fs::file_time_type::clock::now() - std::chrono::hours(age));
  };
  EXPECT_EQ(newest(dir, ".jsonl"), "") << "an empty folder";
  EXPECT_EQ(newest(dir + "/missing", ".jsonl"), "");
  file("b.jsonl", 5);
  file("old.jsonl", 9);
  file("c.txt", 0);
  EXPECT_EQ(newest(dir, ".jsonl"), dir + "/b.jsonl");
  fs::create_directory(dir + "/new.jsonl");
  EXPECT_EQ(newest(dir, ".jsonl"), dir + "/b.jsonl") << "folders never count";
  fs::last_write_time(dir + "/old.jsonl", fs::last_write_time(dir + "/b.jsonl"));
  file("a.jsonl", 9);
  fs::last_write_time(dir + "/a.jsonl", fs::last_write_time(dir + "/b.jsonl"));
  EXPECT_EQ(newest(dir, ".jsonl"), dir + "/a.jsonl") << "a tie goes to the earlier name";
}

TEST_F(VerbsTest, TranscriptPrefersThePinnedFileThenTheConversationThenTheNewest) {
  const std::string project =
      testing::HomeDir() + "/.claude/projects/" + ClaudeProjectDir(testing::HomeDir() + "/proj");
  fs::create_directories(project);
  fs::create_directories(testing::HomeDir() + "/proj");
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  write(project + "/older.jsonl", "newest\n");
  write(project + "/conv.jsonl", "by id\n");
  fs::last_write_time(project + "/conv.jsonl",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  write(testing::HomeDir() + "/pinned.jsonl", "pinned\n");

  Session s = endedSession();
  s.Cwd = "/home/ubuntu/proj";
  engine->Put(s);
  EXPECT_EQ(engine->Transcript(s.ID), "newest\n");
  s.AgentTranscriptID = "conv";
  engine->Put(s);
  EXPECT_EQ(engine->Transcript(s.ID), "by id\n");
  s.TranscriptPath = "/home/ubuntu/pinned.jsonl";
  engine->Put(s);
  EXPECT_EQ(engine->Transcript(base::ToLowerASCII(s.ID)), "pinned\n");
  s.TranscriptPath = "/home/ubuntu/gone.jsonl";
  engine->Put(s);
  EXPECT_EQ(engine->Transcript(s.ID), "by id\n") << "a pinned file that is gone";
  EXPECT_FALSE(engine->Transcript(kOther));
  s.Cwd = "/home/ubuntu/elsewhere";
  s.TranscriptPath.reset();
  engine->Put(s);
  EXPECT_FALSE(engine->Transcript(s.ID));
}

TEST_F(VerbsTest, TranscriptReturnsTheLastPartOfALargeFile) {
  const std::string path = testing::TempDir() + "/big.jsonl";
  std::string bytes;
  bytes.reserve(kTranscriptTail + 3 * kTranscriptPiece / 2);
  for (size_t i = 0; bytes.size() < kTranscriptTail + 3 * kTranscriptPiece / 2; ++i) {
    bytes += std::to_string(i) + ",";
  }
  ASSERT_TRUE(writeFile(path, bytes, 0600));
  Session s = endedSession();
  s.TranscriptPath = path;
  engine->Put(s);
  auto tail = engine->Transcript(s.ID);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), kTranscriptTail);
  EXPECT_TRUE(*tail == std::string_view(bytes).substr(bytes.size() - kTranscriptTail));
}

}  // namespace
}  // namespace halvorn::sessions
