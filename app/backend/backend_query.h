#pragma once
// The query helpers every repository shares: the bounded table read and the reading of a
// procedure's answer as one row or nothing.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/backend/supabase/supabase_client.h"

namespace quelma {

// The request time-out every table read carries.
inline constexpr Duration backendReadTimeout = std::chrono::seconds(8);

// A read of `table` with the 8-second request time-out and the client's retry switched on (a read
// answered 503 or 520, or failing in transport, is sent again up to three more times).
supabase::TableQuery boundedFrom(supabase::SupabaseClient& client, std::string table);

// The answer when it is an object whose "id" is present and not null; otherwise nothing.
std::optional<nlohmann::json> rpcRow(const nlohmann::json& answer);

}  // namespace quelma
