#include <gtest/gtest.h>

#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {
namespace {

TEST(ReadReply, MapsStatusesAndBodies) {
  struct Case {
    long status;
    const char* body;
    const char* wantError;  // nullptr: a document
    int httpStatus;         // 0: not an HTTPError
    const char* code;
  };
  const Case cases[] = {
      {200, "{}", nullptr, 0, ""},
      {204, "", "control.tandrel.example: unexpected response", 0, ""},
      {200, "<html>hi</html>", "control.tandrel.example: unexpected response", 0, ""},
      {200, R"({"devices":[)", "control.tandrel.example: unexpected response", 0, ""},
      {401, R"({"error":"revoked"})", "control.tandrel.example: HTTP 401 (revoked)", 401,
       "revoked"},
      {500, "<html><body>Bad gateway</body></html>", "control.tandrel.example: HTTP 500", 500, ""},
      {403, R"({"error":7})", "control.tandrel.example: HTTP 403", 403, ""},
      {404, R"(["error"])", "control.tandrel.example: HTTP 404", 404, ""},
      {302, "", "control.tandrel.example: HTTP 302", 302, ""},
      {409, R"j({"error":"a (b)"})j", "control.tandrel.example: HTTP 409 (a (b))", 409, "a (b)"},
  };
  for (const auto& c : cases) {
    auto r = ReadReply(c.status, c.body);
    if (!c.wantError) {
      EXPECT_TRUE(r) << c.status << " " << c.body;
      continue;
    }
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error().Message(), c.wantError);
    auto h = AsHTTPError(r.error());
    EXPECT_EQ(h.has_value(), c.httpStatus != 0) << c.body;
    EXPECT_EQ(r.error().Is(ErrUnexpectedResponse), c.httpStatus == 0);
    if (h) {
      EXPECT_EQ(h->Status, c.httpStatus);
      EXPECT_EQ(h->Code, c.code);
    }
  }
  // An HTTP error wrapped by a caller is still found.
  auto wrapped = MakeHTTPError(403, "x").Wrap("enroll");
  ASSERT_TRUE(AsHTTPError(wrapped));
  EXPECT_EQ(AsHTTPError(wrapped)->Status, 403);
  EXPECT_FALSE(AsHTTPError(base::Error("control.tandrel.example: HTTP 401")));
}

base::Json doc(const char* text) { return base::ParseJSON(text); }

TEST(Readers, RequiredMembersAndTypes) {
  EXPECT_TRUE(ReadDevices(doc(R"({})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadDevices(doc(R"({"devices":null})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(
      ReadDevices(doc(R"({"devices":[{"revoked":"no"}]})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadDevices(doc(R"([])")).error().Is(ErrUnexpectedResponse));
  auto none = ReadDevices(doc(R"({"devices":[]})"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto devs = ReadDevices(doc(
      R"({"devices":[{"id":"abcdefghijk","name":null,"capability":"agent-host","self":true,"x":1}]})"));
  ASSERT_TRUE(devs);
  ASSERT_EQ(devs->size(), 1u);
  EXPECT_TRUE((*devs)[0].IsSelf);
  EXPECT_TRUE((*devs)[0].IsAgentHost());
  EXPECT_FALSE((*devs)[0].Name);

  EXPECT_TRUE(ReadSSHKeys(doc(R"({"keys":null})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadGrant(doc(R"({"connection":null})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadGrant(doc(R"({})")).error().Is(ErrUnexpectedResponse));
  EXPECT_EQ(ReadGrant(doc(R"({"connection":{"id":"g"}})"))->ID, "g");

  EXPECT_TRUE(ReadTurn(doc(R"({})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadTurn(doc(R"({"turn":{}})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadTurn(doc(R"({"turn":{"urls":null}})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(ReadTurn(doc(R"({"turn":{"urls":[1]}})")).error().Is(ErrUnexpectedResponse));
  auto turn = ReadTurn(doc(R"({"turn":{"urls":[]}})"));
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn->URLs.empty());

  EXPECT_FALSE(*ReadServerMode(doc(R"({"ok":true})")));
  EXPECT_TRUE(*ReadServerMode(doc(R"({"ok":true,"server":true})")));
  EXPECT_TRUE(ReadServerMode(doc(R"({"server":"yes"})")).error().Is(ErrUnexpectedResponse));
  EXPECT_TRUE(*ReadRecorded(doc(R"({"recorded":true})")));
  EXPECT_TRUE(ReadAnyObject(doc(R"({"anything":[1]})")));
  EXPECT_FALSE(ReadAnyObject(doc(R"("ok")")));
  EXPECT_TRUE(
      ReadEnrollBegin(doc(R"({"expiresInSeconds":1.5})")).error().Is(ErrUnexpectedResponse));
  auto done = ReadEnrollComplete(doc(R"({"deviceId":"d","deviceToken":"t","orgSlug":null})"));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->OrgSlug);
  EXPECT_FALSE(done->DeviceTokenExpiresAt);
}

TEST(Records, NamesCommentsAndReports) {
  struct NameCase {
    std::optional<std::string> name;
    const char* id;
    const char* want;
  };
  const NameCase names[] = {
      {std::nullopt, "abcdefghijk", "abcdefgh"},
      {"", "abcdefghijk", "abcdefgh"},
      {std::nullopt, "abcde", "abcde"},
      {"Studio Mac", "abcdefghijk", "Studio Mac"},
  };
  for (const auto& c : names) {
    DeviceInfo d;
    d.ID = c.id;
    d.Name = c.name;
    EXPECT_EQ(d.DisplayName(), c.want) << c.id;
  }
  DeviceInfo d;
  d.Capability = "agent-hostx";
  EXPECT_FALSE(d.IsAgentHost());

  DeviceSSHKey host{"k1", std::nullopt, "ssh-ed25519 AAAA", "agent-host"};
  DeviceSSHKey user{"k2", std::nullopt, "ssh-ed25519 AAAA", std::nullopt};
  EXPECT_EQ(host.AuthorizedKeysComment(), "tandrel-account:machine:k1");
  EXPECT_EQ(user.AuthorizedKeysComment(), "tandrel-account:k2");

  EXPECT_EQ(base::WriteJSON(base::ToJson(Connected("relay", -5))),
            R"({"outcome":"connected","pathKind":"relay","timeToConnectedMs":0})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(Connected("direct", 900000))),
            R"({"outcome":"connected","pathKind":"direct","timeToConnectedMs":600000})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(Failed("ice"))),
            R"({"outcome":"failed","failureStage":"ice"})");
}

}  // namespace
}  // namespace halvorn::p2p::controlplane
