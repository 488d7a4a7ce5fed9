/*
 * Answers the permission commands with constants, so no call here can fail or change anything.
 */
#include "commands/library/permissions.h"

#include "records/permission.h"

namespace qv {
namespace {

JsonValue granted() {
  return permission_status_to_json(PermissionStatus{.granted = true});
}

}  // namespace

// A bare boolean, whereas the screen recording check answers with a status object; callers must
// not mix the two.
CommandResult check_accessibility_permission() {
  return true;
}

CommandResult open_accessibility_settings() {
  return nullptr;
}

CommandResult check_screen_recording_permission() {
  return granted();
}

CommandResult request_screen_recording_permission() {
  return granted();
}

CommandResult open_screen_recording_settings() {
  return nullptr;
}

}  // namespace qv
