// Replays the fuzzer's seeds and every input that once broke the body reader
// (core/fuzz/corpus) through the same checks the fuzz target makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/fuzz/body_reader_check.hpp"

namespace zuv {
namespace {

TEST(BodyReaderFuzzInputsTest, StoredInputsPassTheChecks) {
  const std::filesystem::path dir = std::filesystem::path(ZUV_SOURCE_DIR) / "core" / "fuzz" / "corpus";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string broken =
        fuzz::check_posted_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(broken, "") << entry.path().filename();
    any = true;
  }
  EXPECT_TRUE(any) << "no stored inputs in " << dir;
}

}  // namespace
}  // namespace zuv
