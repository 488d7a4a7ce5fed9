/*
 * Looks up the service addresses, preferring the text of an override file in the data folder over
 * the built-in constant.
 */
#include "auth/service_urls.h"

#include "base/data_folder.h"
#include "base/files.h"

namespace qv {

namespace {

std::string read_override(std::string_view file_name, std::string_view built_in) {
  // The file's text is returned as read, without a check that it is a URL.
  if (auto text = read_trimmed_file(app_data_folder() / std::string(file_name))) return *text;
  return std::string(built_in);
}

}  // namespace

std::string read_backend_url() {
  return read_override(kBackendUrlFile, kBuiltInBackendUrl);
}

std::string read_signin_url() {
  return read_override(kSigninUrlFile, kBuiltInSigninUrl);
}

}  // namespace qv
