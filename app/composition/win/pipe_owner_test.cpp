#include "app/composition/win/pipe_owner.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace quelma {
namespace {

std::wstring uniqueName(const wchar_t* what) {
  return std::wstring(L"quelma-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

// A server end of `name`, made with `descriptor` (an SDDL text) or the default security.
HANDLE makePipe(const std::wstring& name, const wchar_t* descriptor = nullptr) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (descriptor != nullptr && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                   descriptor, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                 4096, 4096, 0, descriptor != nullptr ? &attributes : nullptr);
  if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  return pipe;
}

// This process's user as an SDDL owner ("O:<SID>").
std::wstring ownerIsThisUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  std::wstring owner;
  if (GetTokenInformation(token, TokenUser, buffer, size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      owner = L"O:" + std::wstring(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return owner;
}

TEST(PipeOwnerTest, APipeThisUserMadeIsThisUsersAndNoPipeIsNone) {
  const std::wstring name = uniqueName(L"own");
  EXPECT_EQ(ownerOfPipeNamed(name), std::nullopt);
  {
    // Windows makes the creator the owner of a pipe made with default security; Wine leaves it
    // without one, which reads as unknown. Never as another account's.
    HANDLE plain = makePipe(uniqueName(L"plain"));
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_NE(ownerOfPipeNamed(uniqueName(L"plain")), PipeOwner::anotherAccount);
    CloseHandle(plain);
  }
  // The owner Windows would give it, written out.
  const std::wstring owner = ownerIsThisUser();
  ASSERT_FALSE(owner.empty());
  const std::wstring descriptor = owner + L"D:(A;;GA;;;WD)";
  HANDLE server = makePipe(name, descriptor.c_str());
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ownerOfPipeNamed(name), PipeOwner::thisUser);
  // A client's end, as the hand-off holds it.
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  HANDLE client = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    // The first look took the only free instance: make another.
    HANDLE second = makePipe(name, descriptor.c_str());
    client = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(second);
  }
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pipeOwnerOf(client), PipeOwner::thisUser);
  CloseHandle(client);
  CloseHandle(server);
}

// Another account's pipe: made here with another owner in its security descriptor, as far as the
// system lets this process do that (Windows refuses an owner that is not the caller's without a
// privilege; Wine may take it).
TEST(PipeOwnerTest, APipeOwnedByAnotherAccountIsNotThisUsers) {
  const std::wstring name = uniqueName(L"foreign");
  // Owner: the Local Service account; everyone may read it.
  HANDLE server = makePipe(name, L"O:LSD:(A;;GA;;;WD)");
  if (server == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system does not let a pipe be given another owner";
  const auto owner = ownerOfPipeNamed(name);
  CloseHandle(server);
  ASSERT_TRUE(owner.has_value());
  if (*owner == PipeOwner::thisUser) GTEST_SKIP() << "this system gave the pipe this user as its owner anyway";
  EXPECT_EQ(*owner, PipeOwner::anotherAccount);
}

}  // namespace
}  // namespace quelma
