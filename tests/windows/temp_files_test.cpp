// The private temporary files of a preview on Windows: a folder whose
// security descriptor admits the current user alone, inherited by the files,
// all removed with the object.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// The current user's SID.
std::vector<BYTE> UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  std::vector<BYTE> sid;
  if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    PSID s = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
  }
  CloseHandle(token);
  return sid;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result = text;
  LocalFree(text);
  return result;
}

// What keeps the DACL of `path` from allowing exactly one SID, `sid` (and,
// for the folder, from inheriting nothing of its parent); empty when nothing.
std::string NotOwnerOnly(const fs::path& path, const std::vector<BYTE>& sid, bool folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return "no security information: error " + std::to_string(got);
  std::string problem;
  if (!dacl || dacl->AceCount == 0) problem = "no DACL entries";
  for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
      problem = "entry " + std::to_string(i) + " does not allow";
    else if (!EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, const_cast<BYTE*>(sid.data())))
      problem = "entry " + std::to_string(i) + " is for " + SidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart) +
                ", not " + SidText(const_cast<BYTE*>(sid.data())) + " (" + std::to_string(dacl->AceCount) + " entries)";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (folder && problem.empty() && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
      !(control & SE_DACL_PROTECTED))
    problem = "DACL not protected";
  LocalFree(descriptor);
  if (!problem.empty()) std::printf("    %s: %s\n", thumbrix::Utf8Name(path.filename()).c_str(), problem.c_str());
  return problem;
}

WTEST(PreviewTempFilesAreForTheUserAlone) {
  const std::vector<BYTE> sid = UserSid();
  REQUIRE(!sid.empty());
  const fs::path parent = ScratchFolder(L"private-temp");
  fs::path folder;
  {
    thumbrix::TPreviewTempFiles files(parent);
    folder = files.Folder();
    CHECK(folder.parent_path() == parent);
    CHECK(folder.filename().wstring().size() == 27);
    if (RunningUnderWine()) {
      // Wine answers with a descriptor made from the Unix mode bits, not the
      // one given at creation: only Windows can show it.
      std::printf("    under Wine: the security descriptor is not checked\n");
    } else {
      CHECK(NotOwnerOnly(folder, sid, true).empty());
      CHECK(NotOwnerOnly(files.Stitch(), sid, false).empty());
      CHECK(NotOwnerOnly(files.Stage(), sid, false).empty());
    }
    CHECK(files.Stitch() != files.Stage());
  }
  CHECK(!fs::exists(folder));
}

}  // namespace
}  // namespace wintest
