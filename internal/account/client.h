// The control-plane client of the enrolled identity, for the account's own calls.
#pragma once

#include "account/account.h"
#include "p2p/identity/identity.h"

namespace halvorn::account {

struct Account::SignedInClient {
  p2p::controlplane::Client api;
  p2p::identity::Identity id;  // its Bearer authorises every call
};

}  // namespace halvorn::account
