// Any bytes as a request target: the target splits into a decoded path and query or is refused,
// and the REST read options (select, filters, order, limit, offset) parse or throw QueryError.
#include "server/fuzz/fuzz_input.h"
#include "server/src/base/url.h"
#include "server/src/rest/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::server;
  const auto target = parseTarget(fuzz::text(data, size));
  if (!target) return 0;
  try {
    const ReadQuery query = parseReadQuery(target->query);
    fuzz::require(query.offset >= 0);
    if (query.limit) fuzz::require(*query.limit >= 0);
    for (const auto& item : query.select) fuzz::require(!item.column.empty());
    for (const auto& filter : query.filters) {
      fuzz::require(!filter.column.empty());
      fuzz::require(filter.op == FilterOperator::in || filter.values.size() == 1);
    }
    for (const auto& item : query.order) fuzz::require(!item.column.empty());
  } catch (const QueryError& error) {
    fuzz::require(error.what()[0] != '\0');
  }
  return 0;
}
