/*
 * Runs the application and ends with 0 once run() returns.
 */
#include "run.hpp"

int main() {
  tkm::run();
  return 0;
}
