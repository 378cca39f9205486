#include "platform/platform.hpp"
#include "platform/win/long_path.hpp"
#include "platform/win/win_util.hpp"

#include <vector>

namespace zuvo::platform {

// One entry, the current user with full control, and the list protected so that the folder's
// inheritable entries stop applying: the same as a file with mode 0600 elsewhere.
//
// The descriptor goes to the file as it is (SetKernelObjectSecurity). SetSecurityInfo would
// write the same list on Windows, where a file has no children to pass entries on to; Wine's
// SetSecurityInfo, though, adds the folder's inheritable entries (Everyone may read) to any list
// the file did not already hold protected, so the key would stay readable there.
Result<void> restrictToOwner(const std::filesystem::path& file) {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    return win::failWin("restrict " + pathToUtf8(file) + ": current user", ::GetLastError());
  const win::Handle token = win::own(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> userBuf(size);
  if (size == 0 || !::GetTokenInformation(rawToken, TokenUser, userBuf.data(), size, &size))
    return win::failWin("restrict " + pathToUtf8(file) + ": current user", ::GetLastError());
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuf.data())->User.Sid;

  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                           sizeof(DWORD) + ::GetLengthSid(user));
  std::vector<unsigned char> aclBuf(aclSize);
  auto* acl = reinterpret_cast<PACL>(aclBuf.data());
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user))
    return win::failWin("restrict " + pathToUtf8(file), ::GetLastError());

  // Through a handle of our own, which takes the extended-length path like every other call.
  const win::Handle h =
      win::own(::CreateFileW(win::apiPath(file).c_str(), READ_CONTROL | WRITE_DAC,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h)
    return win::failPath("restrict", file, ::GetLastError());
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      !::SetKernelObjectSecurity(
          h.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &sd))
    return win::failPath("restrict", file, ::GetLastError());
  return {};
}

Result<void> restrictFolderToOwner(const std::filesystem::path&) {
  return {};
}

} // namespace zuvo::platform
