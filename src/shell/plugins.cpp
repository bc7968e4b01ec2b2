// The shell's plug-ins: native file dialogs, scoped whole-text-file access and
// the opener for outside links.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "shell.hpp"

namespace tkm::shell {
namespace {

using nlohmann::json;

json parse_args(const PluginCall& call) { return json::parse(call.body, nullptr, false); }

std::string invalid_args(const PluginCall& call, std::string_view reason) {
  return "invalid args for command " + call.full_name + ": " + std::string(reason);
}

// --- dialog -------------------------------------------------------------------

struct DialogCall {
  GtkFileChooserNative* dialog = nullptr;
  Respond respond;
};

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<DialogCall*>(data);
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (path != nullptr) {
      answer = json_quote(path);
      g_free(path);
    }
  }
  pending->respond(Reply{true, answer});
  g_object_unref(pending->dialog);
  delete pending;
}

bool handle_dialog(Shell& shell, PluginCall& call) {
  const bool open = call.command == "open";
  if (!open && call.command != "save") return false;
  json args = parse_args(call);
  if (!args.is_object()) {
    call.respond(Reply{false, invalid_args(call, "expected an object")});
    return true;
  }
  json options = args.value("options", json::object());
  if (!options.is_object()) {
    call.respond(Reply{false, invalid_args(call, "options must be an object")});
    return true;
  }
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  GtkFileChooserAction action = open ? (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN)
                                     : GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>()
                                                                                  : std::string();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             shell.window(shell.context().window.label), action,
                                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (multiple) {
    g_object_unref(dialog);
    call.respond(Reply{false, invalid_args(call, "choosing several files is not supported")});
    return true;
  }
  if (!open) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const json& filter : options["filters"]) {
      if (!filter.is_object()) continue;
      GtkFileFilter* file_filter = gtk_file_filter_new();
      std::string name = filter.value("name", std::string());
      gtk_file_filter_set_name(file_filter, name.c_str());
      for (const json& extension : filter.value("extensions", json::array())) {
        if (!extension.is_string()) continue;
        const std::string pattern = "*." + extension.get<std::string>();
        gtk_file_filter_add_pattern(file_filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, file_filter);
    }
  }
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    const std::filesystem::path suggested = options["defaultPath"].get<std::string>();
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
  auto* pending = new DialogCall{dialog, std::move(call.respond)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

// --- file system --------------------------------------------------------------

bool handle_fs(Shell& shell, PluginCall& call) {
  const bool read = call.command == "read_text_file";
  if (!read && call.command != "write_text_file") return false;
  json args = parse_args(call);
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    call.respond(Reply{false, invalid_args(call, "expected {path: string}")});
    return true;
  }
  std::string contents;
  if (!read) {
    if (!args.contains("contents") || !args["contents"].is_string()) {
      call.respond(Reply{false, invalid_args(call, "expected {path: string, contents: string}")});
      return true;
    }
    contents = args["contents"].get<std::string>();
  }
  const std::filesystem::path path = args["path"].get<std::string>();
  if (!path_allowed(call.scopes, shell.path_variables(), path)) {
    call.respond(Reply{false, "forbidden path: " + path.string()});
    return true;
  }
  // File work stays off the UI thread.
  shell.worker()([read, path, contents = std::move(contents), respond = std::move(call.respond)] {
    if (read) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        respond(Reply{false, "failed to open file at path: " + path.string() + " with error: " + os_error_text(errno)});
        return;
      }
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        respond(Reply{false, "stream did not contain valid UTF-8"});
        return;
      }
      respond(Reply{true, json_quote(text)});
      return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      respond(Reply{false, "failed to open file at path: " + path.string() + " with error: " + os_error_text(errno)});
      return;
    }
    out << contents;
    out.close();
    if (!out) {
      respond(Reply{false, "failed to write file at path: " + path.string() + " with error: " + os_error_text(errno)});
      return;
    }
    respond(Reply{true, "null"});
  });
  return true;
}

// --- opener ---------------------------------------------------------------------

bool handle_opener(PluginCall& call) {
  if (call.command != "open_url") return false;
  json args = parse_args(call);
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    call.respond(Reply{false, invalid_args(call, "expected {url: string}")});
    return true;
  }
  const std::string url = args["url"].get<std::string>();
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
