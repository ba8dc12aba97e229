#include "app/backend/backend_failure.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/task_probe.h"

namespace quelma {
namespace {

TEST(BackendFailureTest, MessagesFillInThePeer) {
  EXPECT_EQ(messageFor(BackendFailure::linkExpired), "This link has expired. Ask the other computer for a new one.");
  EXPECT_EQ(messageFor(BackendFailure::hostOffline), "The other computer's computer is offline.");
  EXPECT_EQ(messageFor(BackendFailure::linkRevoked), "The other computer cancelled this link.");
  EXPECT_EQ(messageFor(BackendFailure::network), "No connection to the Quelma server.");
  for (int i = 0; i <= static_cast<int>(BackendFailure::unknown); ++i) {
    const auto failure = static_cast<BackendFailure>(i);
    EXPECT_EQ(messageFor(failure).find('{'), std::string::npos) << backendFailureName(failure);
    // Every refusal code reads back as its own kind.
    if (const auto code = refusalCode(failure)) {
      EXPECT_EQ(failureForRefusal(*code), failure);
    }
  }
  EXPECT_FALSE(refusalCode(BackendFailure::network));
  EXPECT_FALSE(refusalCode(BackendFailure::unknown));
}

TEST(BackendFailureTest, CaughtErrorsAreClassified) {
  using supabase::PostgrestError;
  struct Case {
    const char* name;
    std::exception_ptr error;
    BackendFailure expected;
  };
  const std::vector<Case> cases{
      {"refusal code wins over 42501", std::make_exception_ptr(PostgrestError(403, "42501", "not_available")),
       BackendFailure::notAvailable},
      {"permission check", std::make_exception_ptr(PostgrestError(403, "42501", "permission denied for table devices")),
       BackendFailure::forbidden},
      {"other database error",
       std::make_exception_ptr(PostgrestError(400, "P0001", "permission denied for table devices")),
       BackendFailure::unknown},
      {"plain refusal", std::make_exception_ptr(PostgrestError(400, "P0001", "link_in_use")),
       BackendFailure::linkInUse},
      {"auth service unreachable", std::make_exception_ptr(supabase::AuthRetryableFetchError("0", "refused")),
       BackendFailure::network},
      {"no answer", std::make_exception_ptr(supabase::TransportError("Connection refused")), BackendFailure::network},
      {"time-out", std::make_exception_ptr(supabase::RequestTimeoutError("timed out")), BackendFailure::network},
      {"auth refusal", std::make_exception_ptr(supabase::AuthApiError(400, "validation_failed", "x")),
       BackendFailure::unknown},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), BackendFailure::unknown},
      {"already classified", std::make_exception_ptr(BackendException(BackendFailure::expired, "cause")),
       BackendFailure::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toBackendException(c.error).failure(), c.expected);
  }
  const auto exception = toBackendException(std::make_exception_ptr(supabase::TransportError("Connection refused")));
  EXPECT_STREQ(exception.what(), "BackendException(network): Connection refused");
  EXPECT_TRUE(exception.cause());
}

TEST(BackendFailureTest, GuardedActionsFailWithBackendExceptionOnly) {
  const auto failing = []() -> QCoro::Task<int> {
    throw supabase::PostgrestError(400, "P0001", "rate_limited");
    co_return 0;
  };
  auto guarded = testing::probe(guardBackend(failing()));
  ASSERT_TRUE(guarded.errorAs<BackendException>());
  EXPECT_EQ(guarded.errorAs<BackendException>()->failure(), BackendFailure::rateLimited);

  const auto working = []() -> QCoro::Task<int> { co_return 7; };
  EXPECT_EQ(testing::probe(guardBackend(working())).value(), 7);
}

}  // namespace
}  // namespace quelma
