// The arguments of the shell's plug-in calls, declared once as records: the project's JSON
// reader checks every field's type, so a wrong one is answered with the reader's own error.
// Unknown keys are skipped, as for every record; null reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/fields.hpp"

namespace tkm::shell {

// Like the other records here, it pairs JSON keys with members through pointers in json_fields. A
// new member must be added to that tuple as well, since nothing else links it to a key.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;

  static constexpr std::string_view json_name = "struct DialogFilter";
  // Both members are plain values, not optionals, so later code cannot tell an omitted name from
  // an empty one.
  static constexpr auto json_fields() {
    return std::tuple{json::defaulted<&DialogFilter::name>("name"),
                      json::defaulted<&DialogFilter::extensions>("extensions")};
  }
};

// The members are optionals so that an absent option stays distinct from an explicit false or an
// empty string.
struct DialogOptions {
  std::optional<std::string> title;
  // The string in json_fields is the key the page sends; renaming the member alone leaves the call
  // format unchanged.
  std::optional<std::string> defaultPath;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<bool> directory;
  std::optional<bool> multiple;

  static constexpr std::string_view json_name = "struct DialogOptions";
  static constexpr auto json_fields() {
    return std::tuple{json::optional("title", &DialogOptions::title),
                      json::optional("defaultPath", &DialogOptions::defaultPath),
                      json::optional("filters", &DialogOptions::filters),
                      json::optional("directory", &DialogOptions::directory),
                      json::optional("multiple", &DialogOptions::multiple)};
  }
};

// plugin:dialog|open and plugin:dialog|save
struct DialogArgs {
  // Two layers of optional: test this one before reading any member inside it.
  std::optional<DialogOptions> options;

  static constexpr std::string_view json_name = "struct DialogArgs";
  static constexpr auto json_fields() { return std::tuple{json::optional("options", &DialogArgs::options)}; }
};

// plugin:fs|read_text_file
struct ReadTextFileArgs {
  // Plain text at this stage; handle_fs converts it to a path and checks it against the scopes
  // before any file is opened.
  std::string path;

  static constexpr std::string_view json_name = "struct ReadTextFileArgs";
  static constexpr auto json_fields() { return std::tuple{json::required("path", &ReadTextFileArgs::path)}; }
};

// plugin:fs|write_text_file
struct WriteTextFileArgs {
  std::string path;
  // Required, so leaving it out is an error, while an empty string is a valid request to write an
  // empty file. handle_fs moves it out of the record to the worker.
  std::string contents;

  static constexpr std::string_view json_name = "struct WriteTextFileArgs";
  static constexpr auto json_fields() {
    return std::tuple{json::required("path", &WriteTextFileArgs::path),
                      json::required("contents", &WriteTextFileArgs::contents)};
  }
};

// plugin:opener|open_url
struct OpenUrlArgs {
  // Checked by url_allowed before the system handler is launched with this same string.
  std::string url;

  static constexpr std::string_view json_name = "struct OpenUrlArgs";
  static constexpr auto json_fields() { return std::tuple{json::required("url", &OpenUrlArgs::url)}; }
};

// plugin:event|listen
struct ListenArgs {
  std::string event;
  // The zero is only the value before reading; the key is required, so a missing handler is an
  // error and not a handler numbered 0.
  std::uint64_t handler = 0;

  static constexpr std::string_view json_name = "struct ListenArgs";
  static constexpr auto json_fields() {
    return std::tuple{json::required("event", &ListenArgs::event), json::required("handler", &ListenArgs::handler)};
  }
};

// plugin:event|unlisten
struct UnlistenArgs {
  // May be left out, unlike eventId, without which the call is rejected.
  std::optional<std::string> event;
  std::uint64_t eventId = 0;

  static constexpr std::string_view json_name = "struct UnlistenArgs";
  static constexpr auto json_fields() {
    return std::tuple{json::optional("event", &UnlistenArgs::event), json::required("eventId", &UnlistenArgs::eventId)};
  }
};

}  // namespace tkm::shell
