// CVerifiedFile: a downloaded program or installer opened so that nobody can change or replace it,
// whose Authenticode signature and signer were checked through that same handle. It stays open until
// the program started from it has opened it in turn.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

class CVerifiedFile {
public:
    CVerifiedFile() = default;
    CVerifiedFile(CVerifiedFile&&) = default;
    CVerifiedFile& operator=(CVerifiedFile&&) = default;

    // TRUE when the file's signature is valid, its signer chains to a trusted root, its certificate is
    // one for signing code, and the signer is
    // one of the accepted ones (SHA-1 thumbprints or subject names, separated by ';'). Otherwise FALSE
    // with the reason, and nothing is kept open.
    BOOL Open(const CString& path, const CString& acceptedSigners, CString& reason);
    void Close() { m_file.reset(); }
    bool IsOpen() const { return static_cast<bool>(m_file); }
    const CString& Path() const { return m_path; }
    const CString& Signer() const { return m_signer; }

private:
    UniqueHandle m_file;
    CString m_path;
    CString m_signer;
};

// Whether an accepted-signer list names a certificate with this thumbprint (40 hex digits), or its
// common name or organisation: in Unicode, with only the ASCII letters taken without regard to case.
bool SignerAccepted(const CString& acceptedSigners, const CString& thumbprint, const std::wstring& commonName,
                    const std::wstring& organisation);
