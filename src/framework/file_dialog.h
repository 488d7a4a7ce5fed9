#pragma once

// The file-open dialog behind "plugin:dialog|open".

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/call.h"

namespace qv::fw {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

// Reads {"multiple", "directory", "filters": [{"name", "extensions"}]}, also
// when nested under "options".
OpenDialogOptions open_dialog_options(const JsonValue& args);

// A glob that matches `extension` in any letter case: "pdf" -> "*.[pP][dD][fF]".
std::string extension_pattern(const std::string& extension);

// Shows the dialog over `parent` and answers the chosen path (a list when
// `multiple`), or null when the user cancels.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, Responder respond);

}  // namespace qv::fw
