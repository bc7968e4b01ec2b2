/*
 * Turns wire text into a WsMessage and back, using the tag's position as the index of the payload
 * alternative. Reading peeks at the first character and takes the object or the array form; both
 * pick a payload reader from a compile-time table by tag. A payload that comes before its tag is
 * held as a JSON tree until the tag tells its type. Writing visits the active alternative and puts
 * the tag first, so its own output never needs that detour.
 */
#include "models/ws_message.hpp"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/read.hpp"

namespace tkm {

namespace {

// The tag read like an enumeration value: its string, or {"TAG": null}.
enum class WsTag : std::uint8_t {};
// WsTag has no enumerators: its value is the position of the matched name in ws_message_tags,
// which is why it can be cast to an index below.
constexpr std::span<const std::string_view> json_variant_names(WsTag) { return ws_message_tags; }

using Payload = WsMessage::Payload;
constexpr std::string_view whole_message = "adjacently tagged enum WsMessage";

// The kinds declared without fields may leave "payload" out.
template <class P>
constexpr bool is_fieldless() {
  // DeckCandidates and ConfigUpdate have no json_fields, so they count as having content. The
  // check must be if constexpr, since asking them for a tuple size would not compile.
  if constexpr (requires { P::json_fields(); }) {
    return std::tuple_size_v<decltype(P::json_fields())> == 0;
  } else {
    return false;
  }
}
template <std::size_t... I>
constexpr auto make_fieldless_flags(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{is_fieldless<std::variant_alternative_t<I, Payload>>()...};
}
// True at positions 8 to 12, GetDecksConfig to SavePlaylist.
constexpr auto fieldless_payloads = make_fieldless_flags(std::make_index_sequence<std::variant_size_v<Payload>>{});

template <std::size_t I>
bool read_payload_text(json::TextReader& r, Payload& out) {
  using P = std::variant_alternative_t<I, Payload>;
  P& payload = out.template emplace<I>();
  // These two wrappers have no field declaration of their own, so the value inside is read
  // directly.
  if constexpr (std::is_same_v<P, WsMessage::DeckCandidates>) {
    return json::Codec<DeckCandidates>::read(r, payload.candidates);
  } else if constexpr (std::is_same_v<P, WsMessage::ConfigUpdate>) {
    return json::Codec<json::Value>::read(r, payload.value);
  } else {
    return json::Codec<P>::read(r, payload);
  }
}

// The same choice as read_payload_text, but from a tree already parsed; the branches of the two
// must agree, or key order would change how a payload is read.
template <std::size_t I>
bool read_payload_buffered(json::TreeReader& r, const json::Value& v, Payload& out) {
  using P = std::variant_alternative_t<I, Payload>;
  P& payload = out.template emplace<I>();
  if constexpr (std::is_same_v<P, WsMessage::DeckCandidates>) {
    return json::Codec<DeckCandidates>::read(r, v, payload.candidates);
  } else if constexpr (std::is_same_v<P, WsMessage::ConfigUpdate>) {
    return json::Codec<json::Value>::read(r, v, payload.value);
  } else {
    return json::Codec<P>::read(r, v, payload);
  }
}

using TextPayloadFn = bool (*)(json::TextReader&, Payload&);
using BufferedPayloadFn = bool (*)(json::TreeReader&, const json::Value&, Payload&);

template <std::size_t... I>
constexpr auto make_text_payload_fns(std::index_sequence<I...>) {
  // One function per alternative lets a tag known only at run time select code compiled for a
  // fixed I.
  return std::array<TextPayloadFn, sizeof...(I)>{&read_payload_text<I>...};
}
template <std::size_t... I>
constexpr auto make_buffered_payload_fns(std::index_sequence<I...>) {
  return std::array<BufferedPayloadFn, sizeof...(I)>{&read_payload_buffered<I>...};
}
constexpr auto text_payload_fns = make_text_payload_fns(std::make_index_sequence<std::variant_size_v<Payload>>{});
constexpr auto buffered_payload_fns =
    make_buffered_payload_fns(std::make_index_sequence<std::variant_size_v<Payload>>{});

// Reads the form ["STOP_DECK", {"deck_id": "deck-1"}]. Both elements are needed here, even for a
// kind without fields.
bool read_array_form(json::TextReader& r, Payload& out) {
  if (!r.enter()) return false;
  r.advance();
  bool first = true;
  bool has_element = false;
  if (!r.next_element(first, has_element)) return false;
  if (!has_element) {
    r.advance();
    return r.fail_at_last("invalid length 0, expected " + std::string(whole_message));
  }
  WsTag tag{};
  // Only a plain string is taken as the tag in this form.
  if (r.peek() != '"') return r.invalid_type("variant identifier");
  r.advance();
  if (!json::Codec<WsTag>::read_name(r, tag)) return false;
  if (!r.next_element(first, has_element)) return false;
  if (!has_element) {
    r.advance();
    return r.fail_at_last("invalid length 1, expected " + std::string(whole_message));
  }
  if (!text_payload_fns[static_cast<std::size_t>(tag)](r, out) || !r.end_fixed_array()) return false;
  r.leave();
  return true;
}

bool read_object_form(json::TextReader& r, Payload& out) {
  bool have_tag = false;
  bool have_payload = false;
  WsTag tag{};
  json::Value held;  // a payload met before the tag
  // The keys may come in either order. The callback returns false to stop with the error already
  // set on r.
  const bool read = r.read_object([&](std::string_view key) {
    if (key == "type") {
      if (have_tag) return r.fail_at_last("duplicate field `type`");
      if (!r.expect_colon() || !json::Codec<WsTag>::read(r, tag)) return false;
      have_tag = true;
      if (have_payload) {
        // The held payload can be typed now that the tag is known. Its error is copied to r,
        // because from_json reports only r's text.
        json::TreeReader buffered(true);
        if (!buffered_payload_fns[static_cast<std::size_t>(tag)](buffered, held, out)) {
          return r.fail_at_last(buffered.error_text());
        }
        held = json::Value();
      }
      return true;
    }
    if (key == "payload") {
      if (have_payload) return r.fail_at_last("duplicate field `payload`");
      if (!r.expect_colon()) return false;
      // With the tag known the payload is read straight into its type, without building a tree.
      if (have_tag) {
        if (!text_payload_fns[static_cast<std::size_t>(tag)](r, out)) return false;
      } else if (!json::parse_value(r, held, true)) {
        return false;
      }
      have_payload = true;
      return true;
    }
    // Unknown keys are skipped with their values.
    return r.expect_colon() && r.skip_value();
  });
  if (!read) return false;
  if (!have_tag) return r.fail_at_last("missing field `type`");
  if (!have_payload) {
    const auto index = static_cast<std::size_t>(tag);
    // {"type":"RESET_SESSION"} passes, while {"type":"STOP_DECK"} fails here.
    if (!fieldless_payloads[index]) return r.fail_at_last("missing field `payload`");
    // As if the payload {} had been given.
    json::TreeReader empty(false);
    // This step also switches the variant to the right alternative; without it out would keep its
    // default, PlayingUpdate.
    if (!buffered_payload_fns[index](empty, json::Value::object({}), out)) {
      return r.fail_at_last(empty.error_text());
    }
  }
  return true;
}

// Mirrors the readers' branches, so the two wrappers are written as their inner value with no
// extra level.
void write_payload(json::Writer& w, const Payload& payload) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, WsMessage::DeckCandidates>) {
          json::Codec<DeckCandidates>::write(w, p.candidates);
        } else if constexpr (std::is_same_v<P, WsMessage::ConfigUpdate>) {
          json::write_value(w, p.value);
        } else {
          json::Codec<P>::write(w, p);
        }
      },
      payload);
}

}  // namespace

std::string_view WsMessage::tag() const { return ws_message_tags[payload.index()]; }

Result<WsMessage> WsMessage::from_json(std::string_view text) {
  json::TextReader r(text);
  WsMessage message;
  // A negative result means the input has ended.
  const int c = r.peek();
  bool ok = false;
  if (c == '{') {
    ok = read_object_form(r, message.payload);
  } else if (c == '[') {
    ok = read_array_form(r, message.payload);
  } else if (c < 0) {
    ok = r.fail_at_next("EOF while parsing a value");
  } else {
    ok = r.invalid_type(whole_message);
  }
  // finish runs only after a successful read, so an earlier error is not replaced.
  if (!ok || !r.finish()) return failure(r.error_text());
  return message;
}

// The "payload" key is written for all kinds, although the reader lets the field-less ones omit
// it.
std::string to_json(const WsMessage& message) {
  std::string out;
  json::Writer w(out, false);
  w.raw("{\"type\":");
  w.string(message.tag());
  w.raw(",\"payload\":");
  write_payload(w, message.payload);
  w.raw('}');
  return out;
}

}  // namespace tkm
