// tkm-contract --write FILE | --check FILE: writes the interface's contract, or checks that a
// committed copy is current.
#include <cstdio>
#include <string_view>

#include "contract/contract.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "--write" && mode != "--check") {
    std::fprintf(stderr, "usage: tkm-contract --write FILE | --check FILE\n");
    return 2;
  }
  const auto done = mode == "--write" ? tkm::contract::write_contract(argv[2]) : tkm::contract::check_contract(argv[2]);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
