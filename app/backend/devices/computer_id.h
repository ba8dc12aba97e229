#pragma once
// The Computer ID's text forms: nine digits, the first 1 to 9, shown as "123 456 789".

#include <optional>
#include <string>
#include <string_view>

namespace quelma {

// Inserts one blank before every character whose position (from 0) is a non-zero multiple of 3.
// Any length is accepted.
std::string formatComputerId(std::string_view text);

// Drops every white-space character and every "-"; the rest must be nine digits, the first not 0.
std::optional<std::string> parseComputerId(std::string_view text);

}  // namespace quelma
