#include "channels/encodable_value.h"

#include <bit>

namespace quelma::channels {
namespace {

// IEEE total order as a signed integer key: flipping the magnitude bits of negative numbers makes
// plain integer comparison run -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int64_t totalOrderKey(double value) {
  const auto bits = std::bit_cast<int64_t>(value);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

std::strong_ordering compareScalar(double a, double b) { return totalOrderKey(a) <=> totalOrderKey(b); }

template <typename T>
std::strong_ordering compareScalar(const T& a, const T& b) {
  return a <=> b;
}

std::strong_ordering compareScalar(const std::monostate&, const std::monostate&) { return std::strong_ordering::equal; }

// Lexicographic, element by element, then the shorter first.
template <typename T>
std::strong_ordering compareVectors(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    std::strong_ordering order = std::strong_ordering::equal;
    if constexpr (std::is_same_v<T, EncodableValue>) {
      order = a[i] <=> b[i];
    } else {
      order = compareScalar(a[i], b[i]);
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compareMaps(const EncodableMap& a, const EncodableMap& b) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (auto order = left->first <=> right->first; order != 0) return order;
    if (auto order = left->second <=> right->second; order != 0) return order;
  }
  return a.size() <=> b.size();
}

template <typename T>
std::strong_ordering compareSame(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, EncodableMap>) {
    return compareMaps(a, b);
  } else if constexpr (requires {
                         a.size();
                         a[0];
                       } &&
                       !std::is_same_v<T, std::string>) {
    return compareVectors(a, b);
  } else {
    return compareScalar(a, b);
  }
}

}  // namespace

std::optional<int64_t> EncodableValue::asInteger() const {
  if (const auto* small = std::get_if<int32_t>(this)) return *small;
  if (const auto* large = std::get_if<int64_t>(this)) return *large;
  return std::nullopt;
}

std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return a.index() <=> b.index();
  return std::visit(
      [&b](const auto& left) -> std::strong_ordering {
        using T = std::decay_t<decltype(left)>;
        return compareSame(left, *std::get_if<T>(&b));
      },
      static_cast<const EncodableVariant&>(a));
}

bool operator==(const EncodableValue& a, const EncodableValue& b) { return (a <=> b) == 0; }

const EncodableValue* find(const EncodableMap& map, std::string_view key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

const EncodableValue* find(const EncodableValue& maybeMap, std::string_view key) {
  const auto* map = maybeMap.getIf<EncodableMap>();
  return map ? find(*map, key) : nullptr;
}

}  // namespace quelma::channels
