#pragma once

// The deep-link service: takes the program's own URLs (from its start
// arguments or from a later start handed over) and announces them to the
// subscriber as a JSON array of URL texts. URLs that arrive before anyone has
// subscribed are kept and delivered on subscription. Main thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fw {

class DeepLinkService {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;

  void set_schemes(std::vector<std::string> schemes) { schemes_ = std::move(schemes); }

  // Delivers the kept URLs at once, then every later notice.
  void subscribe(Listener listener);
  void deliver(std::vector<std::string> urls);

  // The arguments (after the program's own path) that are URLs of our schemes.
  std::vector<std::string> urls_in_args(const std::vector<std::string>& args) const;

  // Makes `executable` the current user's handler of `scheme`: a desktop entry
  // named `name` in the user's applications folder, made the default through GIO.
  // A program whose path needs quoting or holds "%" is named there through a
  // launcher (launcher_for): some openers take the program as the line's
  // first word, unquoted. Without one the entry names the program itself and
  // the answer is an error saying why, the handler registered all the same.
  std::expected<void, std::string> register_scheme(std::string_view name, std::string_view scheme,
                                                   std::string_view identifier,
                                                   const std::filesystem::path& executable);

 private:
  std::vector<std::string> schemes_;
  std::vector<Listener> listeners_;
  std::vector<std::string> kept_;
};

// The folders a launcher may go in, most lasting first: the data folder's, the
// cache folder's (which may be emptied, but each start makes the link again)
// and the runtime folder's (gone at logout; a sign-in link comes from the
// running program, whose start made it).
std::vector<std::filesystem::path> launcher_folders(std::string_view identifier);

// How a desktop entry names `executable`: itself when its path is plain; else
// a link to it named as it is (`fallback_name` when its name is not plain) in
// the first of `folders` whose path is plain and that is the user's own, made
// with only the user let in. Links in the other folders go. An error naming
// why when no folder serves.
std::expected<std::filesystem::path, std::string> launcher_for(
    const std::filesystem::path& executable, const std::vector<std::filesystem::path>& folders,
    std::string_view fallback_name);

// The desktop entry, named `name`, that opens `scheme` URLs with `executable`.
std::string scheme_handler_entry(std::string_view name, std::string_view scheme,
                                 std::string_view identifier,
                                 const std::filesystem::path& executable);

// The file name of that entry.
std::string scheme_handler_file_name(std::string_view identifier);

// One argument of an Exec line as a desktop entry holds it: quoted only when a
// character needs it, then escaped as any string value, "%" written "%%".
std::string quote_exec_argument(std::string_view argument);

}  // namespace qv::fw
