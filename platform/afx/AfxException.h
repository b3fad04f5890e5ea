// The class library's exception root: what code that calls out catches to learn why a call failed.
// The class library throws them by pointer (throw new CException(...)); the catcher calls Delete.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

class CException {
public:
    explicit CException(const CString& message = CString()) : m_message(message) {}
    virtual ~CException() = default;
    void Delete() { delete this; }
    // Copies the message, cut to fit and zero-terminated, into a buffer of maxChars characters;
    // FALSE when there is no room at all.
    virtual BOOL GetErrorMessage(LPSTR buffer, UINT maxChars, PUINT helpContext = nullptr) const
    {
        if (helpContext) *helpContext = 0;
        if (!buffer || maxChars == 0) return FALSE;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_message.GetLength()), maxChars - 1);
        std::memcpy(buffer, m_message.GetString(), n);
        buffer[n] = 0;
        return TRUE;
    }

private:
    CString m_message;
};
