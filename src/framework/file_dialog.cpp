/*
 * Turns a page's JSON arguments into a GTK file chooser and the user's choice back into JSON.
 * open_dialog_options reads the arguments leniently, and show_open_dialog builds the chooser from
 * them and returns without waiting. on_response later answers through the Responder; what it needs
 * travels to it in a heap-allocated DialogCall, passed as the signal's user data.
 */
#include "framework/file_dialog.h"

#include <cctype>
#include <memory>

#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

OpenDialogOptions open_dialog_options(const JsonValue& args) {
  const JsonValue& o =
      args.contains("options") && args["options"].is_object() ? args["options"] : args;
  OpenDialogOptions out;
  // A value of the wrong type counts as absent: "multiple": "yes" leaves the default false.
  if (auto it = o.find("multiple"); it != o.end() && it->is_boolean())
    out.multiple = it->get<bool>();
  if (auto it = o.find("directory"); it != o.end() && it->is_boolean())
    out.directory = it->get<bool>();
  if (auto it = o.find("filters"); it != o.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      FileFilter filter;
      if (auto n = f.find("name"); n != f.end() && n->is_string())
        filter.name = n->get<std::string>();
      if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      // An object without a usable name or extensions is still kept, with those parts empty; only
      // non-objects are dropped.
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Unsigned, because std::isalpha is undefined for negative char values.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Inside brackets a wildcard stands for itself: "a*" becomes "*.[aA][*]".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

namespace {

struct DialogCall {
  bool multiple = false;
  Responder respond;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back what show_open_dialog released, so the call is freed on return; a second response
  // would use freed memory.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  JsonValue answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    const GStringListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    // The shape follows the request, not the count: with `multiple`, one chosen file still answers
    // a list.
    if (call->multiple) {
      answer = JsonValue::array();
      for (GSList* f = files.get(); f; f = f->next)
        answer.push_back(static_cast<const char*>(f->data));
    } else if (files) {
      answer = static_cast<const char*>(files->data);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  call->respond(std::move(answer));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, Responder respond) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.directory ? "Open Folder" : "Open File",
                                                  parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  // The answer is made of file system paths, which remote locations may lack.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions)
      gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);  // takes the floating reference
  }
  // `multiple` is copied because `options` may be gone by the time the user responds.
  auto call = std::make_unique<DialogCall>(DialogCall{options.multiple, std::move(respond)});
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call.release());
  gtk_widget_show(dialog);
}

}  // namespace qv::fw
