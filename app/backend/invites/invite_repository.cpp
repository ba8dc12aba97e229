#include "app/backend/invites/invite_repository.h"

#include "app/backend/backend_failure.h"
#include "app/backend/backend_query.h"
#include "app/backend/row_watch.h"
#include "app/backend/stream_map.h"

namespace quelma {

namespace {

using Client = std::shared_ptr<supabase::SupabaseClient>;

constexpr const char* table = "invites";

// A procedure's one row: the answer itself or a list holding exactly one.
const nlohmann::json& single(const nlohmann::json& answer) {
  if (answer.is_array() && answer.size() == 1) return answer.front();
  return answer;
}

nlohmann::json idParams(std::string inviteId) {
  nlohmann::json params = nlohmann::json::object();
  params["p_invite_id"] = std::move(inviteId);
  return params;
}

nlohmann::json codeParams(std::string code) {
  nlohmann::json params = nlohmann::json::object();
  params["p_code"] = std::move(code);
  return params;
}

QCoro::Task<Invite> create(Client client) {
  const nlohmann::json answer = co_await client->rpc("create_invite");
  const auto& row = single(answer);
  if (row.is_null()) throw BackendException(BackendFailure::unknown, std::string("create_invite returned no invite"));
  co_return Invite::fromJson(row);
}

QCoro::Task<void> cancel(Client client, std::string inviteId) {
  co_await client->rpc("cancel_invite", idParams(std::move(inviteId)));
}

QCoro::Task<std::optional<nlohmann::json>> rowById(Client client, std::string columns, std::string inviteId) {
  auto query = boundedFrom(*client, table);
  query.select(std::move(columns)).eq("id", std::move(inviteId));
  co_return co_await query.maybeSingle();
}

QCoro::Task<std::optional<InviteRow>> inviteRow(Client client, std::string inviteId) {
  const auto row = co_await rowById(client, "id,session_id", std::move(inviteId));
  if (!row) co_return std::nullopt;
  co_return InviteRow::fromJson(*row);
}

QCoro::Task<std::optional<ShareLinkRow>> shareRow(Client client, std::string inviteId) {
  const auto row = co_await rowById(client, "id,status", std::move(inviteId));
  if (!row) co_return std::nullopt;
  co_return ShareLinkRow::fromJson(*row);
}

QCoro::Task<std::vector<nlohmann::json>> rowsById(Client client, std::string columns, std::string inviteId) {
  const auto row = co_await rowById(client, std::move(columns), std::move(inviteId));
  std::vector<nlohmann::json> rows;
  if (row) rows.push_back(*row);
  co_return rows;
}

QCoro::Task<InvitePeek> peek(Client client, std::string code) {
  const nlohmann::json answer = co_await client->rpc("peek_invite", codeParams(std::move(code)));
  auto peeked = InvitePeek::fromJson(single(answer));
  if (!peeked) throw BackendException(BackendFailure::unknown, std::string("peek_invite answered without a Mac"));
  co_return *peeked;
}

QCoro::Task<ClaimedInvite> claim(Client client, std::string code) {
  const nlohmann::json answer = co_await client->rpc("claim_invite", codeParams(std::move(code)));
  auto claimed = ClaimedInvite::fromJson(single(answer));
  if (!claimed) {
    throw BackendException(BackendFailure::unknown, std::string("claim_invite answered without a session"));
  }
  co_return *claimed;
}

QCoro::Task<ShareLink> createShare(Client client, SessionMode mode) {
  nlohmann::json params = nlohmann::json::object();
  params["p_mode"] = std::string(sessionModeName(mode));
  const nlohmann::json answer = co_await client->rpc("create_share_invite", std::move(params));
  const auto& row = single(answer);
  if (row.is_null()) {
    throw BackendException(BackendFailure::unknown, std::string("create_share_invite returned no link"));
  }
  co_return ShareLink::fromJson(row);
}

QCoro::Task<ShareLinkPeek> peekShare(Client client, std::string code) {
  const nlohmann::json answer = co_await client->rpc("peek_share_link", codeParams(std::move(code)));
  co_return ShareLinkPeek::fromJson(single(answer));
}

QCoro::Task<ConnectionRequest> claimShare(Client client, std::string code) {
  const nlohmann::json answer = co_await client->rpc("claim_share_link", codeParams(std::move(code)));
  const auto row = rpcRow(single(answer));
  if (!row) throw BackendException(BackendFailure::unknown, std::string("claim_share_link answered no request"));
  co_return ConnectionRequest::fromJson(*row);
}

template <typename Row>
SingleStream<Row> watch(Client client, std::string inviteId, std::string columns) {
  RowResync resync = [client, inviteId, columns] { return rowsById(client, columns, inviteId); };
  auto rows = watchRows(inviteChannelName(inviteId), client, {supabase::RowEvent::update}, RowFilter{"id", inviteId},
                        std::move(resync), table);
  return mapStream<Row, nlohmann::json>(std::move(rows), &Row::fromJson);
}

}  // namespace

QCoro::Task<Invite> SupabaseInviteRepository::createInvite() { return guardBackend(create(_client)); }

QCoro::Task<void> SupabaseInviteRepository::cancelInvite(std::string inviteId) {
  return guardBackend(cancel(_client, std::move(inviteId)));
}

QCoro::Task<std::optional<InviteRow>> SupabaseInviteRepository::inviteById(std::string inviteId) {
  return guardBackend(inviteRow(_client, std::move(inviteId)));
}

SingleStream<InviteRow> SupabaseInviteRepository::watchInvite(std::string inviteId) {
  return watch<InviteRow>(_client, std::move(inviteId), "id,session_id");
}

QCoro::Task<InvitePeek> SupabaseInviteClaimRepository::peekInvite(std::string code) {
  return guardBackend(peek(_client, std::move(code)));
}

QCoro::Task<ClaimedInvite> SupabaseInviteClaimRepository::claimInvite(std::string code) {
  return guardBackend(claim(_client, std::move(code)));
}

QCoro::Task<ShareLink> SupabaseShareLinkRepository::createShareLink(SessionMode mode) {
  return guardBackend(createShare(_client, mode));
}

QCoro::Task<void> SupabaseShareLinkRepository::revokeShareLink(std::string inviteId) {
  return guardBackend(cancel(_client, std::move(inviteId)));
}

QCoro::Task<std::optional<ShareLinkRow>> SupabaseShareLinkRepository::shareLinkById(std::string inviteId) {
  return guardBackend(shareRow(_client, std::move(inviteId)));
}

SingleStream<ShareLinkRow> SupabaseShareLinkRepository::watchShareLink(std::string inviteId) {
  return watch<ShareLinkRow>(_client, std::move(inviteId), "id,status");
}

QCoro::Task<ShareLinkPeek> SupabaseShareLinkRepository::peekShareLink(std::string code) {
  return guardBackend(peekShare(_client, std::move(code)));
}

QCoro::Task<ConnectionRequest> SupabaseShareLinkRepository::claimShareLink(std::string code) {
  return guardBackend(claimShare(_client, std::move(code)));
}

}  // namespace quelma
