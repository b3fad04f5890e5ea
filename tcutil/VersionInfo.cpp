// Version resources through the version-information functions.
#include "tcutil/VersionInfo.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {
constexpr int kMaxQueryPath = 499;
}  // namespace

void C_VersionInfo::Read(const CString& fileName, const CString& languageBlock, const CString& valueName)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(fileName, &ignored);
    if (size == 0) return;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoA(fileName, 0, size, data.data())) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The query returns a pointer into data, so the buffer must outlive its use; the size check
    // guards the fields read below.
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return;
    m_productVersion.Format("%u,%u,%u,%u", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                            HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    // Each 32-bit half packs two numbers: 0x00050002 becomes "5.2".
    m_fileVersion.Format("%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS));
    if (languageBlock.IsEmpty() && valueName.IsEmpty()) return;
    // Set first as the fallback, so the early return and a failed lookup both leave the file
    // version.
    m_value = m_fileVersion;
    // 18 is the 16 characters of "\StringFileInfo\", one separator and the terminating null.
    if (languageBlock.GetLength() + valueName.GetLength() + 18 >= kMaxQueryPath) return;
    const CString path = "\\StringFileInfo\\" + languageBlock + "\\" + valueName;
    char* text = nullptr;
    UINT length = 0;
    // The reported length can include the terminating null; strnlen drops it and stays within the
    // value.
    if (VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&text), &length) && text && length > 0)
        m_value = CString(text, static_cast<int>(strnlen(text, length)));
}
