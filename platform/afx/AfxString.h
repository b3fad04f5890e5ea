// CString: the class library's counted ANSI string (system code page), on std::string.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

// Holds counted byte text and lets it be passed wherever a C string is expected. Null pointers
// given to the constructors, assignment, concatenation and comparison operators count as empty
// text. Content may hold embedded NULs, but whatever reads it through the const char* conversion
// stops at the first one. Code that writes into the raw buffer calls GetBuffer, writes, then calls
// ReleaseBuffer to set the length again.
class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    // Takes exactly len bytes, NULs included, so s need not be terminated.
    CString(const char* s, int len) : m_s(s ? std::string(s, static_cast<size_t>(len)) : std::string()) {}
    CString(const std::string& s) : m_s(s) {}
    CString(std::string&& s) : m_s(std::move(s)) {}
    // A count of zero or less gives an empty string.
    CString(char c, int count = 1) : m_s(static_cast<size_t>(count > 0 ? count : 0), c) {}
    // Explicit, because the conversion to the code page can lose characters.
    explicit CString(const wchar_t* w);

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // The index is not checked; it must lie between 0 and GetLength().
    char GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    void SetAt(int i, char c) { m_s[static_cast<size_t>(i)] = c; }
    char operator[](int i) const { return GetAt(i); }
    // The pointer belongs to this string and is good only until the string is changed or
    // destroyed.
    operator const char*() const { return m_s.c_str(); }
    const char* GetString() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }

    // Pass GetString() for a %s: arguments behind the ellipsis are not converted to const char*.
    void Format(const char* fmt, ...);
    void FormatV(const char* fmt, va_list args);
    void AppendFormat(const char* fmt, ...);
    static CString FormatS(const char* fmt, ...);

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanExcluding(const char* set) const;

    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;

    CString& MakeLower();
    CString& MakeUpper();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(const char* set);
    CString& TrimLeft(const char* set = " \t\r\n");
    CString& TrimRight(const char* set = " \t\r\n");
    int Replace(const char* from, const char* to);
    int Replace(char from, char to);
    int Remove(char c);
    int Insert(int index, const char* s);
    int Delete(int index, int count = 1);
    // Start with 0 in start and pass the same variable on each call; it becomes -1 when no token
    // is left.
    CString Tokenize(const char* set, int& start) const;

    int Compare(const char* s) const;
    int CompareNoCase(const char* s) const;

    // Raw buffer access for Win32 calls that write text; ReleaseBuffer(-1) measures to the NUL.
    char* GetBuffer(int minLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    CString& operator=(const char* s)
    {
        m_s = s ? s : "";
        return *this;
    }
    CString& operator+=(const CString& s)
    {
        m_s += s.m_s;
        return *this;
    }
    // Appends up to the first NUL, while the CString overload appends the full counted length.
    CString& operator+=(const char* s)
    {
        if (s) m_s += s;
        return *this;
    }
    CString& operator+=(char c)
    {
        m_s += c;
        return *this;
    }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_s != b.m_s; }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    // Orders by byte value, without regard to case or locale, which suits keys in ordered
    // containers.
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

private:
    std::string m_s;
};

// UTF-16 <-> ANSI (system code page) conversions used at the wide Win32 calls.
std::wstring AnsiToWide(const char* s);
// Reads up to the first NUL; characters the code page lacks are substituted.
CString WideToAnsiString(const wchar_t* w);
