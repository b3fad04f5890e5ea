// The class library's growable arrays, on std::vector.
#pragma once

#include "platform/afx/AfxString.h"

#include <vector>

template <typename T>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_v.size()); }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_v.empty(); }
    int GetUpperBound() const { return GetSize() - 1; }
    void SetSize(int n) { m_v.resize(static_cast<size_t>(n < 0 ? 0 : n)); }
    const T& GetAt(int i) const { return m_v[static_cast<size_t>(i)]; }
    T& ElementAt(int i) { return m_v[static_cast<size_t>(i)]; }
    void SetAt(int i, const T& v) { m_v[static_cast<size_t>(i)] = v; }
    T& operator[](int i) { return ElementAt(i); }
    const T& operator[](int i) const { return GetAt(i); }
    int Add(const T& v)
    {
        m_v.push_back(v);
        return GetSize() - 1;
    }
    void InsertAt(int i, const T& v) { m_v.insert(m_v.begin() + i, v); }
    void RemoveAt(int i, int count = 1) { m_v.erase(m_v.begin() + i, m_v.begin() + i + count); }
    void RemoveAll() { m_v.clear(); }
    void Copy(const CArray& o) { m_v = o.m_v; }
    auto begin() { return m_v.begin(); }
    auto end() { return m_v.end(); }
    auto begin() const { return m_v.begin(); }
    auto end() const { return m_v.end(); }

private:
    std::vector<T> m_v;
};

using CStringArray = CArray<CString>;
using CDWordArray = CArray<DWORD>;
using CUIntArray = CArray<UINT>;
using CByteArray = CArray<BYTE>;
