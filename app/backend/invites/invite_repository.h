#pragma once
// The three repositories over the backend's "invites" table: invites this device makes to view
// another computer, the host's peek at and claim of someone else's invite, and share links this
// device makes to be reached (and claims when another device's link is opened here).
// All run on the device client; every operation fails with BackendException only.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/invites/invite.h"
#include "app/backend/requests/connection_request.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/base/single_stream.h"
#include "app/common/session_mode.h"

namespace quelma {

class InviteBackend {
public:
  virtual ~InviteBackend() = default;
  virtual QCoro::Task<Invite> createInvite() = 0;
  virtual QCoro::Task<void> cancelInvite(std::string inviteId) = 0;
  virtual QCoro::Task<std::optional<InviteRow>> inviteById(std::string inviteId) = 0;
  // Every update of the row, and the current row at every (re)subscription.
  virtual SingleStream<InviteRow> watchInvite(std::string inviteId) = 0;
};

class InviteClaimBackend {
public:
  virtual ~InviteClaimBackend() = default;
  virtual QCoro::Task<InvitePeek> peekInvite(std::string code) = 0;
  virtual QCoro::Task<ClaimedInvite> claimInvite(std::string code) = 0;
};

class ShareLinkBackend {
public:
  virtual ~ShareLinkBackend() = default;
  virtual QCoro::Task<ShareLink> createShareLink(SessionMode mode) = 0;
  virtual QCoro::Task<void> revokeShareLink(std::string inviteId) = 0;
  virtual QCoro::Task<std::optional<ShareLinkRow>> shareLinkById(std::string inviteId) = 0;
  virtual SingleStream<ShareLinkRow> watchShareLink(std::string inviteId) = 0;
  // Reads another device's share link without using it: nothing reaches the link's maker. Refused
  // exactly as a claim would be (an expired, used or revoked link, its host offline).
  virtual QCoro::Task<ShareLinkPeek> peekShareLink(std::string code) = 0;
  // Uses another device's share link: a pending request to the link's host, in the link's mode,
  // which the controller then waits on like one made with a Computer ID.
  virtual QCoro::Task<ConnectionRequest> claimShareLink(std::string code) = 0;
};

class SupabaseInviteRepository final : public InviteBackend {
public:
  explicit SupabaseInviteRepository(std::shared_ptr<supabase::SupabaseClient> client) : _client(std::move(client)) {}
  QCoro::Task<Invite> createInvite() override;
  QCoro::Task<void> cancelInvite(std::string inviteId) override;
  QCoro::Task<std::optional<InviteRow>> inviteById(std::string inviteId) override;
  SingleStream<InviteRow> watchInvite(std::string inviteId) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

class SupabaseInviteClaimRepository final : public InviteClaimBackend {
public:
  explicit SupabaseInviteClaimRepository(std::shared_ptr<supabase::SupabaseClient> client)
      : _client(std::move(client)) {}
  QCoro::Task<InvitePeek> peekInvite(std::string code) override;
  QCoro::Task<ClaimedInvite> claimInvite(std::string code) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

class SupabaseShareLinkRepository final : public ShareLinkBackend {
public:
  explicit SupabaseShareLinkRepository(std::shared_ptr<supabase::SupabaseClient> client) : _client(std::move(client)) {}
  QCoro::Task<ShareLink> createShareLink(SessionMode mode) override;
  QCoro::Task<void> revokeShareLink(std::string inviteId) override;
  QCoro::Task<std::optional<ShareLinkRow>> shareLinkById(std::string inviteId) override;
  SingleStream<ShareLinkRow> watchShareLink(std::string inviteId) override;
  QCoro::Task<ShareLinkPeek> peekShareLink(std::string code) override;
  QCoro::Task<ConnectionRequest> claimShareLink(std::string code) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

}  // namespace quelma
