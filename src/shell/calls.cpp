/*
 * Moves work onto the UI thread, writes text as JSON strings and turns exceptions into printed
 * lines. A task given to post_ui runs inside guarded, which passes whatever it throws to
 * report_escaped_exception and on to exception_text, so nothing unwinds into GLib.
 */
#include "calls.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/utf8.hpp"

namespace tkm::shell {

const char* exception_text() noexcept {
  try {
    // Rethrows the exception in flight to learn its type; with none in flight this ends the
    // process.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

void report_escaped_exception(std::string_view where) noexcept {
  std::fprintf(stderr, "%.*s stopped: %s\n", static_cast<int>(where.size()), where.data(), exception_text());
  std::fflush(stderr);
}

std::string json_quote(std::string_view text) {
  // ASCII only: U+2028/U+2029 and other non-ASCII stay out of evaluated script text; bytes
  // that are not UTF-8 become U+FFFD.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  auto escape_unit = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
  };
  for_each_code_point(text, [&](char32_t cp) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      escape_unit(static_cast<unsigned>(cp));
    } else {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      escape_unit(0xD800 + (v >> 10));
      escape_unit(0xDC00 + (v & 0x3FF));
    }
  });
  out += '"';
  return out;
}

void post_ui(Task task) {
  auto* boxed = new Task(std::move(task));
  // On a thread that owns the default context the task runs before this returns; otherwise it is
  // queued. The last function frees the box after the run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("a task on the UI thread", [data] { (*static_cast<Task*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Task*>(data); });
}

void fatal(std::string_view message, std::string_view cause) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(cause.size()), cause.data());
  std::fflush(stderr);
  // Skips destructors and exit handlers and need not flush the streams, hence the flushes above.
  std::_Exit(101);
}

}  // namespace tkm::shell
