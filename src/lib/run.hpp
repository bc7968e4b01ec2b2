// The program's entry: plug-ins, the command dispatcher, the setup hook, the
// application context and the event loop.
#pragma once

namespace tkm {
namespace shell {
class Shell;
}

// Does not return while the application runs; the process ends with 0 when the
// window closes and with 101 on a fatal start-up error.
void run();

// The setup hook: window icon, session log, shared state, overlay server.
void setup_application(shell::Shell& shell);
}  // namespace tkm
