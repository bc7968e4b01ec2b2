// The shell's plug-ins: native file dialogs, scoped whole-text-file access and
// the opener for outside links.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "json/read.hpp"
#include "plugin_args.hpp"
#include "shell.hpp"

namespace tkm::shell {
namespace {

// The page reads and writes playlist files through the fs plug-in; a set with pictures is a
// few tens of MiB, so this bound only stops a stray huge file from filling the memory.
constexpr std::uint64_t kMaxTextFileBytes = 512ull * 1024 * 1024;

std::string invalid_args(const PluginCall& call, std::string_view reason) {
  return "invalid args for command " + call.full_name + ": " + std::string(reason);
}

// The call's arguments as the record T, or nothing after answering the reader's error.
template <class T>
std::optional<T> read_args(PluginCall& call) {
  auto args = json::read<T>(std::string_view(call.body));
  if (!args) {
    call.respond(Reply{false, invalid_args(call, args.error())});
    return std::nullopt;
  }
  return std::move(*args);
}

// --- dialog -------------------------------------------------------------------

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

bool handle_dialog(Shell& shell, PluginCall& call) {
  const bool open = call.command == "open";
  if (!open && call.command != "save") return false;
  auto args = read_args<DialogArgs>(call);
  if (!args) return true;
  const DialogOptions options = args->options.value_or(DialogOptions{});
  if (options.multiple.value_or(false)) {
    call.respond(Reply{false, invalid_args(call, "choosing several files is not supported")});
    return true;
  }
  const bool directory = options.directory.value_or(false);
  GtkFileChooserAction action = open ? (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN)
                                     : GTK_FILE_CHOOSER_ACTION_SAVE;
  const std::string title = options.title.value_or(std::string());
  auto pending = std::make_unique<DialogCall>();
  pending->dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                shell.window(shell.context().window.label), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!open) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const DialogFilter& filter : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      const std::string pattern = "*." + extension;
      gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  if (options.defaultPath) {
    const std::filesystem::path suggested = *options.defaultPath;
    std::error_code error;
    if (suggested.is_absolute() && std::filesystem::is_directory(suggested, error)) {
      gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
    } else {
      if (suggested.is_absolute() && suggested.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
      }
      if (!open && suggested.has_filename()) {
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
      }
    }
  }
  pending->respond = std::move(call.respond);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending.release());
  gtk_native_dialog_set_modal(dialog, TRUE);
  gtk_native_dialog_show(dialog);
  return true;
}

// --- file system --------------------------------------------------------------

// Reads and writes regular files only: a FIFO or device inside the scope would hold a worker
// for as long as nobody writes or reads its other end. Writes replace the file crash-safely.
Reply read_text(const std::filesystem::path& path) {
  auto text = read_text_file(path, ReadFrom::regular_only, kMaxTextFileBytes);
  if (!text) {
    if (text.error() == "stream did not contain valid UTF-8") return Reply{false, text.error()};
    return Reply{false, "failed to open file at path: " + path_text(path) + " with error: " + text.error()};
  }
  return Reply{true, json_quote(*text)};
}

Reply write_text(const std::filesystem::path& path, const std::string& contents) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Reply{false, "failed to write file at path: " + path_text(path) + " with error: " +
                            (S_ISDIR(st.st_mode) ? std::string("Is a directory (os error 21)") : kNotRegularFile)};
  }
  if (auto written = write_file_replacing(path, contents); !written) {
    return Reply{false, "failed to write file at path: " + path_text(path) + " with error: " + written.error()};
  }
  return Reply{true, "null"};
}

bool handle_fs(Shell& shell, PluginCall& call) {
  const bool read = call.command == "read_text_file";
  if (!read && call.command != "write_text_file") return false;
  std::filesystem::path path;
  std::string contents;
  if (read) {
    auto args = read_args<ReadTextFileArgs>(call);
    if (!args) return true;
    path = args->path;
  } else {
    auto args = read_args<WriteTextFileArgs>(call);
    if (!args) return true;
    path = args->path;
    contents = std::move(args->contents);
  }
  if (!path_allowed(call.scopes, shell.path_variables(), path)) {
    call.respond(Reply{false, "forbidden path: " + path_text(path)});
    return true;
  }
  // File work stays off the UI thread.
  shell.worker()([read, path, contents = std::move(contents), respond = std::move(call.respond)] {
    respond(read ? read_text(path) : write_text(path, contents));
  });
  return true;
}

// --- opener ---------------------------------------------------------------------

bool handle_opener(PluginCall& call) {
  if (call.command != "open_url") return false;
  auto args = read_args<OpenUrlArgs>(call);
  if (!args) return true;
  const std::string& url = args->url;
  if (!url_allowed(call.scopes, url)) {
    call.respond(Reply{false, "Not allowed to open url " + url});
    return true;
  }
  // The system's default handler for the scheme; never a shell.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    call.respond(Reply{false, "Failed to open url " + url + ": " + text});
    return true;
  }
  call.respond(Reply{true, "null"});
  return true;
}

}  // namespace

Plugin make_fs_plugin(Shell& shell) {
  return Plugin{"fs", [&shell](PluginCall& call) { return handle_fs(shell, call); }};
}

Plugin make_dialog_plugin(Shell& shell) {
  return Plugin{"dialog", [&shell](PluginCall& call) { return handle_dialog(shell, call); }};
}

Plugin make_opener_plugin(Shell&) {
  return Plugin{"opener", [](PluginCall& call) { return handle_opener(call); }};
}

}  // namespace tkm::shell
