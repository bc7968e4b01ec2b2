import { invoke } from './bridge';

// Session-log entries from the interface. Callers never wait for them and a
// failing log command never reaches them: it only leaves a console line.

function send(call: Promise<null>, failureText: string): Promise<void> {
  return call.then(
    () => undefined,
    (error: unknown) => {
      console.error(failureText, error);
    },
  );
}

function detailsOrNull(details?: string | null): string | null {
  return details ? details : null;
}

export const uiLogger = {
  action(category: string, action: string, details?: string | null): Promise<void> {
    return send(invoke('log_action', { category, action, details: detailsOrNull(details) }), 'Failed to log action:');
  },
  info(category: string, message: string, details?: string | null): Promise<void> {
    return send(invoke('log_info', { category, message, details: detailsOrNull(details) }), 'Failed to log info:');
  },
  warning(category: string, message: string, details?: string | null): Promise<void> {
    return send(
      invoke('log_warning', { category, message, details: detailsOrNull(details) }),
      'Failed to log warning:',
    );
  },
  error(category: string, message: string, details?: string | null): Promise<void> {
    return send(invoke('log_error', { category, message, details: detailsOrNull(details) }), 'Failed to log error:');
  },
};
