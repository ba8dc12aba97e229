#pragma once
// CPU time a process has used so far (user and system), from /proc: what the benchmarks report per
// second of work, beside their latency.
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quelma::bench {

inline double cpuSeconds(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same for a process and every process under it (a browser's renderer and GPU processes).
inline double treeCpuSeconds(long long pid) {
  std::map<long long, std::vector<long long>> children;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long long child = std::strtoll(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      long long parent = 0;
      if (fields >> state >> parent) children[parent].push_back(child);
    }
    closedir(proc);
  }
  double total = 0;
  std::vector<long long> pending{pid};
  while (!pending.empty()) {
    const long long next = pending.back();
    pending.pop_back();
    total += cpuSeconds(next);
    const auto found = children.find(next);
    if (found != children.end()) pending.insert(pending.end(), found->second.begin(), found->second.end());
  }
  return total;
}

}  // namespace quelma::bench
