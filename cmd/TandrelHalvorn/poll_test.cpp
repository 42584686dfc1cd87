#include "poll.h"

#include <gtest/gtest.h>

namespace halvorn::tray {
namespace {

using base::Json;

TEST(ReadTrayView, StateAndTooltip) {
  Json needs = Json::parse(R"({"vms":[{"tabs":[{"agentStatus":"working"}]},
                                      {"tabs":[7,{"agentStatus":"needsInput"}]}]})");
  struct Case {
    const char* name;
    int code;
    Json status, state;
    TrayState want;
    std::string tooltip;
  } cases[] = {
      {"daemon down", 0, Json{{"error", "dial"}}, needs, trayIdle, "Tandrel Halvorn — not running"},
      {"error status", 500, Json::object(), Json::object(), trayIdle,
       "Tandrel Halvorn — not running"},
      {"running", 200, Json::parse(R"({"attach":{"linked":false,"target":{"name":"kelm"}}})"),
       Json::object(), trayIdle, "Tandrel Halvorn"},
      {"attached", 200, Json::parse(R"({"attach":{"linked":true,"target":{"name":"kelm-1"}}})"),
       Json::object(), trayAttached, "Tandrel Halvorn — attached to kelm-1"},
      {"device name first", 200,
       Json::parse(
           R"({"attach":{"linked":true,"target":{"name":"t","device":{"name":"Studio"}}}})"),
       Json::object(), trayAttached, "Tandrel Halvorn — attached to Studio"},
      {"attached without a name", 200, Json::parse(R"({"attach":{"linked":true,"target":{}}})"),
       Json::object(), trayAttached, "Tandrel Halvorn — attached to <nil>"},
      {"a number as name", 200, Json::parse(R"({"attach":{"linked":true,"target":{"name":42}}})"),
       Json::object(), trayAttached, "Tandrel Halvorn — attached to 42"},
      {"linked as text", 200, Json::parse(R"({"attach":{"linked":"true"}})"), Json::object(),
       trayIdle, "Tandrel Halvorn"},
      {"needs you", 200, Json::object(), needs, trayNeedsYou,
       "Tandrel Halvorn — an agent needs you"},
      {"attached and needs you", 200,
       Json::parse(R"({"attach":{"linked":true,"target":{"device":{"name":"kelm"}}}})"), needs,
       trayNeedsYou, "Tandrel Halvorn — attached to kelm — an agent needs you"},
      {"odd state", 200, Json::object(),
       Json::parse(R"({"vms":[1,{"tabs":"x"},{"tabs":[{"agentStatus":1}]}]})"), trayIdle,
       "Tandrel Halvorn"},
  };
  for (const auto& c : cases) {
    TrayView v = ReadTrayView(c.code, c.status, c.state);
    EXPECT_EQ(v.State, c.want) << c.name;
    EXPECT_EQ(v.Tooltip, c.tooltip) << c.name;
  }
}

TEST(PollTriple, ChangesWithEachPart) {
  TrayView v{trayAttached, "Tandrel Halvorn — attached to kelm"};
  std::string base = PollTriple(v, true);
  EXPECT_EQ(base, PollTriple(v, true));
  EXPECT_NE(base, PollTriple(v, false));
  EXPECT_NE(base, PollTriple({trayNeedsYou, v.Tooltip}, true));
  EXPECT_NE(base, PollTriple({trayAttached, "Tandrel Halvorn"}, true));
}

}  // namespace
}  // namespace halvorn::tray
