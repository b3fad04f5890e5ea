// XML document bytes from a file path, and the prolog check.
#include "tray/XmlSource.h"

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <cstring>

namespace tray {
namespace {

// Loads an XML file into memory under a size limit and looks for a document type declaration
// without parsing the document. ReadDocumentBytes delivers the raw bytes;
// HasDocumentTypeDeclaration turns UTF-16 into UTF-8 when a byte-order mark says so, then steps
// over the prolog item by item and tests what stands there. The helpers work on a position in the
// byte string, which must not pass its end, since compare throws beyond it.
bool StartsAt(const std::string& s, size_t at, const char* text)
{
    return s.compare(at, strlen(text), text) == 0;
}

// Moves past one comment, processing instruction or blank; false at anything else.
bool SkipPrologItem(const std::string& s, size_t& at)
{
    if (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) {
        ++at;
        return true;
    }
    const char* end = StartsAt(s, at, "<!--") ? "-->" : StartsAt(s, at, "<?") ? "?>" : nullptr;
    if (!end) return false;
    size_t close = s.find(end, at + 2);
    // An item without its end mark swallows the rest of the text, which ends the caller's loop.
    at = close == std::string::npos ? s.size() : close + strlen(end);
    return true;
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian)
{
    std::wstring wide;
    // Starts at 2 to leave out the byte-order mark; an odd last byte is dropped. In little-endian
    // order the bytes 3C 00 give hi 00 and lo 3C, which is "<".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned char hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        unsigned char lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        wide.push_back(static_cast<wchar_t>((hi << 8) | lo));
    }
    // The first call only measures, the second fills; empty input measures 0 and yields an empty
    // string.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

bool ReadDocumentBytes(const char* path, std::string& bytes, size_t maxBytes)
{
    // Cleared first, so no failure leaves the caller with an earlier document's bytes.
    bytes.clear();
    UniqueHandle file(CreateFileW(AnsiToWide(path ? path : "").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated. A file of exactly maxBytes still passes.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<ULONGLONG>(size.QuadPart) > maxBytes)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file succeeds with no bytes. A short read, as when another program truncates the
    // file after its size was taken, counts as failure rather than as a partial document.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())) {
        bytes.clear();
        return false;
    }
    return true;
}

bool HasDocumentTypeDeclaration(const std::string& bytes)
{
    // The recursion goes one level deep: the converted text has lost its mark, and UTF-8 never
    // contains the bytes FF or FE.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return HasDocumentTypeDeclaration(Utf16ToUtf8(bytes, false));
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
        return HasDocumentTypeDeclaration(Utf16ToUtf8(bytes, true));
    size_t at = StartsAt(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // Each true result has moved the position forward, so the loop ends. With `<?xml
    // version="1.0"?>`, a line feed and `<!DOCTYPE`, the position goes 0, 21, 22 and stops at the
    // declaration.
    while (at < bytes.size() && SkipPrologItem(bytes, at)) {
    }
    return StartsAt(bytes, at, "<!DOCTYPE") || StartsAt(bytes, at, "<!ENTITY");
}

}  // namespace tray
