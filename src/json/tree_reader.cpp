/*
 * Words a type mismatch found in an in-memory value and hands it to fail, which keeps only the
 * first message.
 */
#include "json/tree_reader.hpp"

#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace tkm::json {

bool TreeReader::invalid_type(const Value& found, std::string_view expected) {
  std::string message = "invalid type: ";
  message += describe(found);
  message += ", expected ";
  message += expected;
  return fail(std::move(message));
}

}  // namespace tkm::json
