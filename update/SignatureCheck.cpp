// Authenticode check through an open handle. WinVerifyTrust checks the file's digest and the signer's
// signature; the chain's trust status is checked here as well, because some implementations (Wine's)
// answer success for a chain that ends at an unknown or untrusted root.
#include "update/SignatureCheck.h"

#include "platform/win/Win32Failure.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstring>
#include <vector>

namespace {

// No revocation is asked for, so its unknown state is not a failure.
constexpr DWORD kIgnoredChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

CString Hex(const BYTE* bytes, DWORD size)
{
    CString text;
    for (DWORD i = 0; i < size; ++i) text.AppendFormat("%02X", bytes[i]);
    return text;
}

// Read in Unicode: the ANSI form would turn a look-alike such as a full-width letter into the plain one.
std::wstring NameAttribute(PCCERT_CONTEXT cert, const char* oid)
{
    wchar_t name[256] = {};
    CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), name, 256);
    return name;
}

// A certificate for signing code: code signing among its extended key usages (a certificate without
// that list is not taken as one for every use), and digital signatures allowed when it limits its key.
bool IsCodeSigningCertificate(PCCERT_CONTEXT cert)
{
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
    bool codeSigning = false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        codeSigning = codeSigning || strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0;
    BYTE keyUsage[2] = {};
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->pCertInfo, keyUsage, sizeof(keyUsage)) &&
        !(keyUsage[0] & CERT_DIGITAL_SIGNATURE_KEY_USAGE))
        return false;
    return codeSigning;
}

wchar_t AsciiLower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Code point for code point, A to Z matching a to z: no other letter is folded or widened, so no case
// table decides, and neither a full-width look-alike nor a letter that one lowers to ASCII (U+0130) passes.
bool SameName(const std::wstring& entry, const std::wstring& name)
{
    if (name.empty() || entry.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (AsciiLower(entry[i]) != AsciiLower(name[i])) return false;
    return true;
}

CString NormalisedThumbprint(const CString& entry)
{
    CString hex;
    for (int i = 0; i < entry.GetLength(); ++i) {
        char c = entry[i];
        if (c == ' ' || c == ':') continue;
        if (!isxdigit(static_cast<unsigned char>(c))) return CString();
        hex += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return hex.GetLength() == 40 ? hex : CString();
}

class TrustState {
public:
    TrustState(HANDLE file, const std::wstring& path)
    {
        m_info.cbStruct = sizeof(m_info);
        m_info.pcwszFilePath = m_path.assign(path).c_str();
        m_info.hFile = file;
        m_data.cbStruct = sizeof(m_data);
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_info;
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
        m_data.dwProvFlags = WTD_SAFER_FLAG;
        m_result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    ~TrustState()
    {
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

    LONG Result() const { return m_result; }
    CRYPT_PROVIDER_SGNR* Signer() const
    {
        CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(m_data.hWVTStateData);
        return data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
    }

private:
    GUID m_action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    std::wstring m_path;
    WINTRUST_FILE_INFO m_info{};
    WINTRUST_DATA m_data{};
    LONG m_result;
};

}  // namespace

bool SignerAccepted(const CString& acceptedSigners, const CString& thumbprint, const std::wstring& commonName,
                    const std::wstring& organisation)
{
    int start = 0;
    for (CString entry = acceptedSigners.Tokenize(";", start); start >= 0;
         entry = acceptedSigners.Tokenize(";", start)) {
        entry.Trim();
        if (entry.IsEmpty()) continue;
        CString pinned = NormalisedThumbprint(entry);
        if (!pinned.IsEmpty()) {
            if (pinned == thumbprint) return true;
            continue;
        }
        // Thumbprints stay the strong form; a name may be stored with its ASCII letters in either case.
        const std::wstring name = AnsiToWide(entry);
        if (SameName(name, commonName) || SameName(name, organisation)) return true;
    }
    return false;
}

BOOL CVerifiedFile::Open(const CString& path, const CString& acceptedSigners, CString& reason)
{
    Close();
    m_path = path;
    m_signer.Empty();
    std::wstring wide = AnsiToWide(path);
    UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        platform::LogWin32Failure([&](const char* line) { reason = line; }, "CreateFile", path.GetString());
        return FALSE;
    }
    TrustState trust(file.get(), wide);
    if (trust.Result() != ERROR_SUCCESS) {
        reason.Format("no valid signature (0x%08lX)", static_cast<unsigned long>(trust.Result()));
        return FALSE;
    }
    CRYPT_PROVIDER_SGNR* signer = trust.Signer();
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert ||
        !signer->pChainContext) {
        reason = "no signer certificate";
        return FALSE;
    }
    DWORD chainErrors = signer->pChainContext->TrustStatus.dwErrorStatus & ~kIgnoredChainErrors;
    if (chainErrors != 0) {
        reason.Format("signer not trusted (chain status 0x%08lX)", static_cast<unsigned long>(chainErrors));
        return FALSE;
    }
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    if (!IsCodeSigningCertificate(cert)) {
        reason = "signer certificate not made for signing code";
        return FALSE;
    }
    BYTE hash[20] = {};
    DWORD hashSize = sizeof(hash);
    CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hashSize);
    CString thumbprint = Hex(hash, hashSize);
    const std::wstring commonName = NameAttribute(cert, szOID_COMMON_NAME);
    const std::wstring organisation = NameAttribute(cert, szOID_ORGANIZATION_NAME);
    if (!SignerAccepted(acceptedSigners, thumbprint, commonName, organisation)) {
        reason.Format("signer \"%s\" (%s) not accepted", WideToAnsiString(commonName.c_str()).GetString(),
                      thumbprint.GetString());
        return FALSE;
    }
    m_signer = WideToAnsiString(commonName.c_str());
    m_file = std::move(file);
    return TRUE;
}
