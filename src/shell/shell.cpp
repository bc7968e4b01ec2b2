#include "shell.hpp"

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

Shell::~Shell() = default;

void Shell::register_plugin(Plugin plugin) { state_->plugins.push_back(std::move(plugin)); }
void Shell::set_invoke_handler(InvokeHandler handler) { state_->invoke = std::move(handler); }
void Shell::set_setup_hook(SetupHook hook) { state_->setup = std::move(hook); }
void Shell::set_close_hook(std::chrono::milliseconds limit, CloseHook hook) {
  state_->close_limit = limit;
  state_->close = std::move(hook);
}
const AppContext& Shell::context() const { return state_->context; }
const Executor& Shell::worker() const { return state_->worker; }
const PathVariables& Shell::path_variables() const { return state_->path_variables; }

GtkWindow* Shell::window(std::string_view label) const {
  if (state_->window == nullptr || label != state_->context.window.label) return nullptr;
  return GTK_WINDOW(state_->window);
}

void Shell::emit(std::string event, std::string payload_json) {
  State* state = state_.get();
  post_ui([state, event = std::move(event), payload = std::move(payload_json)] {
    if (state->view == nullptr) return;
    const std::string script = state->listeners.delivery_script(event, payload);
    if (script.empty()) return;  // nobody listens: the event is lost, as for any raiser
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace tkm::shell
