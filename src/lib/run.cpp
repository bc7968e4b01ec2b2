#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "context.hpp"
#include "shell.hpp"

namespace tkm {
namespace {

// A write to a connection whose peer has gone fails with an error instead of ending the process.
[[gnu::constructor]] void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

std::string os_error_text(int error) {
  return std::string(strerrordesc_np(error)) + " (os error " + std::to_string(error) + ")";
}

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

// The worker pool: worker commands and the overlay server. Never torn down.
boost::asio::thread_pool& worker_pool() {
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

shell::PathVariables path_variables() {
  shell::PathVariables variables;
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) variables["$DOCUMENT"] = documents;
  variables["$HOME"] = g_get_home_dir();
  // INTEGRATION: $APPCONFIG and $APPDATA come from the per-user paths module.
  return variables;
}

}  // namespace

void setup_application(shell::Shell& shell) {
  (void)shell;
  // INTEGRATION: window icon (decode_image_rgba), LogSession, WsBroadcaster,
  // WsState, the dispatcher and start_server.
}

void run() {
  shell::AppContext context = build_context_on_own_thread();
  shell::Executor worker = [](shell::Task task) { boost::asio::post(worker_pool(), std::move(task)); };
#ifdef TKM_ALLOW_AUTOMATION
  shell::ShellOptions options{.allow_automation = true};
#else
  shell::ShellOptions options{.allow_automation = false};
#endif
  static auto* app = new shell::Shell(std::move(context), worker, path_variables(), options);
  app->register_plugin(shell::make_fs_plugin(*app));
  app->register_plugin(shell::make_dialog_plugin(*app));
  app->register_plugin(shell::make_opener_plugin(*app));
  app->set_setup_hook(setup_application);
  app->run();
}

}  // namespace tkm
