#include "wallet/account.hpp"

#include <gtest/gtest.h>

#include "common/tests/temp_dir.hpp"
#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "wallet/vault.hpp"

namespace zuv::wallet {
namespace {

const std::string kWords =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will";
const std::string kPassword = "account test password";

// Created, reopened and built from keys, an account derives the same keys
// as the vault and key functions do, for the account asked for.
TEST(Account, CreatedOpenedAndFromKeysAgree) {
  TempDir dir;
  const std::string file = dir.file("w.wallet");
  const auto created = Account::create(file, kPassword, kWords);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->index(), 0u);
  EXPECT_TRUE(created->can_spend());

  const auto keys = wallet_from_words(kWords);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*created->transparent_address(), transparent_address_v2(keys->public_key));
  for (const std::uint32_t n : {0u, 5u}) {
    const auto opened = Account::open(file, kPassword, n);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto sk = derive_spending_key(keys->secret.span(), n);
    ASSERT_TRUE(sk);
    EXPECT_EQ(opened->index(), n);
    EXPECT_EQ(opened->spending_key().bytes(), sk->bytes());
    EXPECT_EQ(opened->shielded_address(3), shielded_address_at(*sk, 3));
    const auto info = opened->address_info(3);
    EXPECT_EQ(info.account, n);
    EXPECT_EQ(info.address_index, 3u);
    EXPECT_EQ(info.transparent_mining_address, *created->transparent_address());
  }

  // The file is never written over, and the vault's and the key's own
  // refusals come through unchanged.
  EXPECT_EQ(Account::create(file, kPassword, kWords).error().message, "wallet exists or cannot be created");
  EXPECT_EQ(Account::open(file, "not the password", 0).error().message, "wrong password or damaged wallet");
  EXPECT_EQ(Account::from_keys(*keys, 1u << 31).error().message, "out of range integral type conversion attempted");
}

}  // namespace
}  // namespace zuv::wallet
