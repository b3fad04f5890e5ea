// The MSXML DOM document: class ids, creation with safe settings, loading from bytes.
#include "platform/win/XmlDom.h"

#include <oleauto.h>

#include <cstring>

namespace platform {

const CLSID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

ComPtr<IXMLDOMDocument> CreateXmlDomDocument()
{
    ComPtr<IXMLDOMDocument> doc;
    if (FAILED(CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                kIidXmlDomDocument, doc.put_void())) ||
        !doc)
        return ComPtr<IXMLDOMDocument>();
    doc->put_async(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    ComPtr<IXMLDOMDocument2> doc2;
    if (SUCCEEDED(doc->QueryInterface(kIidXmlDomDocument2, doc2.put_void()))) {
        UniqueBstr name(L"SelectionLanguage");
        UniqueVariant language;
        language.SetString(L"XPath");
        doc2->setProperty(name.get(), language.get());
    }
    return doc;
}

bool LoadXmlBytes(IXMLDOMDocument* document, const std::string& bytes)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return false;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    UniqueVariant source;
    source.get().vt = VT_ARRAY | VT_UI1;
    source.get().parray = array;  // the variant owns it now
    VARIANT_BOOL loaded = VARIANT_FALSE;
    return SUCCEEDED(document->load(source.get(), &loaded)) && loaded == VARIANT_TRUE;
}

}  // namespace platform
