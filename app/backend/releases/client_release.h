#pragma once
// Whether this build may still be used and whether a newer one exists: asked before anything else
// connects, without a login, through a small REST client of its own with a short time-out.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/backend/backend_failure.h"
#include "app/backend/supabase/postgrest.h"
#include "app/base/clock.h"
#include "app/common/platform.h"

namespace quelma {

struct ClientRequirements {
  bool updateRequired = false;
  bool updateAvailable = false;
  std::int64_t minBuild = 0;
  std::int64_t latestBuild = 0;
  std::optional<std::string> updateUrl;
  std::optional<std::string> message;

  bool operator==(const ClientRequirements&) const = default;

  // The requirements when the answer is a map with both flags boolean, both builds integers, and
  // "update_url" and "message" each a text or null (absent counts as null); otherwise nothing.
  static std::optional<ClientRequirements> tryParse(const nlohmann::json& answer);
};

// An answer that is not the shape its reader expects, with the answer it came from.
class AnswerShapeError : public RowFormatError {
public:
  AnswerShapeError(const std::string& message, nlohmann::json source)
      : RowFormatError(message), _source(std::move(source)) {}
  const nlohmann::json& source() const { return _source; }

private:
  nlohmann::json _source;
};

class ClientReleaseBackend {
public:
  virtual ~ClientReleaseBackend() = default;
  virtual QCoro::Task<ClientRequirements> requirements(QuelmaPlatform platform, std::int64_t build) = 0;
};

// Fails with BackendException only: `network` when no answer came within the time-out, `unknown`
// for an answer of another shape.
class SupabaseClientReleaseRepository final : public ClientReleaseBackend,
                                              public std::enable_shared_from_this<SupabaseClientReleaseRepository> {
public:
  // The request time-out; the whole call is abandoned one second later.
  static constexpr Duration requestTimeout = std::chrono::seconds(4);
  static constexpr Duration abandonAfter = requestTimeout + std::chrono::seconds(1);

  // A client of its own on the project's REST address, carrying only the publishable key: the
  // question is the same for everyone and is open to the anonymous role.
  static std::shared_ptr<SupabaseClientReleaseRepository> anonymous(std::string projectUrl, std::string publishableKey,
                                                                    Clock& clock,
                                                                    std::shared_ptr<supabase::Transport> transport);

  QCoro::Task<ClientRequirements> requirements(QuelmaPlatform platform, std::int64_t build) override;

private:
  SupabaseClientReleaseRepository(std::shared_ptr<supabase::PostgrestClient> rest, Clock& clock)
      : _rest(std::move(rest)), _clock(clock) {}
  QCoro::Task<ClientRequirements> ask(std::string platform, std::int64_t build);

  std::shared_ptr<supabase::PostgrestClient> _rest;
  Clock& _clock;
};

}  // namespace quelma
