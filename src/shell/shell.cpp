/*
 * Keeps the shell's state behind one pointer and carries events from any thread to the page. emit
 * queues a task for the UI thread, which builds the script from the listeners present at that
 * moment and evaluates it in the view; delivery_script_done then reports back to the raiser. The
 * setup hook must be set before run(), which reads it once and does not return.
 */
#include "shell.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "shell_state.hpp"

namespace tkm::shell {

Shell::Shell(AppContext context, Executor worker, PathVariables path_variables, ShellOptions options)
    : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  state_->worker = std::move(worker);
  state_->path_variables = std::move(path_variables);
  state_->options = options;
}

// Defined here because unique_ptr needs the complete State to delete it, and shell.hpp only
// declares that type.
Shell::~Shell() = default;

void Shell::register_plugin(Plugin plugin) { state_->plugins.push_back(std::move(plugin)); }
void Shell::set_invoke_handler(InvokeHandler handler) { state_->invoke = std::move(handler); }
void Shell::set_setup_hook(SetupHook hook) { state_->setup = std::move(hook); }
void Shell::set_close_hooks(CloseHooks hooks) { state_->close_hooks = std::move(hooks); }
const AppContext& Shell::context() const { return state_->context; }
const Executor& Shell::worker() const { return state_->worker; }
const PathVariables& Shell::path_variables() const { return state_->path_variables; }

// Null also before run() has created the window and after its destroy handler has cleared the
// pointer, so callers must expect it even for the right label.
GtkWindow* Shell::window(std::string_view label) const {
  if (state_->window == nullptr || label != state_->context.window.label) return nullptr;
  return GTK_WINDOW(state_->window);
}

namespace {

using Delivered = std::function<void()>;

void tell_delivered(const Delivered& delivered) {
  if (delivered) guarded("an event's delivery callback", [&] { delivered(); });
}

// The view has run (or given up on) a delivery script.
void delivery_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the copy emit allocated, so it is freed however the evaluation ended.
  std::unique_ptr<Delivered> delivered(static_cast<Delivered*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);  // a listener that threw has still had the event
  tell_delivered(*delivered);
}

}  // namespace

void Shell::emit(std::string event, std::string payload_json, std::function<void()> delivered) {
  State* state = state_.get();
  // The task holds a bare pointer, so the State must still exist when it runs. `payload` must be
  // valid JSON text, as the page parses it.
  post_ui([state, event = std::move(event), payload = std::move(payload_json), delivered = std::move(delivered)] {
    // View and listeners are read inside the task because they belong to the UI thread; the view
    // is null once the window has gone.
    const std::string script = state->view ? state->listeners.delivery_script(event, payload) : std::string();
    if (script.empty()) {  // nobody listens: the event is lost, as for any raiser
      tell_delivered(delivered);
      return;
    }
    if (!delivered) {
      webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return;
    }
    // The evaluation ends after this task is over, so the callback is copied to the heap and
    // delivery_script_done becomes its owner.
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, delivery_script_done, new Delivered(delivered));
  });
}

}  // namespace tkm::shell
