// A text cut into tokens one delimiter at a time.
#pragma once

#include "platform/afx/AfxString.h"

class CQTKStringTokenizer {
public:
    explicit CQTKStringTokenizer(const CString& text = CString()) : m_text(text) {}
    virtual ~CQTKStringTokenizer() = default;

    void SetText(const CString& text) { m_text = text; }
    const CString& GetText() const { return m_text; }
    // The text before the first delimiter; the held text keeps what follows the delimiter's first
    // character. Without a delimiter: an empty token, the held text unchanged.
    CString NextToken(const CString& delimiter);

private:
    CString m_text;
};
