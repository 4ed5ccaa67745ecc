#include "node/refused_transactions.hpp"

#include <sodium.h>

namespace zuv::node {

BodyKey body_key_of(std::string_view body) {
  BodyKey key{};
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                     nullptr, 0);
  return key;
}

}  // namespace zuv::node
