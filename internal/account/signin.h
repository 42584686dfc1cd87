// How a returned or pasted enrolment link is judged, and the sign-in state it must carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "p2p/identity/identity.h"

namespace halvorn::account {

enum class LinkAction { kNotALink, kRedeem, kIgnore };

struct LinkDecision {
  LinkAction Action = LinkAction::kNotALink;
  p2p::identity::Link Link;  // the code and base to redeem
};

// `pending` is the content of pending-enroll-state, none when it cannot be read.
// A link that came back through the URL scheme: redeemed only as a handoff link carrying the
// pending state.
LinkDecision decideHandoff(std::string_view link, const std::optional<std::string>& pending);
// Pasted text: a handoff link, or any link with a state item (even an empty one), must carry
// the pending state; a bare code or a web link without state is redeemed as it is.
LinkDecision decideManual(std::string_view text, const std::optional<std::string>& pending);

// The trimmed text is a URL whose scheme is tandrel-agent-host, in any case.
bool isHandoffLink(std::string_view text);
// The text's state item is not empty and equals `pending` byte for byte.
bool statePending(std::string_view text, const std::optional<std::string>& pending);

// 16 bytes of the secure random source as an upper-case version-4 UUID.
base::Result<std::string> newState();
// The account site's sign-in page for `state`.
std::string signInURL(std::string_view state);

}  // namespace halvorn::account
