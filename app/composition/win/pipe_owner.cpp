#include "app/composition/win/pipe_owner.h"

#include <aclapi.h>

#include <memory>
#include <vector>

namespace quelma {

namespace {

// One piece of this process's token: the user, or the owner it gives new objects (an elevated
// administrator's objects belong to the Administrators group, not to the user).
std::vector<BYTE> tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> bytes(size);
  if (!GetTokenInformation(token, part, bytes.data(), size, &size)) return {};
  return bytes;
}

bool ownedByThisProcessesAccount(PSID owner) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const auto user = tokenPart(token, TokenUser);
  const auto defaultOwner = tokenPart(token, TokenOwner);
  CloseHandle(token);
  if (!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) return true;
  return !defaultOwner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(defaultOwner.data())->Owner);
}

}  // namespace

PipeOwner pipeOwnerOf(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return PipeOwner::unknown;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);
  if (owner == nullptr || !IsValidSid(owner)) return PipeOwner::unknown;
  return ownedByThisProcessesAccount(owner) ? PipeOwner::thisUser : PipeOwner::anotherAccount;
}

std::optional<PipeOwner> ownerOfPipeNamed(const std::wstring& name) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  HANDLE pipe = CreateFileW(path.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return PipeOwner::unknown;
  }
  const PipeOwner owner = pipeOwnerOf(pipe);
  CloseHandle(pipe);
  return owner;
}

}  // namespace quelma
