// CConfigXmlHelper, the XML half: one MSXML DOM document per instance and XPath queries over it.
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayUtil.h"
#include "tray/XmlSource.h"

#include <shlwapi.h>

#include <cstring>

using platform::ComPtr;
using platform::UniqueBstr;
using platform::UniqueVariant;

namespace {

// mingw-w64 links no MSXML class ids: the DOM document's published ids, defined here.
const CLSID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

UniqueBstr ToBstr(const char* s)
{
    return UniqueBstr(AnsiToWide(s ? s : ""));
}

bool NodeText(IXMLDOMNode* node, CString& out)
{
    UniqueBstr text;
    if (FAILED(node->get_text(text.put())))
        return false;
    out = text.get() ? WideToAnsiString(text.get()) : CString();
    return true;
}

enum class AttributeRead { Ok, NoCollection, NoAttribute };

AttributeRead NodeAttribute(IXMLDOMNode* node, const char* name, CString& out)
{
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (node->get_attributes(attributes.put()) != S_OK || !attributes)
        return AttributeRead::NoCollection;
    ComPtr<IXMLDOMNode> attribute;
    UniqueBstr bname = ToBstr(name);
    if (attributes->getNamedItem(bname.get(), attribute.put()) != S_OK || !attribute)
        return AttributeRead::NoAttribute;
    return NodeText(attribute.get(), out) ? AttributeRead::Ok : AttributeRead::NoAttribute;
}

// MSXML3 selects with XSL patterns unless told otherwise; the paths of this program are XPath.
void UseXPath(IXMLDOMDocument* doc)
{
    ComPtr<IXMLDOMDocument2> doc2;
    if (FAILED(doc->QueryInterface(kIidXmlDomDocument2, doc2.put_void())))
        return;
    UniqueBstr name(L"SelectionLanguage");
    UniqueVariant language;
    language.SetString(L"XPath");
    doc2->setProperty(name.get(), language.get());
}

}  // namespace

// The file's bytes through a stream: the DOM's own load takes its argument as a URL and would undo
// escapes such as "%20" in a folder name. A document type declaration is refused before and after
// parsing: its entities expand at every read of a text.
bool CConfigXmlHelper::LoadFromFile(IXMLDOMDocument* doc, const char* path)
{
    std::string bytes;
    if (!tray::ReadDocumentBytes(path, bytes)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document loading failed!");
        return false;
    }
    if (tray::HasDocumentTypeDeclaration(bytes)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document with a document type declaration refused!");
        return false;
    }
    ComPtr<IStream> stream;
    *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (!stream) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document loading failed!");
        return false;
    }
    UniqueVariant source;
    source.get().vt = VT_UNKNOWN;
    source.get().punkVal = stream.get();
    stream.get()->AddRef();  // the variant holds its own reference
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(doc->load(source.get(), &loaded)) || loaded != VARIANT_TRUE) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document loading failed!");
        return false;
    }
    ComPtr<IXMLDOMDocumentType> doctype;
    if (doc->get_doctype(doctype.put()) == S_OK && doctype) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document with a document type declaration refused!");
        return false;
    }
    return true;
}

BOOL CConfigXmlHelper::InitializeXMLDocument(const char* path)
{
    if (m_pXMLDoc) {
        LogAlways(m_pLog, LOG_UTILITY, "XML Document already initialized!");
        return FALSE;
    }
    // A thread already in another apartment keeps it; only a successful enter is left again.
    bool entered = SUCCEEDED(CoInitialize(nullptr));
    auto leave = [entered] {
        if (entered)
            CoUninitialize();
    };
    ComPtr<IXMLDOMDocument> doc;
    if (FAILED(CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                kIidXmlDomDocument, doc.put_void())) ||
        !doc) {
        LogAlways(m_pLog, LOG_UTILITY, "COM instance creating failed!");
        leave();
        return FALSE;
    }
    doc->put_async(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);  // the table comes from a server: no outside entities
    doc->put_validateOnParse(VARIANT_FALSE);
    UseXPath(doc.get());
    if (!LoadFromFile(doc.get(), path)) {
        doc.reset();
        leave();
        return FALSE;
    }
    m_pXMLDoc = std::move(doc);
    m_comEntered = entered;
    return TRUE;
}

BOOL CConfigXmlHelper::HaveDocument()
{
    if (m_pXMLDoc)
        return TRUE;
    LogAlways(m_pLog, LOG_UTILITY, "m_pXMLDoc is NULL!");
    return FALSE;
}

BOOL CConfigXmlHelper::SelectSingle(const char* xpath, ComPtr<IXMLDOMNode>& node)
{
    UniqueBstr query = ToBstr(xpath);
    if (m_pXMLDoc->selectSingleNode(query.get(), node.put()) == S_OK && node)
        return TRUE;
    LogAlways(m_pLog, LOG_UTILITY, "XML node selecting failed!");
    return FALSE;
}

BOOL CConfigXmlHelper::SelectList(const char* xpath, ComPtr<IXMLDOMNodeList>& list)
{
    UniqueBstr query = ToBstr(xpath);
    return m_pXMLDoc->selectNodes(query.get(), list.put()) == S_OK && list;
}

BOOL CConfigXmlHelper::GetValue(const char* xpath, int* value, char* text, int capacity)
{
    if (!HaveDocument())
        return FALSE;
    if (!value && !text) {
        LogAlways(m_pLog, LOG_UTILITY, "NULL passed in for both integer value and string value!");
        return FALSE;
    }
    ComPtr<IXMLDOMNode> node;
    if (!SelectSingle(xpath, node))
        return FALSE;
    CString content;
    NodeText(node.get(), content);
    if (value) {
        *value = LeadingDecimal(content);
    } else if (capacity > 0) {
        size_t n = static_cast<size_t>(content.GetLength());
        if (n > static_cast<size_t>(capacity) - 1)
            n = static_cast<size_t>(capacity) - 1;
        std::memcpy(text, content.GetString(), n);
        text[n] = '\0';
    }
    return TRUE;
}

BOOL CConfigXmlHelper::GetAttribute(const char* xpath, const char* name, CString& value)
{
    if (!HaveDocument())
        return FALSE;
    ComPtr<IXMLDOMNode> node;
    if (!SelectSingle(xpath, node))
        return FALSE;
    switch (NodeAttribute(node.get(), name, value)) {
    case AttributeRead::Ok:
        return TRUE;
    case AttributeRead::NoCollection:
        LogAlways(m_pLog, LOG_UTILITY, "XML node get attributes failed!");
        return FALSE;
    case AttributeRead::NoAttribute:
        break;
    }
    LogAlways(m_pLog, LOG_UTILITY, "XML node get attribute failed!");
    return FALSE;
}

BOOL CConfigXmlHelper::ForEachListText(const char* xpath, const char* attribute, CStringArray& values)
{
    if (!HaveDocument())
        return FALSE;
    ComPtr<IXMLDOMNodeList> list;
    if (!SelectList(xpath, list)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML node list selecting failed!");
        return FALSE;
    }
    // The output is exactly the selection: nothing of an earlier, longer list stays behind.
    values.RemoveAll();
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        CString text;
        ComPtr<IXMLDOMNode> node;
        if (list->get_item(i, node.put()) == S_OK && node) {
            if (attribute)
                NodeAttribute(node.get(), attribute, text);
            else
                NodeText(node.get(), text);
        }
        values.Add(text);
    }
    return TRUE;
}

BOOL CConfigXmlHelper::GetAttributeList(const char* xpath, const char* name, CStringArray& values)
{
    return ForEachListText(xpath, name ? name : "", values);
}

BOOL CConfigXmlHelper::GetNodeTextList(const char* xpath, CStringArray& values)
{
    return ForEachListText(xpath, nullptr, values);
}

long CConfigXmlHelper::SelectNodes(const char* xpath)
{
    if (!HaveDocument())
        return 0;
    ReleaseNodes();
    Log(m_pLog, LOG_UTILITY, "SelectNodes: szXMLExp = %s", xpath ? xpath : "");
    ComPtr<IXMLDOMNodeList> list;
    if (!SelectList(xpath, list)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML node list selecting failed!");
        return 0;
    }
    long length = 0;
    list->get_length(&length);
    Log(m_pLog, LOG_UTILITY, "SelectNodes: lLength = %ld", length);
    m_pNodeList = std::move(list);
    return length;
}

BOOL CConfigXmlHelper::GetListAttribute(long index, const char* name, CString& value)
{
    if (!m_pNodeList)
        return FALSE;
    long length = 0;
    m_pNodeList->get_length(&length);
    if (index < 0 || index >= length)
        return FALSE;
    ComPtr<IXMLDOMNode> node;
    if (m_pNodeList->get_item(index, node.put()) != S_OK || !node)
        return FALSE;
    return NodeAttribute(node.get(), name, value) == AttributeRead::Ok;
}

void CConfigXmlHelper::ReleaseNodes()
{
    m_pNodeList.reset();
}
