// CString implementation.
#include "platform/afx/AfxString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mbstring.h>

// Implements the string on a single std::string, with positions and lengths counted in bytes.
// Searches turn npos into -1, and indexes out of range are clamped or refused rather than left to
// throw. Format, AppendFormat and FormatS run through FormatV, while Left, Right and the
// one-argument Mid end in the two-argument Mid. The two free functions at the end convert between
// the system code page and UTF-16 by measuring first and converting second, and the wide
// constructor relies on one of them.
CString::CString(const wchar_t* w) : m_s(WideToAnsiString(w).str()) {}

void CString::FormatV(const char* fmt, va_list args)
{
    va_list copy;
    // The measuring pass uses up the copy, because a va_list cannot be walked twice; args is kept
    // for the pass that writes.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // The extra byte takes the NUL that vsnprintf writes and is dropped afterwards: "%d" with 42
    // measures 2, allocates 3 and ends at length 2. Since m_s is replaced only at the end, an
    // argument may point into this very string.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    m_s = std::move(out);
}

void CString::Format(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    FormatV(fmt, a);
    va_end(a);
}

void CString::AppendFormat(const char* fmt, ...)
{
    CString tail;
    va_list a;
    va_start(a, fmt);
    tail.FormatV(fmt, a);
    va_end(a);
    // If formatting failed, tail is empty and the string stays as it was, whereas Format would
    // have cleared it.
    m_s += tail.m_s;
}

CString CString::FormatS(const char* fmt, ...)
{
    CString out;
    va_list a;
    va_start(a, fmt);
    out.FormatV(fmt, a);
    va_end(a);
    return out;
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength() - first);
}

CString CString::Mid(int first, int count) const
{
    // A negative start moves to 0 without shortening count, so "abcd".Mid(-2, 3) gives "abc".
    // substr cuts a count that runs past the end.
    first = std::max(first, 0);
    if (first >= GetLength() || count <= 0) return CString();
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Right(int count) const
{
    // Keeps the start position below from going negative; asking "abc" for 10 characters returns
    // all three.
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

CString CString::SpanExcluding(const char* set) const
{
    size_t p = m_s.find_first_of(set);
    return CString(p == std::string::npos ? m_s : m_s.substr(0, p));
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start > GetLength()) return -1;
    size_t p = m_s.find(c, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const
{
    if (!sub || start < 0 || start > GetLength()) return -1;
    size_t p = m_s.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const
{
    size_t p = m_s.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const
{
    size_t p = m_s.find_first_of(set);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString& CString::MakeLower()
{
    if (!m_s.empty()) CharLowerBuffA(m_s.data(), static_cast<DWORD>(m_s.size()));
    return *this;
}

CString& CString::MakeUpper()
{
    if (!m_s.empty()) CharUpperBuffA(m_s.data(), static_cast<DWORD>(m_s.size()));
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

CString& CString::Trim()
{
    return TrimLeft().TrimRight();
}

CString& CString::Trim(const char* set)
{
    return TrimLeft(set).TrimRight(set);
}

CString& CString::TrimLeft(const char* set)
{
    size_t p = m_s.find_first_not_of(set);
    // When every character is in the set there is no p to stop at, and the whole string is erased.
    m_s.erase(0, p == std::string::npos ? m_s.size() : p);
    return *this;
}

CString& CString::TrimRight(const char* set)
{
    size_t p = m_s.find_last_not_of(set);
    m_s.erase(p == std::string::npos ? 0 : p + 1);
    return *this;
}

int CString::Replace(const char* from, const char* to)
{
    // An empty search text would match at every position and the loop would never end.
    if (!from || !*from) return 0;
    std::string repl = to ? to : "";
    size_t flen = std::strlen(from);
    int count = 0;
    // The search resumes behind the inserted text, so replacing "a" with "aa" doubles each one and
    // still terminates.
    for (size_t p = m_s.find(from); p != std::string::npos; p = m_s.find(from, p + repl.size())) {
        m_s.replace(p, flen, repl);
        ++count;
    }
    return count;
}

int CString::Replace(char from, char to)
{
    int count = 0;
    for (char& c : m_s) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

int CString::Remove(char c)
{
    size_t before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return static_cast<int>(before - m_s.size());
}

int CString::Insert(int index, const char* s)
{
    // A negative index inserts at the front and one past the end appends.
    index = std::clamp(index, 0, GetLength());
    m_s.insert(static_cast<size_t>(index), s ? s : "");
    return GetLength();
}

int CString::Delete(int index, int count)
{
    if (index >= 0 && index < GetLength() && count > 0)
        m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString CString::Tokenize(const char* set, int& start) const
{
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    size_t b = m_s.find_first_not_of(set, static_cast<size_t>(start));
    if (b == std::string::npos) {
        start = -1;
        return CString();
    }
    size_t e = m_s.find_first_of(set, b);
    if (e == std::string::npos) e = m_s.size();
    // Steps over the one delimiter that ended the token. With "a,,b" and ",", the calls return "a"
    // (start 2), "b" (start 5), then an empty string with start -1, which is the signal to stop.
    start = static_cast<int>(e) + 1;
    return CString(m_s.substr(b, e - b));
}

int CString::Compare(const char* s) const
{
    // strcmp stops at the first NUL, unlike operator== on two CStrings, which compares the full
    // counted length.
    return std::strcmp(m_s.c_str(), s ? s : "");
}

int CString::CompareNoCase(const char* s) const
{
    // Multibyte-aware like the class library's comparison.
    return _mbsicmp(reinterpret_cast<const unsigned char*>(m_s.c_str()),
                    reinterpret_cast<const unsigned char*>(s ? s : ""));
}

char* CString::GetBuffer(int minLength)
{
    // Only grows, padding with NULs, and GetLength reports the padded size until ReleaseBuffer is
    // called.
    if (minLength > GetLength()) m_s.resize(static_cast<size_t>(minLength));
    return m_s.data();
}

char* CString::GetBufferSetLength(int length)
{
    m_s.resize(static_cast<size_t>(std::max(length, 0)));
    return m_s.data();
}

void CString::ReleaseBuffer(int newLength)
{
    if (newLength < 0) newLength = static_cast<int>(std::strlen(m_s.c_str()));
    // Can only shorten: a length beyond the current buffer is cut to it.
    m_s.resize(static_cast<size_t>(std::min<int>(newLength, GetLength())));
}

std::wstring AnsiToWide(const char* s)
{
    if (!s || !*s) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    // Passing -1 as the source length makes n include the terminator, which must not count as
    // text.
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

CString WideToAnsiString(const wchar_t* w)
{
    if (!w || !*w) return CString();
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return CString();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    // As in AnsiToWide, the converted terminator is dropped from the length.
    s.resize(static_cast<size_t>(n - 1));
    return CString(std::move(s));
}
