#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "context.hpp"
#include "services/logging/log_session.hpp"
#include "plugins.hpp"
#include "shell.hpp"
#include <tkm/identity.hpp>
#include "commands/config.hpp"
#include "commands/dispatcher.hpp"
#include "commands/growing_pool.hpp"
#include "image/decode.hpp"
#include "services/websocket/broadcaster.hpp"
#include "services/websocket/server.hpp"

namespace tkm {
namespace {

// A write to a connection whose peer has gone fails with an error instead of ending the process.
[[gnu::constructor]] void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_own_thread() {
  struct Job {
    shell::AssetTable assets;
    std::optional<shell::AppContext> context;
    std::string error;
  } job{shell::embedded_assets(), std::nullopt, {}};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = shell::build_context(j->assets);
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack", os_error_text(rc));
  pthread_setname_np(thread, "tkm-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "thread 'tkm-context' failed: %s\n", job.error.c_str());
    shell::fatal("the generated application context failed during its creation", job.error);
  }
  return std::move(*job.context);
}

// The worker pool: the computing commands (pictures). File work never runs here: the dispatcher
// has threads of its own for it, and the shell's file plug-in has file_threads().
// Never torn down.
boost::asio::thread_pool& worker_pool() {
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

// The shell's plug-in calls that read and write files: a file that hangs holds only its own
// call's thread. Never torn down.
GrowingPool& file_threads() {
  static auto* pool = new GrowingPool("tkm-plugin-io");
  return *pool;
}

// The overlay server's own threads, so that no burst of command work (pictures above all) can
// delay a broadcast. Never torn down.
boost::asio::thread_pool& overlay_threads() {
  static auto* pool = new boost::asio::thread_pool(kOverlayServerThreads);
  return *pool;
}

// A closing window waits for the page's handover of unsaved work, then for the calls that
// write files already made (configuration, autosave, playlists, fonts), for as long as they
// progress; it gives up on a save once this long passes in which nothing was written (a folder
// that stopped answering).
constexpr auto kSaveQuietLimit = std::chrono::milliseconds(5000);
// The page's handover shows no progress while the page builds the text it hands over (a
// clone and a build of a 100 MB set take seconds of a core, many more when every core is
// busy): the page is given longer.
constexpr auto kPageQuietLimit = std::chrono::milliseconds(15000);

// Values of the variables in the file-system scope patterns.
shell::PathVariables path_variables(const AppPaths& paths) {
  shell::PathVariables variables;
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) variables["$DOCUMENT"] = documents;
  if (auto dir = app_config_dir(paths)) variables["$APPCONFIG"] = *dir;
  if (auto dir = app_data_dir(paths)) variables["$APPDATA"] = *dir;
  return variables;
}

// The cause of a fatal report, written as a quoted string.
std::string quoted_cause(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Per-user directories, read once from the environment at start-up.
const AppPaths& user_paths() {
  static const AppPaths paths = app_paths_from_environment();
  return paths;
}

// Filled by the setup hook; the invoke handler is installed before it exists, but
// no call is served before the hook has run.
std::shared_ptr<const Dispatcher>& dispatcher_slot() {
  static auto* slot = new std::shared_ptr<const Dispatcher>();
  return *slot;
}

// Filled by the setup hook: stops the overlay server when the window closes.
StopServer& overlay_stop_slot() {
  static auto* slot = new StopServer();
  return *slot;
}

// "1 playlist or font save and 2 autosave calls": what a close gives up on, for its console line.
std::string saves_left_text(const Dispatcher::SavesUnderWay& left) {
  std::vector<std::string> parts;
  auto count = [&parts](std::size_t n, std::string_view one, std::string_view many) {
    if (n > 0) parts.push_back(std::to_string(n) + " " + std::string(n == 1 ? one : many));
  };
  count(left.files, "playlist or font save", "playlist or font saves");
  count(left.autosave, "autosave call", "autosave calls");
  count(left.settings, "settings call", "settings calls");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

void set_window_icon(shell::Shell& shell) {
  GtkWindow* window = shell.window("main");
  if (window == nullptr) return;
  auto image = image::decode_image_rgba(shell::embedded_window_icon_png());
  if (!image) return;  // the window keeps its default icon
  GBytes* pixels = g_bytes_new(image->pixels.data(), image->pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
                                              static_cast<int>(image->height), static_cast<int>(image->width) * 4);
  g_bytes_unref(pixels);
  if (icon == nullptr) return;
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

void setup_application(shell::Shell& shell) {
  set_window_icon(shell);

  auto created = LogSession::create(user_paths());
  if (!created) shell::fatal("Failed to initialize log session", quoted_cause(created.error()));
  std::shared_ptr<LogSession> log = std::move(*created);
  (void)log->log("INFO", "APP", "Application started", std::string("Version ") + identity::version);
  config::remove_interrupted_saves(user_paths());

  auto broadcaster = std::make_shared<WsBroadcaster>();
  auto ws_state = std::make_shared<WsState>();
  dispatcher_slot() = std::make_shared<const Dispatcher>(
      [](Task task) { boost::asio::post(worker_pool(), std::move(task)); },
      SharedState{log, broadcaster, ws_state, user_paths()});
  // The server raises its events for the page from its own threads; nobody keeps the task.
  // A remote command counts against its client's bound until the page has run its listeners.
  EventSink sink = [&shell](std::string event, std::string payload, EventDelivered delivered) {
    shell.emit(std::move(event), std::move(payload), std::move(delivered));
  };
  overlay_stop_slot() = start_server(overlay_threads().get_executor(), std::move(sink), broadcaster, ws_state);
}

void run() {
  shell::AppContext context = build_context_on_own_thread();
  // The shell's worker runs its file plug-in's reads and writes.
  shell::Executor worker = [](shell::Task task) { file_threads().post(std::move(task)); };
#ifdef TKM_ALLOW_AUTOMATION
  shell::ShellOptions options{.allow_automation = true};
#else
  shell::ShellOptions options{.allow_automation = false};
#endif
  static auto* app = new shell::Shell(std::move(context), worker, path_variables(user_paths()), options);
  app->register_plugin(shell::make_fs_plugin(app->worker(), app->path_variables()));
  app->register_plugin(shell::make_dialog_plugin(*app));
  app->register_plugin(shell::make_opener_plugin());
  app->set_invoke_handler([](shell::Call call, shell::Respond respond) {
    const auto& dispatcher = dispatcher_slot();
    if (!dispatcher) return false;
    return dispatcher->dispatch(call.name, CallArgs{std::move(call.body), call.raw_bytes},
                                [respond = std::move(respond)](CommandReply reply) {
                                  respond(shell::Reply{reply.ok, std::move(reply.body)});
                                });
  });
  app->set_setup_hook(setup_application);
  // The overlay server stops at the close request, before anything is saved: the saves may
  // keep the process a while (a large set, a slow disk), and the port must be free at once for
  // the program started again meanwhile, and the overlay pages told to reconnect to it. The
  // stop is not waited for: the server's own threads close its sockets.
  shell::CloseHooks close;
  close.requested = [] {
    if (const auto& stop = overlay_stop_slot()) (void)stop(std::chrono::milliseconds::zero());
  };
  close.progress = [] { return saved_bytes_so_far(); };
  close.finish = [](std::chrono::milliseconds slice) {
    const auto& dispatcher = dispatcher_slot();
    return !dispatcher || dispatcher->finish_saves(slice);
  };
  close.unfinished = [] {
    const auto& dispatcher = dispatcher_slot();
    return dispatcher ? saves_left_text(dispatcher->saves_under_way()) : std::string();
  };
  close.page_quiet_limit = kPageQuietLimit;
  close.program_quiet_limit = kSaveQuietLimit;
  app->set_close_hooks(std::move(close));
  app->run();
}

}  // namespace tkm
