/*
 * Tests the password vault that stores a mnemonic: writing it to disk, its exact JSON layout, how
 * new files are created, and reading and opening them again. create_vault writes a file that
 * read_vault_file and load_wallet read back; open_vault takes the file's text, and
 * open_vault_record takes an already parsed Vault. Other tests change one field, byte or password
 * and expect a fixed message, checks earlier in the order winning. craft_vault encrypts arbitrary
 * plaintext with the same key derivation, cipher and associated data, so checks that run after the
 * tag verifies can be reached. VaultDir gives each test an empty folder, and FatVolume mounts a
 * file system without hard links.
 */
#include "wallet/vault.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "common/hex.hpp"
#include "common/tests/temp_dir.hpp"

namespace zuv::wallet {
namespace {

namespace fs = std::filesystem;

const std::string kWords =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will";
// The password is 21 bytes, above the 12-byte minimum that PasswordRuleCountsBytesNotCharacters
// probes.
const std::string kPassword = "correct horse battery";

// A fresh empty folder per test, removed afterwards.
class VaultDir : public ::testing::Test {
 protected:
  // Only builds the path inside the temporary folder; nothing is created.
  std::string path(const std::string& name) const { return dir_.file(name); }
  // Lists the folder's names, so tests can prove that a refused or finished creation leaves no
  // stray or temporary file behind.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }
  // Reads the whole file as raw bytes. A missing file gives an empty string.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TempDir dir_;
};

// Encrypts `plaintext` as a vault would, bound to `address`: for files whose
// tag verifies but whose content must still be refused.
Vault craft_vault(std::string_view plaintext, const std::string& address, std::string_view password) {
  // The fields are version, network, address, salt, nonce and ciphertext. 32 hex digits make a
  // 16-byte salt and 24 make a 12-byte nonce; '1' and '2' are valid hex digits.
  Vault v{1, "zuv-devnet-1", address, std::string(32, '1'), std::string(24, '2'), ""};
  const auto salt = from_hex_any_case(v.salt);
  const auto nonce = from_hex_any_case(v.nonce);
  auto key = vault_kdf(password, std::span<const std::uint8_t, 16>(salt->data(), 16));
  EXPECT_TRUE(key);
  // The associated data binds version, network and address. The tests below expect
  // open_vault_record to accept this tag and fail only on the content.
  const std::string ad = "ZUV/VAULT/1/zuv-devnet-1/" + address;
  // ChaCha20-Poly1305 IETF appends a 16-byte tag, so the output is the plaintext's length plus 16.
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                            plaintext.size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                            ad.size(), nullptr, nonce->data(), key->data());
  v.ciphertext = to_hex(out);
  return v;
}

// ASCII upper-casing. The unsigned char cast keeps std::toupper's behaviour defined for bytes
// above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Two-space indent, one member per line in a fixed order, and no newline after the closing brace.
TEST(VaultJson, WrittenLayoutIsExact) {
  const Vault v{1, "zuv-devnet-1", "zuvdev1ab", "00ff", "0a", "beef"};
  EXPECT_EQ(write_vault_json(v),
            "{\n"
            "  \"version\": 1,\n"
            "  \"network\": \"zuv-devnet-1\",\n"
            "  \"address\": \"zuvdev1ab\",\n"
            "  \"salt\": \"00ff\",\n"
            "  \"nonce\": \"0a\",\n"
            "  \"ciphertext\": \"beef\"\n"
            "}");
}

TEST_F(VaultDir, PasswordRuleCountsBytesNotCharacters) {
  const auto keys = wallet_from_words(kWords);
  ASSERT_TRUE(keys);
  struct Case {
    std::string password;
    bool accepted;
    const char* why;
  };
  // The minimum counts bytes. Five "é" are 10 bytes and are refused although they are five
  // characters; four "€" are 12 bytes and are accepted.
  const Case cases[] = {
      {"12345678901", false, "11 bytes"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false, "5 two-byte characters, 10 bytes"},
      {"123456789012", true, "12 bytes"},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", true, "4 three-byte characters, 12 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string p = path("w" + std::to_string(n++));
    const auto r = create_vault(p, c.password, kWords);
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().message;
      // On success create_vault returns the v1 address of the keys derived from the words.
      EXPECT_EQ(*r, address_v1(*keys));
      EXPECT_TRUE(fs::exists(p));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "wallet password requires at least 12 characters");
      EXPECT_FALSE(fs::exists(p));
    }
  }
}

TEST_F(VaultDir, RefusedInputLeavesTheFolderEmpty) {
  // The word count is checked and refused without creating a file.
  const auto bad_words = create_vault(path("w"), kPassword, "legal winner thank");
  ASSERT_FALSE(bad_words);
  EXPECT_EQ(bad_words.error().message,
            "mnemonic has an invalid word count: 3. Word count must be 12, 15, 18, 21, or 24");
  // The missing parent folder is reported with a generic message, and the underlying error is kept
  // in causes.
  const auto no_folder = create_vault(path("missing/w"), kPassword, kWords);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "wallet exists or cannot be created");
  EXPECT_FALSE(no_folder.error().causes.empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(VaultDir, ExistingPathIsNeverTouched) {
  std::ofstream(path("file")) << "precious";
  fs::create_symlink(path("nowhere"), path("dangling"));
  fs::create_symlink(path("file"), path("link"));
  fs::create_directory(path("folder"));
  // All four are refused, including the dangling link, whose target does not exist. Each refusal
  // carries exactly one cause.
  for (const std::string name : {"file", "dangling", "link", "folder"}) {
    SCOPED_TRACE(name);
    const auto r = create_vault(path(name), kPassword, kWords);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "wallet exists or cannot be created");
    ASSERT_EQ(r.error().causes.size(), 1u);
  }
  // The file's content, the link's target and the absent "nowhere" are all unchanged, so creation
  // never wrote through a link.
  EXPECT_EQ(slurp(path("file")), "precious");
  EXPECT_EQ(fs::read_symlink(path("dangling")), path("nowhere"));
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_EQ(entries(), (std::set<std::string>{"file", "dangling", "link", "folder"}));
}

TEST_F(VaultDir, NewFileIsOwnerOnlyExactAndAlone) {
  const auto a = create_vault(path("a"), kPassword, kWords);
  const auto b = create_vault(path("b"), kPassword, kWords);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "b"}));  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
  // Only the owner may read and write the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Same words: same address; fresh salt, nonce and ciphertext.
  auto lines = [&](const std::string& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  const auto la = lines(path("a")), lb = lines(path("b"));
  // Eight lines: "{", six members and "}".
  ASSERT_EQ(la.size(), 8u);
  const char* keys[] = {"version", "network", "address", "salt", "nonce", "ciphertext"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(la[i + 1].rfind("  \"" + std::string(keys[i]) + "\": ", 0), 0u) << la[i + 1];
  EXPECT_EQ(la[3], "  \"address\": \"" + *a + "\",");
  EXPECT_EQ(la[0], "{");
  EXPECT_EQ(la[7], "}");
  // The last byte is '}', so no newline follows it.
  EXPECT_EQ(slurp(path("a")).back(), '}');
  // The brace, version, network and address lines match; the salt, nonce and ciphertext lines at 4
  // to 6 differ, so each creation draws a new salt and nonce.
  for (int i : {0, 1, 2, 3, 7}) EXPECT_EQ(la[i], lb[i]);
  for (int i : {4, 5, 6}) EXPECT_NE(la[i], lb[i]);
  // 24 generated words when none are given: 17 words' text is shorter.
  const auto fresh = create_vault(path("c"), kPassword);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *a);
}

// A small FAT file system, which has no hard links. Needs root (to mount),
// mkfs.vfat, and the kernel's vfat driver or fusefat; `skip_reason` says why
// it is not there.
class FatVolume {
 public:
  // Each missing prerequisite sets skip_reason and returns with mounted_ false, so the destructor
  // does not try to unmount.
  explicit FatVolume(const fs::path& dir) : image_(dir / "fat.img"), mount_(dir / "fat") {
    if (::geteuid() != 0) {
      skip_reason = "mounting a vfat image needs root";
      return;
    }
    if (std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) {
      skip_reason = "mkfs.vfat (dosfstools) is not installed";
      return;
    }
    { std::ofstream(image_) << ""; }
    // An empty 8 MiB image for mkfs.vfat to format.
    fs::resize_file(image_, 8 * 1024 * 1024);
    fs::create_directory(mount_);
    if (run("mkfs.vfat '" + image_.string() + "'") != 0) {
      skip_reason = "mkfs.vfat failed";
      return;
    }
    // The kernel's driver where there is one, else the FUSE driver.
    if (run("mount -o loop,umask=077 '" + image_.string() + "' '" + mount_.string() + "'") != 0 &&
        run("fusefat -o rw+ '" + image_.string() + "' '" + mount_.string() + "'") != 0) {
      skip_reason = "neither the kernel (vfat on a loop device) nor fusefat could mount the image";
      return;
    }
    mounted_ = true;
  }
  ~FatVolume() {
    if (mounted_) run("umount '" + mount_.string() + "'");
  }
  // Copying is disabled so that only one object unmounts the volume.
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  const fs::path& path() const { return mount_; }
  std::string skip_reason;

 private:
  // Discards the command's output. A non-zero status means the command failed or could not be run.
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  fs::path image_, mount_;
  bool mounted_ = false;
};

TEST_F(VaultDir, FileSystemWithoutHardLinksGetsOneWholeFile) {
  FatVolume fat(dir_.path());
  if (!fat.skip_reason.empty()) GTEST_SKIP() << fat.skip_reason;
  // The premise: this file system refuses hard links.
  const fs::path probe = fat.path() / "probe";
  { std::ofstream(probe) << "x"; }
  // Proves the premise first: if link succeeded, the fallback below would not be the path being
  // tested.
  ASSERT_NE(::link(probe.c_str(), (fat.path() / "probe2").c_str()), 0);
  fs::remove(probe);

  const std::string target = (fat.path() / "my.wallet").string();
  const auto address = create_vault(target, kPassword, kWords);
  ASSERT_TRUE(address.has_value()) << address.error().message;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fat.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"my.wallet"}) << "no temporary file is left";
  // The file written by the fallback opens with the same words, and only my.wallet remains in the
  // folder.
  auto words = read_vault_file(target, kPassword);
  ASSERT_TRUE(words.has_value()) << words.error().message;
  EXPECT_EQ(words->view(), kWords);
  const std::string whole = slurp(target);
  EXPECT_EQ(whole.front(), '{');
  EXPECT_EQ(whole.back(), '}');

  // The fallback creates new files only.
  auto again = create_vault(target, kPassword, kWords);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "wallet exists or cannot be created");
  EXPECT_EQ(slurp(target), whole);
}

TEST(VaultRecord, ChecksRunInOrderWithTheirMessages) {
  const auto sealed = seal_vault(kWords, kPassword);
  ASSERT_TRUE(sealed) << sealed.error().message;
  const Vault good = *sealed;
  const auto other = wallet_from_words(
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
      "letter always");
  ASSERT_TRUE(other);
  const std::string damaged = "wrong password or damaged wallet";
  // Swaps one hex digit between '0' and '1', so the value still parses as hex and only the
  // authenticated bytes change.
  auto flip = [](std::string s, std::size_t at) {
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
  };
  struct Case {
    const char* why;
    std::function<void(Vault&)> change;
    std::string password;
    std::string message;  // empty: opens
  };
  // Cases follow the check order. Version and network are compared exactly, so case matters. The
  // salt is parsed before the nonce: "odd salt" also breaks the nonce, yet reports the salt's odd
  // length. Sizes must be 16 bytes of salt and 12 of nonce. Every decryption failure shares one
  // message: a ciphertext shorter than the 16-byte tag, an empty one, a wrong password, a changed
  // address (through the associated data), or a flipped salt, nonce, ciphertext or tag digit.
  // Upper-case hex opens.
  const std::vector<Case> cases = {
      {"intact", [](Vault&) {}, kPassword, ""},
      {"upper-case hex", [](Vault& v) { v.salt = upper(v.salt); v.nonce = upper(v.nonce); v.ciphertext = upper(v.ciphertext); },
       kPassword, ""},
      {"version 2", [](Vault& v) { v.version = 2; }, kPassword, "wrong vault version/network"},
      {"chain network", [](Vault& v) { v.network = "zuv-shielded-devnet-2"; }, kPassword, "wrong vault version/network"},
      {"network case", [](Vault& v) { v.network = "ZUV-devnet-1"; }, kPassword, "wrong vault version/network"},
      {"odd salt", [](Vault& v) { v.salt.pop_back(); v.nonce = "x"; }, kPassword, "Odd number of digits"},
      {"bad salt digit", [](Vault& v) { v.salt[5] = 'g'; }, kPassword, "Invalid character 'g' at position 5"},
      {"odd nonce", [](Vault& v) { v.nonce += "0"; }, kPassword, "Odd number of digits"},
      {"15-byte salt", [](Vault& v) { v.salt.resize(30); }, kPassword, "invalid vault parameters"},
      {"13-byte nonce", [](Vault& v) { v.nonce += "00"; }, kPassword, "invalid vault parameters"},
      {"odd ciphertext", [](Vault& v) { v.ciphertext.pop_back(); }, kPassword, "Odd number of digits"},
      {"15-byte ciphertext", [](Vault& v) { v.ciphertext.resize(30); }, kPassword, damaged},
      {"no ciphertext", [](Vault& v) { v.ciphertext.clear(); }, kPassword, damaged},
      {"wrong password", [](Vault&) {}, kPassword + "!", damaged},
      {"other address", [&](Vault& v) { v.address = address_v1(*other); }, kPassword, damaged},
      {"salt digit", [&](Vault& v) { v.salt = flip(v.salt, 0); }, kPassword, damaged},
      {"nonce digit", [&](Vault& v) { v.nonce = flip(v.nonce, 23); }, kPassword, damaged},
      {"first ciphertext digit", [&](Vault& v) { v.ciphertext = flip(v.ciphertext, 0); }, kPassword, damaged},
      {"middle ciphertext digit", [&](Vault& v) { v.ciphertext = flip(v.ciphertext, v.ciphertext.size() / 2); },
       kPassword, damaged},
      {"tag digit", [&](Vault& v) { v.ciphertext = flip(v.ciphertext, v.ciphertext.size() - 1); }, kPassword, damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Vault v = good;
    c.change(v);
    const auto r = open_vault_record(v, c.password);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->view(), kWords);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(VaultRecord, AuthenticContentIsStillChecked) {
  const auto keys = wallet_from_words(kWords);
  ASSERT_TRUE(keys);
  const std::string mine = address_v1(*keys);
  struct Case {
    std::string plaintext;
    std::string message;
  };
  // These checks run after the tag verifies. Byte 6 is 0xff, right after "legal ". "legal winner"
  // has only 2 words. The "zoo" phrase is valid but derives another address.
  const Case cases[] = {
      {"legal \xff winner", "invalid utf-8 sequence at byte 6"},
      {"legal winner", "mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, 21, or 24"},
      {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", "wallet address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = open_vault_record(craft_vault(c.plaintext, mine, kPassword), kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Replaces `key`'s string value in a written vault file.
std::string value_of(const std::string& file, const std::string& key) {
  // Returns the text between `"key": "` and the next quote. It is used only on files written by
  // create_vault, which hold every key.
  const std::string open = "\"" + key + "\": \"";
  const auto at = file.find(open) + open.size();
  return file.substr(at, file.find('"', at) - at);
}

TEST_F(VaultDir, FilesRoundTripWordsAndKeys) {
  const auto restored = create_vault(path("restored"), kPassword, kWords);
  ASSERT_TRUE(restored) << restored.error().message;
  const auto words = read_vault_file(path("restored"), kPassword);
  ASSERT_TRUE(words) << words.error().message;
  EXPECT_EQ(words->view(), kWords);
  const auto keys = load_wallet(path("restored"), kPassword);
  ASSERT_TRUE(keys);
  EXPECT_EQ(address_v1(*keys), *restored);
  EXPECT_EQ(keys->secret, wallet_from_words(kWords)->secret);

  const auto fresh = create_vault(path("fresh"), kPassword);
  ASSERT_TRUE(fresh);
  const auto fresh_words = read_vault_file(path("fresh"), kPassword);
  ASSERT_TRUE(fresh_words);
  // 23 spaces means 24 generated words.
  EXPECT_EQ(std::count(fresh_words->view().begin(), fresh_words->view().end(), ' '), 23);
  EXPECT_EQ(address_v1(*wallet_from_words(fresh_words->view())), *fresh);

  // Words in another normal form: stored as given, same keys as the plain text.
  std::string wide = "\xef\xbd\x8c\xef\xbd\x85\xef\xbd\x87\xef\xbd\x81\xef\xbd\x8c" + kWords.substr(5);  // full-width "legal"
  const auto odd = create_vault(path("odd"), kPassword, wide);
  ASSERT_TRUE(odd) << odd.error().message;
  // The full-width phrase yields the same address as kWords, yet reads back unchanged from the
  // file.
  EXPECT_EQ(*odd, *restored);
  EXPECT_EQ(read_vault_file(path("odd"), kPassword)->view(), wide);
}

TEST_F(VaultDir, SizeLimitUpperCaseAndRecordRules) {
  ASSERT_TRUE(create_vault(path("w"), kPassword, kWords));
  const std::string file = slurp(path("w"));
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  };
  std::string upper_file = file;
  for (const char* key : {"salt", "nonce", "ciphertext"}) {
    const std::string v = value_of(file, key);
    upper_file.replace(upper_file.find(v), v.size(), upper(v));
  }
  ASSERT_NE(upper_file, file);
  // 1 + (4096 - size) + (size - 1) bytes is exactly 4096, padded with spaces after '{'. One more
  // leading space makes 4097.
  const std::string padded_4096 = "{" + std::string(4096 - file.size(), ' ') + file.substr(1);
  const std::string padded_4097 = " " + padded_4096;
  std::string extra = file;
  // Adds an unknown member "x" right after the opening brace.
  extra.insert(1, "\n  \"x\": 1,");
  std::string missing = file;
  // Erases the whole nonce line, up to where the ciphertext line starts.
  missing.erase(missing.find("  \"nonce\""), missing.find("  \"ciphertext\"") - missing.find("  \"nonce\""));
  struct Case {
    const char* why;
    std::string text;
    // A trailing '*' makes the check a prefix match, since the parser's messages go on beyond the
    // stated text.
    std::string message;  // empty: opens; ends with '*': a prefix
  };
  const Case cases[] = {
      {"upper-case hex", upper_file, ""},
      {"exactly 4096 bytes", padded_4096, ""},
      {"4097 bytes", padded_4097, "oversized wallet"},
      {"extra member", extra,
       "unknown field `x`, expected one of `version`, `network`, `address`, `salt`, `nonce`, `ciphertext`*"},
      {"missing member", missing, "missing field `nonce`*"},
      {"not JSON", "wallet", "expected value*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto r = read_vault_file(write("case", c.text), kPassword);
    fs::remove(path("case"));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->view(), kWords);
    } else if (c.message.back() == '*') {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // open_vault on in-memory text enforces the same size limit as the file reader.
  EXPECT_EQ(open_vault(padded_4097, kPassword).error().message, "oversized wallet");
}

TEST_F(VaultDir, ChangedByteAnywhereIsRefused) {
  ASSERT_TRUE(create_vault(path("w"), kPassword, kWords));
  const std::string file = slurp(path("w"));
  // Bytes inside the authenticated values: one each (each costs a key derivation).
  std::vector<std::pair<std::size_t, char>> sealed_changes;
  for (const char* key : {"address", "salt", "nonce", "ciphertext"}) {
    const std::string v = value_of(file, key);
    // Changes the last character of each authenticated value to 'a' or 'b'. Each change must fail
    // decryption with the single shared message.
    const std::size_t at = file.find(v) + v.size() - 1;
    sealed_changes.emplace_back(at, file[at] == 'a' ? 'b' : 'a');
  }
  for (const auto& [at, c] : sealed_changes) {
    std::string bad = file;
    bad[at] = c;
    const auto r = open_vault(bad, kPassword);
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().message, "wrong password or damaged wallet") << at;
  }
  // Every other byte: changing it breaks the JSON, the record or the network.
  auto inside_sealed_value = [&](std::size_t i) {
    for (const char* key : {"address", "salt", "nonce", "ciphertext"}) {
      const std::string v = value_of(file, key);
      const std::size_t start = file.find(v);
      if (i >= start && i < start + v.size()) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (inside_sealed_value(i)) continue;
    std::string bad = file;
    // Bytes outside the four values: turning one into 'x' or 'y' must break the JSON, the record
    // rules or the network check, and must never reach the later address comparison.
    bad[i] = bad[i] == 'x' ? 'y' : 'x';
    const auto r = open_vault(bad, kPassword);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_NE(r.error().message, "wallet address mismatch") << "byte " << i;
  }
}

TEST_F(VaultDir, OnlyRegularFilesAreRead) {
  fs::create_directory(path("folder"));
  // A FIFO with no writer is not a regular file, and reading must refuse it by type.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string name : {"folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    const auto r = read_vault_file(path(name), kPassword);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_EQ(read_vault_file(path("fifo"), kPassword).error().message, "not a regular file");
}

TEST(VaultKdf, IsArgon2idWithTheFixedParameters) {
  // Independent computation through libsodium's Argon2id with the same cost.
  const std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto key = vault_kdf(kPassword, salt);
  ASSERT_TRUE(key);
  std::uint8_t expect[32];
  // The reference is libsodium Argon2id: 3 passes, 64 MiB of memory (64 << 20 bytes) and a 32-byte
  // output. Comparing hex shows any byte that differs.
  ASSERT_EQ(crypto_pwhash(expect, sizeof expect, kPassword.data(), kPassword.size(), salt.data(), 3, 64u << 20,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(to_hex(key->span()), to_hex(expect));
}

}  // namespace
}  // namespace zuv::wallet
