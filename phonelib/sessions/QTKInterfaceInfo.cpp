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
