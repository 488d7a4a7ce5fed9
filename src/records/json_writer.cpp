#include "records/json_writer.h"

namespace qv {

std::string to_compact_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::string to_indented_json(const JsonValue& value) {
  return value.dump(2, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace qv
