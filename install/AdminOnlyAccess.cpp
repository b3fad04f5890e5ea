// Access lists that let only administrators and the system in, made and judged, and the final path of
// a handle.
#include "install/AdminOnlyAccess.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace installer {
namespace {

// Administrators, the system and this program's own account (under Wine the owner of every file the
// prefix's user makes, whatever access list it was given).
class TrustedAccounts {
public:
    TrustedAccounts()
    {
        UniqueHandle token;
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        m_user.resize(size);
        if (!size || !GetTokenInformation(token.get(), TokenUser, m_user.data(), size, &size)) m_user.clear();
    }

    bool Include(PSID sid) const
    {
        if (!sid || !IsValidSid(sid)) return false;
        if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
        return !m_user.empty() && EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(m_user.data())->User.Sid);
    }

private:
    std::vector<BYTE> m_user;
};

}  // namespace

UniqueSecurityDescriptor AdministratorsOnly(bool folder)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    const wchar_t* sddl = folder ? L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)" : L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return UniqueSecurityDescriptor();
    return UniqueSecurityDescriptor(sd);
}

bool LetsOnlyAdministratorsIn(HANDLE file)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const UniqueSecurityDescriptor held(sd);
    const TrustedAccounts trusted;
    // The owner may always change the access list.
    if (!dacl || !trusted.Include(owner)) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        if (type == ACCESS_DENIED_ACE_TYPE) continue;
        if (type != ACCESS_ALLOWED_ACE_TYPE || !trusted.Include(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart))
            return false;
    }
    return true;
}

std::wstring FinalPath(HANDLE handle)
{
    for (DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
        std::wstring path(MAX_PATH, L'\0');
        DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | volume);
        if (n >= path.size()) {
            path.resize(n);
            n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                          FILE_NAME_NORMALIZED | volume);
        }
        if (n > 0 && n < path.size()) {
            path.resize(n);
            return path;
        }
    }
    return std::wstring();
}

}  // namespace installer
