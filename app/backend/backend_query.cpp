#include "app/backend/backend_query.h"

namespace quelma {

supabase::TableQuery boundedFrom(supabase::SupabaseClient& client, std::string table) {
  auto query = client.from(std::move(table));
  query.timeout(backendReadTimeout).retry(true);
  return query;
}

std::optional<nlohmann::json> rpcRow(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || id->is_null()) return std::nullopt;
  return answer;
}

}  // namespace quelma
