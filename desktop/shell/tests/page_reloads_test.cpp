#include "desktop/shell/page_reloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuv::desktop::shell {
namespace {

using std::chrono::milliseconds;

TEST(PageReloads, OnceThenNotWithinThirtySecondsOfTheLastReload) {
  struct Case {
    const char* what;
    std::vector<milliseconds> ends;  // when the page's process ended
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"the first end", {milliseconds(5)}, {true}},
      {"again just inside the window", {milliseconds(100'000), milliseconds(129'999)}, {true, false}},
      {"again once the window has passed", {milliseconds(100'000), milliseconds(130'000)}, {true, true}},
      {"the window counts from the last reload",
       {milliseconds(100'000), milliseconds(200'000), milliseconds(215'000)},
       {true, true, false}},
  };
  for (const auto& c : cases) {
    PageReloads reloads;
    std::vector<bool> got;
    for (const auto at : c.ends) got.push_back(reloads.reload_at(at));
    EXPECT_EQ(got, c.reloads) << c.what;
  }
}

}  // namespace
}  // namespace zuv::desktop::shell
