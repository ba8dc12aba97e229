#pragma once
// Row watches: a realtime row-change channel kept alive across failures, with the table read that
// re-delivers the current rows at every (re)subscription. Consumers may see the same row more than
// once and must take rows in any state.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/backend/supabase/supabase_client.h"
#include "app/base/single_stream.h"

namespace quelma {

// One equality filter "column=eq.value" on a table in schema "public".
struct RowFilter {
  std::string column;
  std::string value;
  std::string wire() const { return column + "=eq." + value; }
};

// The read that yields the current rows of a watch.
using RowResync = std::function<QCoro::Task<std::vector<nlohmann::json>>()>;

// A stream of rows of `table` on the private realtime channel `name`. The channel starts when the
// consumer listens and is removed when the consumer cancels.
SingleStream<nlohmann::json> watchRows(std::string name, std::shared_ptr<supabase::SupabaseClient> client,
                                       std::vector<supabase::RowEvent> events, RowFilter filter, RowResync resync,
                                       std::string table);

}  // namespace quelma
