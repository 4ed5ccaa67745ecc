// zuv-private: the node, the genesis block, the miner and the command-line wallet.
#include "cli/command_line.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  zuv::cli::Cli cli = zuv::cli::parse_cli(argc, argv);
  (void)cli;
  std::fputs("Error: this command is not available in this build\n", stderr);
  return 1;
}
