// The JSON forms of the pane-host records as they travel on panes.sock.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "panes/client.h"

namespace halvorn::panes {

// RFC 3339 with up to nine fractional digits (trailing zeros dropped) and the local offset
// ("Z" when it is zero); the zero time point is "0001-01-01T00:00:00Z".
std::string formatWireTime(base::SysTime t);
std::string formatWireTime(base::SysTime t, long offsetSeconds);

base::Json toJson(const Window& w);
base::Json toJson(const NewWindowRequest& r);
base::Json toJson(const HelloInfo& h);
base::Json toJson(const OptionResult& o);
base::Json toJson(const AttachRequest& a);
base::Json toJson(const ClientInfo& c);
base::Json toJson(const CaptureOptions& c);
base::Json toJson(const Screen& s);
base::Json toJson(const Proc& p);

// Decoders: absent keys and nulls read as zero values; a key of the wrong type fails.
base::Status fromJson(const base::Json& j, Window& w);
base::Status fromJson(const base::Json& j, NewWindowRequest& r);
base::Status fromJson(const base::Json& j, HelloInfo& h);
base::Status fromJson(const base::Json& j, OptionResult& o);
base::Status fromJson(const base::Json& j, AttachRequest& a);
base::Status fromJson(const base::Json& j, ClientInfo& c);
base::Status fromJson(const base::Json& j, CaptureOptions& c);
base::Status fromJson(const base::Json& j, Screen& s);
base::Status fromJson(const base::Json& j, Proc& p);

template <typename T>
base::Json toJson(const std::vector<T>& items) {
  base::Json out = base::Json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

template <typename T>
base::Status fromJson(const base::Json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return base::Failf("json: cannot unmarshal {} into a list", j.type_name());
  for (const auto& e : j) {
    T item;
    if (auto s = fromJson(e, item); !s) return s;
    out.push_back(std::move(item));
  }
  return {};
}

}  // namespace halvorn::panes
