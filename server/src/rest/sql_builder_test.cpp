#include "server/src/rest/sql_builder.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

const std::vector<ColumnInfo> columns = {
    {"id", "integer", "int4"}, {"name", "text", "text"}, {"we\"ird", "text", "text"}};

TEST(SqlBuilder, ValuesAreParametersAndNamesAreQuoted) {
  const ReadQuery query = parseReadQuery({{"select", "id,label:name"},
                                          {"name", "eq.x'); drop table t; --"},
                                          {"id", "in.(1,2)"},
                                          {"order", "name.desc.nullsfirst"},
                                          {"limit", "5"}});
  const BuiltQuery built = buildRead("\"public\".\"t\"", columns, "t", query, {}, false);
  EXPECT_EQ(built.sql,
            "select coalesce(json_agg(_q), '[]')::text, count(*) from (select \"id\", \"name\" as \"label\" "
            "from \"public\".\"t\" where \"name\" = $1 and \"id\" in ($2, $3) order by \"name\" desc nulls first "
            "limit 5) _q");
  EXPECT_EQ(built.params, (PgParams{"x'); drop table t; --", "1", "2"}));
}

TEST(SqlBuilder, CountsAndUnknownColumns) {
  const BuiltQuery counted = buildRead("\"public\".\"t\"", columns, "t", parseReadQuery({{"id", "gt.1"}}), {"p"}, true);
  EXPECT_NE(counted.sql.find("(select count(*) from \"public\".\"t\" where \"id\" > $2)"), std::string::npos);
  EXPECT_THROW(buildRead("t", columns, "t", parseReadQuery({{"nope", "eq.1"}}), {}, false), UnknownColumn);
  EXPECT_THROW(buildRead("t", columns, "t", parseReadQuery({{"order", "nope"}}), {}, false), UnknownColumn);
  // Without a column list (function results) names are still quoted.
  ReadQuery weird;
  weird.filters.push_back({"we\"ird", FilterOperator::eq, false, {"1"}});
  const BuiltQuery loose = buildRead("f() _r", std::nullopt, "f", weird, {}, false);
  EXPECT_NE(loose.sql.find("\"we\"\"ird\" = $1"), std::string::npos);
}

}  // namespace
}  // namespace quelma::server
