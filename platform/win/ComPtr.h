// Owners for COM values: an interface pointer, a BSTR and a VARIANT, each released exactly once.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

namespace platform {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_p = std::exchange(o.m_p, nullptr);
        }
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters; releases what was held.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }

private:
    T* m_p = nullptr;
};

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(const wchar_t* s) : m_b(SysAllocString(s)) {}
    explicit UniqueBstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~UniqueBstr() { reset(); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;

    BSTR get() const { return m_b; }
    BSTR* put()
    {
        reset();
        return &m_b;
    }
    void reset()
    {
        if (BSTR b = std::exchange(m_b, nullptr)) SysFreeString(b);
    }

private:
    BSTR m_b = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() { VariantInit(&m_v); }
    ~UniqueVariant() { VariantClear(&m_v); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;

    VARIANT& get() { return m_v; }
    VARIANT* put()
    {
        VariantClear(&m_v);
        return &m_v;
    }
    // Takes a copy of the text as a VT_BSTR.
    void SetString(const wchar_t* s)
    {
        VariantClear(&m_v);
        m_v.vt = VT_BSTR;
        m_v.bstrVal = SysAllocString(s);
    }
    void SetBool(bool b)
    {
        VariantClear(&m_v);
        m_v.vt = VT_BOOL;
        m_v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }

private:
    VARIANT m_v;
};

}  // namespace platform
