#pragma once

// The values that cross a channel: a closed set of plain types, nestable through lists and maps.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelma::channels {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// The alternatives, in the order the comparison ranks them.
using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap>;

// A variant with value semantics. std::get_if / std::holds_alternative / std::visit work on it
// directly; the members below are shorthands for the common reads.
//
// Equality and ordering are total: values of different alternatives order by alternative, and
// doubles compare by their IEEE total order, so NaN equals an identical NaN and -0.0 differs from
// 0.0. That keeps map keys well ordered whatever bytes a peer sends, and makes equality mean "the
// same encoding".
class EncodableValue : public EncodableVariant {
public:
  using EncodableVariant::EncodableVariant;

  EncodableValue() = default;
  // Without these, a string literal would pick the bool alternative on some compilers.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(this);
  }

  // An integer of either width, widened; nullopt for every other alternative.
  std::optional<int64_t> asInteger() const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  friend std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
};

// The value stored under a text key, or nullptr when there is none.
const EncodableValue* find(const EncodableMap& map, std::string_view key);
// As above, for an argument that may not be a map at all (then nullptr).
const EncodableValue* find(const EncodableValue& maybeMap, std::string_view key);

// The value under a text key when the argument is a map holding a T there; nullptr otherwise.
// A missing key, a non-map argument and a value of another type all read as nullptr.
template <typename T>
const T* findAs(const EncodableValue& maybeMap, std::string_view key) {
  const EncodableValue* value = find(maybeMap, key);
  return value ? value->getIf<T>() : nullptr;
}

}  // namespace quelma::channels
