#include "server/src/rest/query.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(RestQuery, ParsesSelectFiltersOrderAndLimits) {
  const ReadQuery query = parseReadQuery({{"select", "id, label:name"},
                                          {"target_device_id", "eq.abc"},
                                          {"rank", "not.gt.5"},
                                          {"name", "in.(a,\"b,c\",d)"},
                                          {"note", "is.null"},
                                          {"title", "ilike.*x*"},
                                          {"order", "created_at.desc.nullslast,id"},
                                          {"limit", "10"},
                                          {"offset", "20"},
                                          {"apikey", "ignored"}});
  ASSERT_EQ(query.select.size(), 2u);
  EXPECT_EQ(query.select[1].alias, "label");
  EXPECT_EQ(query.select[1].column, "name");
  ASSERT_EQ(query.filters.size(), 5u);
  EXPECT_EQ(query.filters[0].op, FilterOperator::eq);
  EXPECT_EQ(query.filters[0].values, std::vector<std::string>{"abc"});
  EXPECT_TRUE(query.filters[1].negated);
  EXPECT_EQ(query.filters[2].values, (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_EQ(query.filters[3].op, FilterOperator::is);
  EXPECT_EQ(query.filters[4].values, std::vector<std::string>{"%x%"});
  ASSERT_EQ(query.order.size(), 2u);
  EXPECT_TRUE(query.order[0].descending);
  EXPECT_EQ(query.order[0].nullsFirst, false);
  EXPECT_FALSE(query.order[1].descending);
  EXPECT_FALSE(query.order[1].nullsFirst);
  EXPECT_EQ(query.limit, 10);
  EXPECT_EQ(query.offset, 20);
}

TEST(RestQuery, ValueKeepsDotsAfterTheOperator) {
  const ReadQuery query = parseReadQuery({{"email", "eq.ada.lovelace@example.com"}});
  EXPECT_EQ(query.filters[0].values[0], "ada.lovelace@example.com");
  EXPECT_TRUE(parseReadQuery({{"select", "*"}}).select.empty());
  EXPECT_TRUE(parseReadQuery({{"p_min", "3"}}, {"p_min"}).filters.empty());
}

TEST(RestQuery, Refusals) {
  const QueryParameters bad[] = {
      {{"id", "between.1"}},   {{"id", "eq"}},
      {{"id", "in.1,2"}},      {{"id", "is.maybe"}},
      {{"order", "id.up"}},    {{"order", "id.desc.asc"}},
      {{"limit", "-1"}},       {{"limit", "ten"}},
      {{"select", "a::text"}}, {{"select", "author(name)"}},
      {{"or", "(a.eq.1)"}},    {{"a;b", "eq.1"}},
  };
  for (const auto& query : bad) {
    EXPECT_THROW(parseReadQuery(query), QueryError) << query[0].first << "=" << query[0].second;
  }
}

}  // namespace
}  // namespace quelma::server
