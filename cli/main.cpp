// zuv-private: the node, the genesis block, the miner and the command-line wallet.
#include <cstdio>

int main() {
  std::puts("zuv-private: not built yet");
  return 1;
}
