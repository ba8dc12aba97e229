#pragma once
// The local rules for what a person types into the account screens: names, e-mail addresses,
// passwords and e-mailed codes. The failure mapping of the auth service uses the password rules to
// name what a refused password lacks.

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace quelma {

enum class PasswordRule { length, letter, digit, max };
enum class PasswordStrength { weak, ok, strong };

std::string passwordRuleLabel(PasswordRule rule);

class PasswordCheck {
public:
  explicit PasswordCheck(const std::string& password);

  // The rules the password fails, in their order.
  const std::vector<PasswordRule>& failing() const { return _failing; }
  bool passes(PasswordRule rule) const;
  // length, letter, digit, and max only when it fails.
  std::vector<PasswordRule> checklist() const;
  std::optional<std::string> weakMessage() const;
  PasswordStrength strength() const { return _strength; }

private:
  std::vector<PasswordRule> _failing;
  PasswordStrength _strength = PasswordStrength::weak;
};

std::string normalizeEmail(const std::string& text);
std::optional<std::string> emailError(const std::string& text);
std::optional<std::string> nameError(const std::string& text);
std::optional<std::string> passwordError(const std::string& text);
std::optional<std::string> confirmError(const std::string& password, const std::string& confirmation);
bool isEmailCode(const std::string& text);

}  // namespace quelma
