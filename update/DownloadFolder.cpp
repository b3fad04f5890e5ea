// The per-user download folder and safe file names from server addresses.
#include "update/DownloadFolder.h"

#include <shellapi.h>

#include <string>

namespace {

std::wstring Wide(const CString& s)
{
    return AnsiToWide(s);
}

}  // namespace

CString DownloadRoot(const UpdateEnvironment& env)
{
    return env.DownloadBase() + "\\HalvaneTemp";
}

CString CreateRunFolder(const UpdateEnvironment& env)
{
    CString root = DownloadRoot(env);
    CreateDirectoryW(Wide(root).c_str(), nullptr);
    for (int attempt = 0; attempt < 16; ++attempt) {
        CString folder;
        folder.Format("%s\\run-%lu-%llu-%d", root.GetString(), GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), attempt);
        // Only a folder this call created is used: one planted beforehand is never taken over.
        if (CreateDirectoryW(Wide(folder).c_str(), nullptr))
            return folder;
    }
    return CString();
}

BOOL RemoveDownloadRoot(const UpdateEnvironment& env)
{
    std::wstring root = Wide(DownloadRoot(env));
    if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
        return TRUE;
    std::wstring list = root + L'\0';  // the shell's path lists end in two NULs
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NO_UI;
    return SHFileOperationW(&op) == 0 && GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

CString UrlLastSegment(const CString& url)
{
    CString path = url.SpanExcluding("?#");
    int slash = path.ReverseFind('/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

CString SafeFileName(const CString& url)
{
    CString raw = UrlLastSegment(url);
    CString name;
    for (int i = 0; i < raw.GetLength(); ++i) {
        char c = raw[i];
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!allowed)
            continue;
        if (c == '.' && !name.IsEmpty() && name[name.GetLength() - 1] == '.')
            continue;  // no ".."
        name += c;
    }
    name.TrimLeft(".");
    return name.IsEmpty() ? CString("download") : name;
}

bool IsMsiAddress(const CString& url)
{
    CString segment = UrlLastSegment(url);
    int dot = segment.ReverseFind('.');
    return dot >= 0 && segment.Mid(dot + 1).CompareNoCase("msi") == 0;
}
