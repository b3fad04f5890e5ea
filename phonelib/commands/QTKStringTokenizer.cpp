// A text cut into tokens one delimiter at a time.
#include "phonelib/commands/QTKStringTokenizer.h"

CString CQTKStringTokenizer::NextToken(const CString& delimiter)
{
    const int at = delimiter.IsEmpty() ? -1 : m_text.Find(delimiter.GetString());
    if (at < 0) return CString();
    CString token = m_text.Left(at);
    m_text = m_text.Mid(at + 1);
    return token;
}
