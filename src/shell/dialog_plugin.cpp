// The dialog plug-in: the native open and save file choosers.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "plugin_args.hpp"
#include "plugins.hpp"
#include "shell.hpp"

namespace tkm::shell {
namespace {

// Keeps the chooser and the responder alive while the dialog is open. handle_dialog gives it up to
// the "response" signal, and on_dialog_response takes it back and destroys it.
struct DialogCall {
  GtkFileChooserNative* dialog = nullptr;
  Respond respond;
  ~DialogCall() {
    if (dialog != nullptr) g_object_unref(dialog);
  }
};

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Owned here from the first line: whatever happens, the dialog is released once and a
  // call left unanswered is answered by its responder's guard.
  std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
  guarded("the file dialog's answer", [&] {
    std::string answer = "null";
    // Any other response, such as cancelling, leaves the answer at null and still counts as
    // success, so the page must tell null from a path. An accepted choice without a local file
    // name gives null too.
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
      if (path != nullptr) {
        answer = json_quote(path);
        g_free(path);
      }
    }
    pending->respond(Reply{true, answer});
  });
}

// False means only that the command is neither open nor save. Refused arguments still return true,
// since the command itself is known.
bool handle_dialog(Shell& shell, PluginCall& call) {
  const bool open = call.command == "open";
  if (!open && call.command != "save") return false;
  auto args = read_plugin_args<DialogArgs>(call);
  if (!args) return true;
  const DialogOptions options = args->options.value_or(DialogOptions{});
  if (options.multiple.value_or(false)) {
    call.respond(Reply{false, invalid_plugin_args(call, "choosing several files is not supported")});
    return true;
  }
  const bool directory = options.directory.value_or(false);
  // directory matters for open alone; save ignores it.
  GtkFileChooserAction action = open ? (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN)
                                     : GTK_FILE_CHOOSER_ACTION_SAVE;
  const std::string title = options.title.value_or(std::string());
  auto pending = std::make_unique<DialogCall>();
  // A null title or button label makes GTK use its own.
  pending->dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                shell.window(shell.context().window.label), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!open) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const DialogFilter& filter : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // Extensions are expected without their dot: "txt" becomes "*.txt".
      const std::string pattern = "*." + extension;
      gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  if (options.defaultPath) {
    const std::filesystem::path suggested = *options.defaultPath;
    std::error_code error;
    // With the error argument a missing or unreadable path counts as no directory and does not
    // throw.
    if (suggested.is_absolute() && std::filesystem::is_directory(suggested, error)) {
      gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
    } else {
      // For /music/set.txt, not a directory, the chooser starts in /music, and save also suggests
      // set.txt. A relative path sets no folder and only gives save its name.
      if (suggested.is_absolute() && suggested.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
      }
      if (!open && suggested.has_filename()) {
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
      }
    }
  }
  // Moved only now, because the refusal above still answers through call.respond.
  pending->respond = std::move(call.respond);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->dialog);
  // From here the signal's handler owns the pending call. The dialog pointer was taken beforehand,
  // since pending is null after release.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending.release());
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Returns at once; the answer comes later, from the main loop.
  gtk_native_dialog_show(dialog);
  return true;
}

}  // namespace

Plugin make_dialog_plugin(Shell& shell) {
  return Plugin{"dialog", [&shell](PluginCall& call) { return handle_dialog(shell, call); }};
}

}  // namespace tkm::shell
