#pragma once
// The licence registry that the about page lists, and the licences of what Quelma ships.

#include <functional>
#include <string>
#include <vector>

namespace quelma {

struct LicenseEntry {
  std::vector<std::string> packages;
  std::string text;
  bool operator==(const LicenseEntry&) const = default;
};

class LicenseRegistry {
public:
  using Source = std::function<std::vector<LicenseEntry>()>;

  static LicenseRegistry& instance();

  void addSource(Source source) { _sources.push_back(std::move(source)); }
  // Every entry of every source, sources in the order they were added. Sources are read here,
  // not when added, so start-up pays nothing for licences nobody opens.
  std::vector<LicenseEntry> entries() const;
  void clear() { _sources.clear(); }

private:
  std::vector<Source> _sources;
};

// Adds the source of the bundled licences: one entry per shipped component, its files' texts
// trimmed at the end and joined by one blank line.
void registerBundledLicenses(LicenseRegistry& registry = LicenseRegistry::instance());

}  // namespace quelma
