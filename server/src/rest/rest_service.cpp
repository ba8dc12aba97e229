#include "server/src/rest/rest_service.h"

#include "server/src/base/json_limits.h"
#include "server/src/base/log.h"
#include "server/src/rest/errors.h"
#include "server/src/rest/sql_builder.h"

#include <algorithm>
#include <set>

namespace quelma::server {
namespace {

using nlohmann::json;

struct Answer {
  std::string body;
  long rows = 0;
  std::optional<long> total;
};

HttpResponse jwtError(const JwtCheck& check) {
  HttpResponse response = check.problem == JwtProblem::expired ? restError(401, "PGRST303", "JWT expired")
                          : check.problem == JwtProblem::missingClaims
                              ? restError(401, "PGRST301", "JWT claims are invalid: role and exp are required")
                              : restError(401, "PGRST301", "JWT could not be decoded or its signature is invalid");
  response.set(http::field::www_authenticate,
               check.problem == JwtProblem::expired
                   ? "Bearer error=\"invalid_token\", error_description=\"JWT expired\""
                   : "Bearer error=\"invalid_token\", error_description=\"JWT invalid\"");
  return response;
}

bool wantsSingleObject(const RequestContext& context) {
  const auto accept = context.header("accept");
  return accept && accept->find("application/vnd.pgrst.object") != std::string::npos;
}

bool acceptable(const RequestContext& context) {
  const auto accept = context.header("accept");
  if (!accept || accept->empty()) return true;
  return accept->find("application/json") != std::string::npos || accept->find("*/*") != std::string::npos ||
         accept->find("application/vnd.pgrst.object") != std::string::npos ||
         accept->find("application/*") != std::string::npos;
}

bool wantsExactCount(const RequestContext& context) {
  const auto prefer = context.header("prefer");
  return prefer && prefer->find("count=exact") != std::string::npos;
}

// A JSON argument as the text Postgres casts to the parameter's type; none for null.
PgParam argumentText(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse rowsResponse(const Answer& answer, bool single, long offset) {
  if (single) {
    if (answer.rows != 1) {
      return restError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                       "The result contains " + std::to_string(answer.rows) + " rows");
    }
    const json rows = json::parse(answer.body, nullptr, false);
    HttpResponse response = jsonResponse(http::status::ok, rows.is_array() && !rows.empty() ? rows[0] : json());
    response.set(http::field::content_type, "application/vnd.pgrst.object+json; charset=utf-8");
    return response;
  }
  HttpResponse response = jsonTextResponse(http::status::ok, answer.body);
  const std::string total = answer.total ? std::to_string(*answer.total) : "*";
  response.set(http::field::content_range,
               answer.rows == 0
                   ? "*/" + total
                   : std::to_string(offset) + "-" + std::to_string(offset + answer.rows - 1) + "/" + total);
  if (answer.total && answer.rows < *answer.total) response.result(http::status::partial_content);
  return response;
}

Answer readAnswer(const PgResult& result, bool counted) {
  Answer answer;
  answer.body = std::string(result.value(0, 0));
  answer.rows = std::stol(std::string(result.value(0, 1)));
  if (counted) answer.total = std::stol(std::string(result.value(0, 2)));
  return answer;
}

}  // namespace

nlohmann::json headersJson(const HttpRequest& request) {
  json headers = json::object();
  for (const auto& field : request) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = std::string(field.value());
  }
  return headers;
}

void RestService::handle(RequestContext context, std::string path, Respond respond) {
  auto shared = std::make_shared<RequestContext>(std::move(context));
  _services.pool.post([this, shared, path = std::move(path), respond = std::move(respond)](PgConnection& connection) {
    HttpResponse response;
    try {
      response = run(connection, *shared, path);
    } catch (const PgError& error) {
      response = restErrorFrom(error, "anon");
    } catch (const std::exception& error) {
      logError(std::string("rest: unexpected failure: ") + error.what());
      response = restError(500, "PGRST000", "Unexpected server error");
    }
    respond(std::move(response));
  });
}

HttpResponse RestService::run(PgConnection& connection, const RequestContext& context, const std::string& path) {
  const std::int64_t now = _services.nowSeconds();
  const KeyResult key = checkApiKey(context.apiKey(), _services.keys, now);
  if (key.check == KeyCheck::missing) return jsonResponse(http::status::unauthorized, missingKeyBody());
  if (key.check == KeyCheck::invalid) return jsonResponse(http::status::unauthorized, invalidKeyBody());
  const CallerResult resolved = resolveCaller(context.header("authorization"), key, _services.keys, now);
  if (resolved.problem == CallerProblem::invalidKey) {
    return jsonResponse(http::status::unauthorized, invalidKeyBody());
  }
  if (resolved.problem == CallerProblem::badToken) return jwtError(resolved.token);
  const Caller& caller = resolved.caller;

  const auto method = context.request.method();
  const bool isGet = method == http::verb::get || method == http::verb::head;
  for (const char* header : {"accept-profile", "content-profile"}) {
    const auto profile = context.header(header);
    if (profile && *profile != "public") {
      return restError(406, "PGRST106", "The schema must be one of the following: public", std::nullopt, std::nullopt);
    }
  }
  if (!acceptable(context)) {
    return restError(406, "PGRST107",
                     "None of these media types are available: " + context.header("accept").value_or(""));
  }
  const bool single = wantsSingleObject(context);
  const bool counted = wantsExactCount(context);

  RequestIdentity identity;
  identity.role = caller.role;
  identity.claims = caller.claims;
  identity.method = std::string(context.request.method_string());
  identity.path = path;
  identity.headers = headersJson(context.request);

  auto execute = [&](const BuiltQuery& query, bool readOnly) -> PgResult {
    try {
      auto results = connection.transaction(
          {requestPrelude(identity, _services.roles), {query.sql, query.params, true}}, readOnly);
      return results.back();
    } catch (const PgError& error) {
      // The catalog may have been stale (a function or table changed under us).
      if (error.sqlstate() == "42883" || error.sqlstate() == "42P01" || error.sqlstate() == "42703") {
        _services.catalog.invalidate();
      }
      throw;
    }
  };

  if (path == "/" || path.empty()) {
    return jsonResponse(http::status::ok, json::object());
  }

  try {
    if (path.rfind("/rpc/", 0) == 0) {
      const std::string name = path.substr(5);
      if (method != http::verb::post && !isGet) {
        return restError(405, "PGRST117", "Unsupported HTTP method: " + identity.method);
      }
      json arguments = json::object();
      std::vector<std::string> argumentNames;
      if (method == http::verb::post) {
        const std::string& body = context.request.body();
        bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank) {
          arguments = parseJson(body, {_services.config.maxBodyBytes});
          if (arguments.is_discarded() || !arguments.is_object()) {
            return restError(400, "PGRST102", "Empty or invalid json");
          }
        }
      } else {
        for (const auto& [parameter, value] : context.target.query) {
          if (isReservedQueryName(parameter)) continue;
          arguments[parameter] = value;
        }
      }
      std::set<std::string> names;
      for (const auto& item : arguments.items()) {
        names.insert(item.key());
        argumentNames.push_back(item.key());
      }
      // Names that cannot be a function are not looked up (nor remembered).
      const auto overloads =
          isCatalogName(name) ? _services.catalog.functions(connection, "public", name) : std::vector<FunctionInfo>{};
      const FunctionChoice choice = chooseFunction(overloads, names);
      std::string listed;
      for (const auto& argument : names) listed += (listed.empty() ? "" : ", ") + argument;
      if (choice.kind == FunctionChoice::Kind::notFound) {
        std::optional<std::string> hint;
        if (!overloads.empty()) hint = "Perhaps you meant to call the function " + functionSignature(overloads.front());
        return restError(
            404, "PGRST202", "Could not find the function public." + name + "(" + listed + ") in the schema cache",
            "Searched for the function public." + name +
                (names.empty() ? " without parameters" : " with parameters " + listed) +
                " or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
            hint);
      }
      if (choice.kind == FunctionChoice::Kind::ambiguous) {
        return restError(300, "PGRST203",
                         "Could not choose the best candidate function between: public." + name +
                             " overloads with parameters " + listed,
                         std::nullopt,
                         "Try renaming the parameters or the function itself in the database so function overloading "
                         "can be resolved");
      }
      const FunctionInfo& function = *choice.function;
      PgParams params;
      std::string call = quoteIdentifier("public") + "." + quoteIdentifier(name) + "(";
      if (choice.kind == FunctionChoice::Kind::wholeBody) {
        params.push_back(arguments.dump(-1, ' ', false, json::error_handler_t::replace));
        call += "$1::" + function.inputs[0].type;
      } else {
        bool first = true;
        for (const auto& input : function.inputs) {
          if (!arguments.contains(input.name)) continue;
          const json& value = arguments[input.name];
          if (!first) call += ", ";
          first = false;
          // A json/jsonb parameter takes the JSON itself, strings included.
          params.push_back(input.isJson && !value.is_null()
                               ? PgParam(value.dump(-1, ' ', false, json::error_handler_t::replace))
                               : argumentText(value));
          const std::string placeholder = "$" + std::to_string(params.size());
          call += quoteIdentifier(input.name) + " := ";
          // Arrays arrive as JSON lists; Postgres builds the array from their elements.
          if (input.isArray && value.is_array()) {
            call += "array(select jsonb_array_elements_text(" + placeholder + "::jsonb))::" + input.type;
          } else {
            call += placeholder + "::" + input.type;
          }
        }
      }
      call += ")";
      const bool readOnly = isGet || function.volatility != 'v';
      const auto& relaxed = _services.config.asyncCommitFunctions;
      identity.asyncCommit = std::find(relaxed.begin(), relaxed.end(), name) != relaxed.end();

      if (function.returnsVoid) {
        execute({"select " + call, params}, readOnly);
        return emptyResponse(http::status::no_content);
      }
      if (function.returnsSet) {
        if (function.returnsComposite) {
          const ReadQuery query =
              parseReadQuery(context.target.query, isGet ? argumentNames : std::vector<std::string>{});
          const BuiltQuery built = buildRead(call + " _r", std::nullopt, name, query, params, counted);
          return rowsResponse(readAnswer(execute(built, readOnly), counted), single, query.offset);
        }
        const PgResult result =
            execute({"select coalesce(json_agg(_r), '[]')::text, count(*) from " + call + " _r", params}, readOnly);
        return rowsResponse(readAnswer(result, false), single, 0);
      }
      const PgResult result = execute({"select to_json(" + call + ")::text", params}, readOnly);
      return jsonTextResponse(http::status::ok, result.isNull(0, 0) ? "null" : std::string(result.value(0, 0)));
    }

    // Table reads.
    const std::string table = path.substr(1);
    if (table.find('/') != std::string::npos || table.empty()) {
      return restError(404, "PGRST125", "Invalid path specified in request URL");
    }
    if (!isGet) {
      return restError(405, "PGRST117", "Unsupported HTTP method: " + identity.method,
                       "this server answers table reads only; changes go through remote procedures");
    }
    const auto info =
        isCatalogName(table) ? _services.catalog.table(connection, "public", table) : std::optional<TableInfo>{};
    if (!info) {
      return restError(404, "PGRST205", "Could not find the table 'public." + table + "' in the schema cache");
    }
    const ReadQuery query = parseReadQuery(context.target.query);
    const BuiltQuery built =
        buildRead(quoteIdentifier("public") + "." + quoteIdentifier(table), info->columns, table, query, {}, counted);
    HttpResponse response = rowsResponse(readAnswer(execute(built, true), counted), single, query.offset);
    if (method == http::verb::head) response.body().clear();
    return response;
  } catch (const QueryError& error) {
    return restError(400, "PGRST100", error.what(), error.details);
  } catch (const UnknownColumn& error) {
    return restError(400, "42703", error.what());
  } catch (const PgError& error) {
    return restErrorFrom(error, caller.role);
  }
}

}  // namespace quelma::server
