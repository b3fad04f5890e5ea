// The WebBrowser control hosted in place: a client site, in-place site and frame of our own.
#include "tray/WebBrowser2.h"

#include "tray/TrayTrace.h"

#include <ole2.h>

using platform::ComPtr;
using platform::UniqueBstr;

namespace {
// Hosts the WebBrowser control in a child window and drives it through IDispatch. Create makes the
// window, then the control, gives the control a CBrowserSite and activates it in place; Navigate
// works only after that, since it needs the dispatch pointer taken last. The site answers the
// control's questions about its window and frame and declines menus, toolbars and scrolling.
// Window and site share the host handle, so Close cuts the site off from it before giving up its
// reference. Close runs on WM_DESTROY, after a failed activation and from the destructor.
const CLSID kClsidWebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
constexpr DISPID kDispidNavigate = 104;
}  // namespace

// One object answers as the control's client site, in-place site and in-place frame.
class CBrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    explicit CBrowserSite(HWND host) : m_host(host) {}
    // The control may keep a reference to the site after the window is gone; from here on
    // GetWindow answers E_FAIL and CanInPlaceActivate S_FALSE instead of using a dead handle.
    void Forget() { m_host = nullptr; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        // The three bases each carry their own IUnknown, so IUnknown is given out through one
        // fixed base: COM compares these pointers to tell whether two interfaces belong to one
        // object.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
            *out = static_cast<IOleInPlaceFrame*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because m_refs no longer exists once the object has deleted
        // itself.
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (both in-place interfaces)
    STDMETHODIMP GetWindow(HWND* out) override
    {
        *out = m_host;
        return m_host ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return m_host ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame pointer handed out is a new reference, which the caller releases.
        AddRef();
        *doc = nullptr;
        // Position and clip both get the host's whole client area, so the control fills the
        // window. A null document window tells the control that the frame is its only outer
        // window.
        GetClientRect(m_host, position);
        *clip = *position;
        if (info) {
            info->fMDIApp = FALSE;
            info->hwndFrame = GetParent(m_host);
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE says that the frame did not use the keystroke, so its normal handling goes on.
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    // Private, so that the object can end only through Release and not by a delete or on the
    // stack.
    virtual ~CBrowserSite() = default;
    // Starts at one for the creator; CWebBrowser2 holds that reference in m_site and gives it back
    // in Close.
    LONG m_refs = 1;
    HWND m_host;
};

CWebBrowser2::~CWebBrowser2()
{
    // Does nothing more when WM_DESTROY has already closed the control, since Close leaves each
    // pointer null.
    Close();
}

BOOL CWebBrowser2::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The rectangle holds edges while CreateEx wants a size: left 10 and right 210 give a width of
    // 200.
    if (!CreateEx(0, "HalvaneBrowserHost", "", style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id))))
        return FALSE;
    if (FAILED(CoCreateInstance(kClsidWebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, m_object.put_void())))
        return FALSE;
    m_site = new CBrowserSite(m_hWnd);
    RECT area{};
    GetClientRect(m_hWnd, &area);
    // The order matters: the control needs its site before it can activate in place, because
    // activation asks the site for window and frame. The first failure skips the rest and undoes
    // what was set up, while the host window itself stays.
    if (FAILED(m_object->SetClientSite(m_site)) ||
        FAILED(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_site, 0, m_hWnd, &area)) ||
        FAILED(m_object->QueryInterface(IID_IDispatch, m_dispatch.put_void()))) {
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CWebBrowser2::Navigate(const char* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData, VARIANT* headers)
{
    tray::Trace("Navigate %s", url ? url : "");
    if (!m_dispatch) return FALSE;
    UniqueBstr address(AnsiToWide(url ? url : ""));
    VARIANT empty[4];
    VARIANT* given[4] = {flags, targetFrame, postData, headers};
    VARIANT args[5];
    // Arguments go last first: headers, post data, target frame, flags, then the address.
    for (int i = 0; i < 4; ++i) {
        VariantInit(&empty[i]);
        // IDispatch takes arguments in reverse: i = 0 (flags) lands in args[3] and i = 3 (headers)
        // in args[0], with the address in args[4].
        VariantInit(&args[3 - i]);
        args[3 - i].vt = VT_VARIANT | VT_BYREF;
        args[3 - i].pvarVal = given[i] ? given[i] : &empty[i];
    }
    VariantInit(&args[4]);
    args[4].vt = VT_BSTR;
    // Borrowed, not handed over: address frees the string when the method returns, so args must
    // not be cleared with VariantClear.
    args[4].bstrVal = address.get();
    DISPPARAMS params{args, nullptr, 5, 0};
    return SUCCEEDED(m_dispatch->Invoke(kDispidNavigate, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                        nullptr, nullptr, nullptr));
}

LRESULT CWebBrowser2::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Closed before the base class handles the message, while the host window still exists for the
    // control to deactivate in.
    if (message == WM_DESTROY) Close();
    return CWnd::WindowProc(message, wParam, lParam);
}

void CWebBrowser2::Close()
{
    // The order is dispatch pointer, control, site: the control is closed while its site can still
    // answer, then told to drop the site, and only then is the site's own reference released.
    // Repeated calls are harmless because each pointer is null afterwards.
    m_dispatch.reset();
    if (m_object) {
        m_object->Close(OLECLOSE_NOSAVE);
        m_object->SetClientSite(nullptr);
        m_object.reset();
    }
    if (m_site) {
        m_site->Forget();
        m_site->Release();
        m_site = nullptr;
    }
}
