/*
 * Answers help, version and usage errors first, otherwise starts the shell.
 */
#include "lib/cli.h"
#include "shell/gui/shell.h"

int main(int argc, char** argv) {
  if (auto status = corvala::parse_args(argc, argv)) return *status;
  return corvala::shell::run(argc, argv);
}
