#pragma once
// Who made a named pipe. Pipe names are one namespace for the whole machine, so another account
// can create the pipe of this user's running copy first: a later launch would then hand it this
// user's links (invite and share codes among them), and the copy would listen beside it. The
// account that creates a pipe is its owner; only a pipe this user owns is this user's copy.
// Plain Win32, beside the one running copy that uses it.

#include <windows.h>

#include <optional>
#include <string>

namespace quelma {

enum class PipeOwner { thisUser, anotherAccount, unknown };

// The owner of the pipe behind `pipe` (a client's handle, opened with read access).
PipeOwner pipeOwnerOf(HANDLE pipe);

// The owner of the pipe called `name` (without "\\.\pipe\"), or nothing when no pipe has that
// name. A pipe whose every instance is busy reads as unknown.
std::optional<PipeOwner> ownerOfPipeNamed(const std::wstring& name);

}  // namespace quelma
