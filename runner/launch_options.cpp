#include "runner/launch_options.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "app/config/app_version.h"

namespace quelma::runner {

namespace {

// The code of "quelma://j/<code>" or "quelma://j/<code>/", or nothing.
std::optional<std::string> schemeLinkCode(const std::string& argument) {
  if (argument.rfind("quelma:", 0) != 0) return std::nullopt;
  const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("quelma") || url.host() != QLatin1String("j") ||
      url.port() != -1 || !url.userInfo().isEmpty()) {
    return std::nullopt;
  }
  QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith('/')) return std::nullopt;
  path.remove(0, 1);
  if (path.endsWith('/')) path.chop(1);
  if (path.isEmpty() || path.contains('/')) return std::nullopt;
  return path.toStdString();
}

}  // namespace

std::optional<int> answerVersionOption(const std::vector<std::string>& arguments, std::FILE* out) {
  if (std::find(arguments.begin(), arguments.end(), "--version") == arguments.end()) return std::nullopt;
  std::fprintf(out, "Quelma %s\n", readAppVersion().value_or("(unknown version)").c_str());
  return 0;
}

std::vector<std::string> withLinksAsInviteOptions(const std::vector<std::string>& arguments) {
  std::vector<std::string> result;
  result.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    const auto code = schemeLinkCode(argument);
    result.push_back(code ? "--invite=" + *code : argument);
  }
  return result;
}

}  // namespace quelma::runner
