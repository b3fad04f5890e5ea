// CMD5Checksum: MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

class CMD5Checksum {
public:
    virtual ~CMD5Checksum() = default;

    // Each gives an empty text when the digest cannot be made or the file cannot be read.
    static CString GetMD5(const BYTE* data, UINT length);
    // From the file's current position to its end.
    static CString GetMD5(HANDLE file);
    // Opened for reading while others may not write to it.
    static CString GetMD5(const char* path);
};
