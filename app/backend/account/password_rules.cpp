#include "app/backend/account/password_rules.h"

#include <QRegularExpression>

namespace quelma {

namespace {

bool anyOf(const QString& text, bool (*test)(QChar)) {
  for (const QChar c : text) {
    if (test(c)) return true;
  }
  return false;
}

bool asciiLetter(QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(QChar c) { return c >= '0' && c <= '9'; }
bool lower(QChar c) { return c >= 'a' && c <= 'z'; }
bool upper(QChar c) { return c >= 'A' && c <= 'Z'; }
bool symbol(QChar c) { return !asciiLetter(c) && !asciiDigit(c); }

}  // namespace

std::string passwordRuleLabel(PasswordRule rule) {
  switch (rule) {
    case PasswordRule::length: return "At least 10 characters";
    case PasswordRule::letter: return "A letter";
    case PasswordRule::digit: return "A number";
    case PasswordRule::max: return "No more than 72 characters";
  }
  return {};
}

PasswordCheck::PasswordCheck(const std::string& password) {
  // Counts are of UTF-16 code units, as the screens count them.
  const QString text = QString::fromStdString(password);
  if (text.size() < 10) _failing.push_back(PasswordRule::length);
  if (!anyOf(text, asciiLetter)) _failing.push_back(PasswordRule::letter);
  if (!anyOf(text, asciiDigit)) _failing.push_back(PasswordRule::digit);
  if (text.size() > 72) _failing.push_back(PasswordRule::max);
  if (!_failing.empty()) {
    _strength = PasswordStrength::weak;
  } else if (text.size() < 14) {
    _strength = PasswordStrength::ok;
  } else {
    const int classes =
        int(anyOf(text, lower)) + int(anyOf(text, upper)) + int(anyOf(text, asciiDigit)) + int(anyOf(text, symbol));
    _strength = classes >= 3 ? PasswordStrength::strong : PasswordStrength::ok;
  }
}

bool PasswordCheck::passes(PasswordRule rule) const {
  return std::find(_failing.begin(), _failing.end(), rule) == _failing.end();
}

std::vector<PasswordRule> PasswordCheck::checklist() const {
  std::vector<PasswordRule> rules{PasswordRule::length, PasswordRule::letter, PasswordRule::digit};
  if (!passes(PasswordRule::max)) rules.push_back(PasswordRule::max);
  return rules;
}

std::optional<std::string> PasswordCheck::weakMessage() const {
  if (_failing.empty()) return std::nullopt;
  std::string message = "Choose a stronger password: ";
  for (std::size_t i = 0; i < _failing.size(); ++i) {
    if (i > 0) message += ", ";
    message += QString::fromStdString(passwordRuleLabel(_failing[i])).toLower().toStdString();
  }
  return message + ".";
}

std::string normalizeEmail(const std::string& text) {
  return QString::fromStdString(text).trimmed().toLower().toStdString();
}

std::optional<std::string> emailError(const std::string& text) {
  const QString email = QString::fromStdString(normalizeEmail(text));
  if (email.isEmpty()) return "Enter your email.";
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  if (email.size() <= 254 && shape.match(email).hasMatch()) return std::nullopt;
  return "Enter a valid email address.";
}

std::optional<std::string> nameError(const std::string& text) {
  const QString name = QString::fromStdString(text).trimmed();
  if (name.isEmpty()) return "Enter your name.";
  if (name.size() <= 64) return std::nullopt;
  return "Use 64 characters or fewer.";
}

std::optional<std::string> passwordError(const std::string& text) { return PasswordCheck(text).weakMessage(); }

std::optional<std::string> confirmError(const std::string& password, const std::string& confirmation) {
  if (password == confirmation) return std::nullopt;
  return "Passwords don't match.";
}

bool isEmailCode(const std::string& text) {
  if (text.size() != 6) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quelma
