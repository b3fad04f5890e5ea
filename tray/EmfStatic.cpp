// Enhanced metafile of the resources in a static control.
#include "tray/EmfStatic.h"

#include "resources/tray/HalvaneResources.h"

CEmfStatic::~CEmfStatic()
{
    if (m_hEmf) DeleteEnhMetaFile(m_hEmf);
}

BOOL CEmfStatic::LoadFromResource(UINT resourceId, HMODULE module)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resourceId), RT_HALVANE_EMF);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = found ? SizeofResource(module, found) : 0;
    if (!bytes || size == 0) return FALSE;
    // This makes a metafile from a copy of the bits, so the handle no longer depends on the
    // resource and is deleted on the paths that do not keep it.
    HENHMETAFILE picture = SetEnhMetaFileBits(size, static_cast<const BYTE*>(bytes));
    if (!picture || !m_hWnd) {
        if (picture) DeleteEnhMetaFile(picture);
        return FALSE;
    }
    if (m_hEmf) DeleteEnhMetaFile(m_hEmf);
    m_hEmf = picture;
    LONG_PTR style = GetWindowLongPtrA(m_hWnd, GWL_STYLE);
    // SetWindowLongPtrA returns the previous value, so 0 can mean a former style of 0 or a
    // failure; clearing the last error first tells them apart.
    SetLastError(ERROR_SUCCESS);
    BOOL styled = SetWindowLongPtrA(m_hWnd, GWL_STYLE, (style & ~SS_TYPEMASK) | SS_ENHMETAFILE) != 0 ||
                  GetLastError() == ERROR_SUCCESS;
    SendMessageA(m_hWnd, STM_SETIMAGE, IMAGE_ENHMETAFILE, reinterpret_cast<LPARAM>(picture));
    // STM_SETIMAGE returns the previous picture, not success, so the control is asked which one it
    // holds.
    BOOL shown = reinterpret_cast<HENHMETAFILE>(SendMessageA(m_hWnd, STM_GETIMAGE, IMAGE_ENHMETAFILE, 0)) == picture;
    return styled && shown;
}
