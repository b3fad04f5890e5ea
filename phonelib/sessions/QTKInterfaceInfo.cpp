// Interface records.
#include "phonelib/sessions/QTKInterfaceInfo.h"

CQTKInterfaceInfo::~CQTKInterfaceInfo() = default;

bool CQTKInterfaceInfo::DescriptorByte(int index, BYTE& out) const
{
    const BYTE bytes[] = {m_interfaceNumber,   m_alternateSetting,  m_numEndpoints, m_interfaceClass,
                          m_interfaceSubClass, m_interfaceProtocol, m_stringIndex};
    if (index < 0 || index >= static_cast<int>(sizeof(bytes))) return false;
    out = bytes[index];
    return true;
}

void CQTKInterfaceInfo::SetDescriptorBytes(const BYTE* descriptor9)
{
    m_interfaceNumber = descriptor9[2];
    m_alternateSetting = descriptor9[3];
    m_numEndpoints = descriptor9[4];
    m_interfaceClass = descriptor9[5];
    m_interfaceSubClass = descriptor9[6];
    m_interfaceProtocol = descriptor9[7];
    m_stringIndex = descriptor9[8];
}
