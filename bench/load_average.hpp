#pragma once
// The machine's load average as /proc/loadavg gives it, for the summaries the
// benchmarks print after their tables: figures taken while other work runs
// (all-threads ones above all) are read beside it.
#include <cstdio>
#include <cstring>
#include <string>

namespace zuv::bench {

inline std::string load_average() {
  char line[64] = "unknown";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(line, sizeof line, f)) std::snprintf(line, sizeof line, "unknown");
    std::fclose(f);
    line[std::strcspn(line, "\n")] = 0;
  }
  return line;
}

}  // namespace zuv::bench
