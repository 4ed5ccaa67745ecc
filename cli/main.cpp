// zuv-private: the node, the genesis block, the miner and the command-line wallet.
#include "cli/dispatch.hpp"

int main(int argc, char** argv) { return zuv::cli::cli_main(argc, argv); }
