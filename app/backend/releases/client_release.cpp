#include "app/backend/releases/client_release.h"

#include <limits>

#include "app/backend/supabase/errors.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

std::optional<bool> flagAt(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> integerAt(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

// A text, or nothing for null and absent; false in `valid` for any other type.
std::optional<std::string> textOrNullAt(const nlohmann::json& answer, const char* key, bool& valid) {
  const auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    valid = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<ClientRequirements> ClientRequirements::tryParse(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto required = flagAt(answer, "update_required");
  const auto available = flagAt(answer, "update_available");
  const auto minBuild = integerAt(answer, "min_build");
  const auto latestBuild = integerAt(answer, "latest_build");
  bool valid = true;
  auto url = textOrNullAt(answer, "update_url", valid);
  auto message = textOrNullAt(answer, "message", valid);
  if (!required || !available || !minBuild || !latestBuild || !valid) return std::nullopt;
  return ClientRequirements{*required, *available, *minBuild, *latestBuild, std::move(url), std::move(message)};
}

std::shared_ptr<SupabaseClientReleaseRepository> SupabaseClientReleaseRepository::anonymous(
    std::string projectUrl, std::string publishableKey, Clock& clock, std::shared_ptr<supabase::Transport> transport) {
  supabase::ClientContext context{supabase::trimTrailingSlash(std::move(projectUrl)), std::move(publishableKey), &clock,
                                  std::move(transport)};
  supabase::RestOptions options;
  options.rpcTimeout = requestTimeout;
  // No token source: the only header is the key, and no login is ever involved.
  auto rest = std::make_shared<supabase::PostgrestClient>(std::move(context), supabase::AccessTokenSource(), options);
  return std::shared_ptr<SupabaseClientReleaseRepository>(new SupabaseClientReleaseRepository(std::move(rest), clock));
}

QCoro::Task<ClientRequirements> SupabaseClientReleaseRepository::requirements(QuelmaPlatform platform,
                                                                              std::int64_t build) {
  return guardBackend(ask(platformLabel(platform), build));
}

QCoro::Task<ClientRequirements> SupabaseClientReleaseRepository::ask(std::string platform, std::int64_t build) {
  auto self = shared_from_this();
  nlohmann::json params = nlohmann::json::object();
  params["p_platform"] = platform;
  params["p_build"] = build;
  // The procedure is never sent twice; a connection that stops answering is given up on here.
  auto answer = co_await withTimeout(_clock, abandonAfter, _rest->rpc("client_requirements", std::move(params)));
  if (!answer) throw supabase::RequestTimeoutError("client_requirements did not answer in time");
  auto requirements = ClientRequirements::tryParse(*answer);
  if (!requirements) throw AnswerShapeError("client_requirements answered an unknown shape", std::move(*answer));
  co_return std::move(*requirements);
}

}  // namespace quelma
