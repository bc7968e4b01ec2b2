// The shell's state and the entries WebKit calls for its two schemes; shared by the files of the
// window layer only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "call_parts.hpp"
#include "plugin_routing.hpp"
#include "shell.hpp"

namespace tkm::shell {

struct Shell::State {
  AppContext context;
  Executor worker;
  PathVariables path_variables;
  ShellOptions options;
  std::vector<Plugin> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  CloseHooks close_hooks;
  // Where the close stands: `page` while the page's close handlers run, `program` once the
  // window has gone and the process waits for the program's own work.
  enum class Closing { no, page, program } closing = Closing::no;
  // The close's progress as last seen, and when it last moved.
  std::uint64_t close_progress = 0;
  std::chrono::steady_clock::time_point close_progress_at;
  // Command calls admitted on the command channel (UI thread only): each counts as progress
  // of a close, as the page hands over what it saves.
  std::uint64_t calls_admitted = 0;

  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;  // the view of the window "main"
  GtkWidget* window = nullptr;
  EventListeners listeners;  // UI thread only
  UnfinishedCalls unfinished_calls;  // UI thread only
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with a whole body (which may hold NULs) and its headers.
void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                 const HeaderList& headers);

// The handlers of the page scheme and of the command channel's scheme; `data` is the State.
void serve_page(WebKitURISchemeRequest* request, gpointer data);
void serve_ipc(WebKitURISchemeRequest* request, gpointer data);

}  // namespace tkm::shell
