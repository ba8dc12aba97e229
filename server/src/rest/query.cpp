#include "server/src/rest/query.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace quelma::server {
namespace {

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Splits at commas that are outside double quotes and parentheses.
std::vector<std::string> splitTopLevel(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

std::string unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && i + 2 < text.size()) {
        out += text[++i];
      } else {
        out += text[i];
      }
    }
    return out;
  }
  return text;
}

bool isPlainName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

std::vector<SelectItem> parseSelect(const std::string& text) {
  std::vector<SelectItem> items;
  for (const auto& raw : splitTopLevel(text)) {
    const std::string part = trim(raw);
    if (part == "*") {
      items.clear();
      items.push_back({"*", ""});
      continue;
    }
    SelectItem item;
    // "alias:column", but not a cast ("column::type"), which is refused below.
    const auto at = std::find(part.begin(), part.end(), ':');
    const std::size_t colon = static_cast<std::size_t>(at - part.begin());
    const bool cast = at != part.end() && std::next(at) != part.end() && *std::next(at) == ':';
    if (at != part.end() && !cast) {
      item.alias = trim(part.substr(0, colon));
      item.column = trim(part.substr(colon + 1));
    } else {
      item.column = part;
    }
    item.column = unquote(item.column);
    if (!isPlainName(item.column) || (!item.alias.empty() && !isPlainName(item.alias))) {
      throw QueryError("\"failed to parse select parameter (" + text + ")\"",
                       "only column names and alias:column are supported, not \"" + part + "\"");
    }
    items.push_back(item);
  }
  // "*" among other columns means every column.
  for (const auto& item : items) {
    if (item.column == "*") return {};
  }
  return items;
}

std::optional<FilterOperator> operatorNamed(const std::string& name) {
  static const std::pair<const char*, FilterOperator> table[] = {
      {"eq", FilterOperator::eq},     {"neq", FilterOperator::neq},     {"gt", FilterOperator::gt},
      {"gte", FilterOperator::gte},   {"lt", FilterOperator::lt},       {"lte", FilterOperator::lte},
      {"like", FilterOperator::like}, {"ilike", FilterOperator::ilike}, {"in", FilterOperator::in},
      {"is", FilterOperator::is},
  };
  for (const auto& [text, op] : table) {
    if (name == text) return op;
  }
  return std::nullopt;
}

Filter parseFilter(const std::string& column, const std::string& text) {
  const std::string failure = "\"failed to parse filter (" + text + ")\"";
  Filter filter;
  filter.column = column;
  std::string rest = text;
  if (rest.rfind("not.", 0) == 0) {
    filter.negated = true;
    rest = rest.substr(4);
  }
  const auto dot = rest.find('.');
  if (dot == std::string::npos) throw QueryError(failure, "expected <operator>.<value>");
  const auto op = operatorNamed(rest.substr(0, dot));
  if (!op) throw QueryError(failure, "unknown or unsupported operator \"" + rest.substr(0, dot) + "\"");
  filter.op = *op;
  const std::string value = rest.substr(dot + 1);
  switch (filter.op) {
    case FilterOperator::in: {
      if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
        throw QueryError(failure, "the list of in must be written (a,b,c)");
      }
      const std::string inner = value.substr(1, value.size() - 2);
      if (!trim(inner).empty()) {
        for (const auto& item : splitTopLevel(inner)) filter.values.push_back(unquote(item));
      }
      break;
    }
    case FilterOperator::is: {
      if (value != "null" && value != "true" && value != "false" && value != "unknown") {
        throw QueryError(failure, "is takes null, true, false or unknown");
      }
      filter.values.push_back(value);
      break;
    }
    case FilterOperator::like:
    case FilterOperator::ilike: {
      std::string pattern = value;
      std::replace(pattern.begin(), pattern.end(), '*', '%');
      filter.values.push_back(pattern);
      break;
    }
    default: filter.values.push_back(value);
  }
  return filter;
}

std::vector<OrderItem> parseOrder(const std::string& text) {
  std::vector<OrderItem> items;
  for (const auto& raw : splitTopLevel(text)) {
    const std::string part = trim(raw);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
      const auto dot = part.find('.', start);
      pieces.push_back(part.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    OrderItem item;
    item.column = unquote(pieces[0]);
    const std::string failure = "\"failed to parse order (" + text + ")\"";
    if (!isPlainName(item.column)) throw QueryError(failure, "unexpected \"" + part + "\"");
    bool directionSeen = false;
    bool nullsSeen = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const std::string& piece = pieces[i];
      if ((piece == "asc" || piece == "desc") && !directionSeen && !nullsSeen) {
        item.descending = piece == "desc";
        directionSeen = true;
      } else if ((piece == "nullsfirst" || piece == "nullslast") && !nullsSeen) {
        item.nullsFirst = piece == "nullsfirst";
        nullsSeen = true;
      } else {
        throw QueryError(failure,
                         "unexpected \"" + piece + "\" expecting \"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
      }
    }
    items.push_back(item);
  }
  return items;
}

long long parseCount(const std::string& name, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || errno == ERANGE) {
    throw QueryError("\"failed to parse " + name + " parameter (" + text + ")\"",
                     name + " must be a whole number of 0 or more");
  }
  return value;
}

}  // namespace

bool isReservedQueryName(const std::string& name) {
  return name == "select" || name == "order" || name == "limit" || name == "offset" || name == "apikey" ||
         name == "columns" || name == "on_conflict" || name == "or" || name == "and";
}

ReadQuery parseReadQuery(const QueryParameters& query, const std::vector<std::string>& ignored) {
  ReadQuery read;
  for (const auto& [name, value] : query) {
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
    if (name == "select") {
      read.select = parseSelect(value);
    } else if (name == "order") {
      read.order = parseOrder(value);
    } else if (name == "limit") {
      read.limit = parseCount("limit", value);
    } else if (name == "offset") {
      read.offset = parseCount("offset", value);
    } else if (name == "or" || name == "and") {
      throw QueryError("\"failed to parse logic tree (" + value + ")\"", "or/and groups are not supported");
    } else if (name == "apikey" || name == "columns" || name == "on_conflict") {
      continue;
    } else {
      const std::string column = unquote(name);
      if (!isPlainName(column)) {
        throw QueryError("\"failed to parse filter (" + name + ")\"", "unexpected column name");
      }
      read.filters.push_back(parseFilter(column, value));
    }
  }
  return read;
}

}  // namespace quelma::server
