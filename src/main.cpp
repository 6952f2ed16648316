#include "lib/cli.h"

int main(int argc, char** argv) {
  if (auto status = corvala::parse_args(argc, argv)) return *status;
  return 0;
}
