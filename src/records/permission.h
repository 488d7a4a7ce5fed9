#pragma once

#include "records/json_writer.h"

namespace qv {

// The answer of the screen-recording permission commands.
struct PermissionStatus {
  bool granted = false;
  bool operator==(const PermissionStatus&) const = default;
};

// {"granted":true}
inline JsonValue permission_status_to_json(const PermissionStatus& status) {
  JsonValue value = JsonValue::object();
  value["granted"] = status.granted;
  return value;
}

}  // namespace qv
