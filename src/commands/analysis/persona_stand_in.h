#pragma once

// Stand-in for the persona record until the records land; same field names.
#include <string>
#include <vector>

namespace qv {

struct DocumentEntry {
  std::string name;
  std::string text;
};

struct CustomPersona {
  std::string id;
  std::string app_name_match;
  std::string display_name;
  std::string persona_directive;
  std::vector<DocumentEntry> documents;
  std::string model;
  std::string created_at;
};

}  // namespace qv
