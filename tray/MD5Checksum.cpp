// MD5 through the system's base cryptographic provider, fed in pieces of 1024 bytes.
#include "tray/MD5Checksum.h"

#include "platform/win/UniqueHandle.h"

#include <wincrypt.h>

#include <functional>

namespace {

// Both handle types use 0 for "none", which the traits pass on to UniqueResource along with the
// matching release call.
struct CryptProviderTraits {
    static HCRYPTPROV Invalid() { return 0; }
    static bool IsValid(HCRYPTPROV h) { return h != 0; }
    static void Close(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
};
struct CryptHashTraits {
    static HCRYPTHASH Invalid() { return 0; }
    static bool IsValid(HCRYPTHASH h) { return h != 0; }
    static void Close(HCRYPTHASH h) { CryptDestroyHash(h); }
};

// feed(hash) adds the data and answers false on a read error.
CString Digest(const std::function<bool(HCRYPTHASH)>& feed)
{
    UniqueResource<HCRYPTPROV, CryptProviderTraits> provider;
    // CRYPT_VERIFYCONTEXT asks for no stored key container; hashing needs no private key.
    if (!CryptAcquireContextA(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return CString();
    // Declared after the provider so that it is destroyed before it: the hash must go while its
    // provider context is still held.
    UniqueResource<HCRYPTHASH, CryptHashTraits> hash;
    if (!CryptCreateHash(provider.get(), CALG_MD5, 0, 0, hash.put()) || !feed(hash.get())) return CString();
    BYTE digest[16];
    DWORD size = sizeof(digest);
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &size, 0) || size != sizeof(digest)) return CString();
    CString text;
    // Two digits for each byte keep leading zeros, 0x0A as "0a", so 16 bytes always make 32
    // digits.
    for (BYTE b : digest) text.AppendFormat("%02x", b);
    return text;
}

}  // namespace

CString CMD5Checksum::GetMD5(const BYTE* data, UINT length)
{
    if (!data && length) return CString();
    // Zero bytes skip the hash call, so null data with length 0 gives the digest of empty input,
    // not an error.
    return Digest([&](HCRYPTHASH hash) { return length == 0 || CryptHashData(hash, data, length, 0); });
}

CString CMD5Checksum::GetMD5(HANDLE file)
{
    return Digest([file](HCRYPTHASH hash) {
        BYTE piece[1024];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file, piece, sizeof(piece), &got, nullptr)) return false;
            // A successful read of no bytes is the end of the file. The handle stays the caller's
            // and is left at that position.
            if (got == 0) return true;
            if (!CryptHashData(hash, piece, got, 0)) return false;
        }
    });
}

CString CMD5Checksum::GetMD5(const char* path)
{
    // A null path becomes an empty one, which cannot be opened, and so ends in the empty text.
    UniqueHandle file(CreateFileW(AnsiToWide(path ? path : "").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return CString();
    return GetMD5(file.get());
}
