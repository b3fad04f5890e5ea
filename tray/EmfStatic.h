// CEmfStatic: a static control of a dialog that shows an enhanced metafile from the resources.
#pragma once

#include <windows.h>

class CEmfStatic {
public:
    CEmfStatic() = default;
    ~CEmfStatic();
    CEmfStatic(const CEmfStatic&) = delete;
    CEmfStatic& operator=(const CEmfStatic&) = delete;

    void Bind(HWND control) { m_hWnd = control; }
    // The metafile resource (type "emf") of the module into the control: 0 when the resource, its data
    // or the lock is missing; 1 when the control took the picture. The control is unchanged on failure.
    BOOL LoadFromResource(UINT resourceId, HMODULE module);
    HENHMETAFILE Picture() const { return m_hEmf; }

private:
    HWND m_hWnd = nullptr;
    HENHMETAFILE m_hEmf = nullptr;
};
