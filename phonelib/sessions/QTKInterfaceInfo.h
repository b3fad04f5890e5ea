// One interface of a session: its link, name, handle, type and interface-descriptor bytes.
#pragma once

#include "phonelib/api/QTKTypes.h"

class CQTKInterfaceInfo {
public:
    CQTKInterfaceInfo() = default;
    CQTKInterfaceInfo(const CString& link, const CString& description, QTKHandle handle, QTKInterfaceType type)
        : m_symbolicLink(link), m_description(description), m_handle(handle), m_interfaceType(type)
    {
    }
    CQTKInterfaceInfo(const CQTKInterfaceInfo&) = default;
    CQTKInterfaceInfo& operator=(const CQTKInterfaceInfo&) = default;
    virtual ~CQTKInterfaceInfo();

    // The seven descriptor bytes in the order GetInterfaceDescriptorValue serves them (index 0 to 6);
    // false for any other index.
    bool DescriptorByte(int index, BYTE& out) const;
    // Takes bytes 2 to 8 of a 9-byte USB interface descriptor as the seven fields.
    void SetDescriptorBytes(const BYTE* descriptor9);

    CString m_symbolicLink;  // compared without regard to case
    CString m_description;   // compared exactly
    QTKHandle m_handle = QTK_INVALID_HANDLE;
    QTKInterfaceType m_interfaceType = QTK_INTF_UNDEFINED;
    BYTE m_interfaceNumber = 0;
    BYTE m_alternateSetting = 0;
    BYTE m_numEndpoints = 0;
    BYTE m_interfaceClass = 0;
    BYTE m_interfaceSubClass = 0;
    BYTE m_interfaceProtocol = 0;
    BYTE m_stringIndex = 0;
};

using CQTKInterfaceInfoArray = CArray<CQTKInterfaceInfo>;
