// Owning wrappers for Win32 handles: one close routine per handle kind, closed exactly once.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <utility>

template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(T v) : m_v(v) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& o) noexcept : m_v(o.release()) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }

    T get() const { return m_v; }
    explicit operator bool() const { return Traits::IsValid(m_v); }
    T release() { return std::exchange(m_v, Traits::Invalid()); }
    void reset(T v = Traits::Invalid())
    {
        T old = std::exchange(m_v, v);
        if (Traits::IsValid(old)) Traits::Close(old);
    }
    // For out-parameters of Win32 calls; closes what was held.
    T* put()
    {
        reset();
        return &m_v;
    }

private:
    T m_v = Traits::Invalid();
};

struct KernelHandleTraits {  // CreateFile and friends: INVALID_HANDLE_VALUE or NULL both mean none
    static HANDLE Invalid() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
struct RegKeyTraits {
    static HKEY Invalid() { return nullptr; }
    static bool IsValid(HKEY h) { return h != nullptr && h != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }
    static void Close(HKEY h) { RegCloseKey(h); }
};
struct FindHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(HANDLE h) { FindClose(h); }
};
struct ModuleTraits {
    static HMODULE Invalid() { return nullptr; }
    static bool IsValid(HMODULE h) { return h != nullptr; }
    static void Close(HMODULE h) { FreeLibrary(h); }
};
struct WindowTraits {
    static HWND Invalid() { return nullptr; }
    static bool IsValid(HWND h) { return h != nullptr; }
    static void Close(HWND h) { DestroyWindow(h); }
};

struct LocalFreeTraits {  // what the system allocated for us with LocalAlloc (security descriptors)
    static HLOCAL Invalid() { return nullptr; }
    static bool IsValid(HLOCAL p) { return p != nullptr; }
    static void Close(HLOCAL p) { LocalFree(p); }
};

struct ScHandleTraits {  // service control manager and service handles
    static SC_HANDLE Invalid() { return nullptr; }
    static bool IsValid(SC_HANDLE h) { return h != nullptr; }
    static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};

using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;
using UniqueHKey = UniqueResource<HKEY, RegKeyTraits>;
using UniqueFindHandle = UniqueResource<HANDLE, FindHandleTraits>;
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;
using UniqueWindow = UniqueResource<HWND, WindowTraits>;
using UniqueScHandle = UniqueResource<SC_HANDLE, ScHandleTraits>;
using UniqueSecurityDescriptor = UniqueResource<PSECURITY_DESCRIPTOR, LocalFreeTraits>;
