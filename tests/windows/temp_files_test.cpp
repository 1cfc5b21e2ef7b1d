// The private temporary files of a preview on Windows: a folder whose
// security descriptor admits the current user alone, inherited by the files,
// all removed with the object.
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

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

// True when the DACL of `path` allows exactly one SID, `sid`, and (for the
// folder) inherits nothing from its parent.
bool OwnerOnly(const fs::path& path, const std::vector<BYTE>& sid, bool folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool only = dacl != nullptr && dacl->AceCount > 0;
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    only = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
           EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, const_cast<BYTE*>(sid.data()));
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (folder && only && GetSecurityDescriptorControl(descriptor, &control, &revision))
    only = (control & SE_DACL_PROTECTED) != 0;
  LocalFree(descriptor);
  return only;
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
    CHECK(OwnerOnly(folder, sid, true));
    CHECK(OwnerOnly(files.Stitch(), sid, false));
    CHECK(OwnerOnly(files.Stage(), sid, false));
    CHECK(files.Stitch() != files.Stage());
  }
  CHECK(!fs::exists(folder));
}

}  // namespace
}  // namespace wintest
