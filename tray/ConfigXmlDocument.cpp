// CConfigXmlHelper, the XML half: one MSXML DOM document per instance and XPath queries over it.
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayUtil.h"
#include "tray/XmlSource.h"

#include "platform/win/XmlDom.h"

#include <cstring>

using platform::ComPtr;
using platform::UniqueBstr;

namespace {

// Loads one XML file into a DOM document held by the instance and answers XPath queries on it as
// texts, integers, attributes or lists. InitializeXMLDocument must succeed first; while m_pXMLDoc
// is empty, a query by XPath logs and gives up. Single lookups pass through SelectSingle and list
// reads through SelectList, and both end in NodeText or NodeAttribute. SelectNodes instead keeps
// its list in m_pNodeList, where GetListAttribute reads it by index until ReleaseNodes drops it.
UniqueBstr ToBstr(const char* s)
{
    return UniqueBstr(AnsiToWide(s ? s : ""));
}

// A failed read leaves out as it was. A null BSTR counts as success and gives an empty string.
bool NodeText(IXMLDOMNode* node, CString& out)
{
    UniqueBstr text;
    if (FAILED(node->get_text(text.put()))) return false;
    out = text.get() ? WideToAnsiString(text.get()) : CString();
    return true;
}

// Keeps a node that has no attribute map apart from one that lacks the asked attribute, so that
// GetAttribute can log them differently.
enum class AttributeRead { Ok, NoCollection, NoAttribute };

AttributeRead NodeAttribute(IXMLDOMNode* node, const char* name, CString& out)
{
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    // Compared with S_OK because MSXML answers S_FALSE, which SUCCEEDED would accept, with a null
    // map for nodes such as text.
    if (node->get_attributes(attributes.put()) != S_OK || !attributes) return AttributeRead::NoCollection;
    ComPtr<IXMLDOMNode> attribute;
    UniqueBstr bname = ToBstr(name);
    if (attributes->getNamedItem(bname.get(), attribute.put()) != S_OK || !attribute) return AttributeRead::NoAttribute;
    return NodeText(attribute.get(), out) ? AttributeRead::Ok : AttributeRead::NoAttribute;
}

}  // namespace

// The file's bytes, parsed as they are. A document type declaration is refused before and after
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
    if (!platform::LoadXmlBytes(doc, bytes)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document loading failed!");
        return false;
    }
    ComPtr<IXMLDOMDocumentType> doctype;
    // S_OK with a pointer means the parser met a declaration that the byte check did not. The
    // parsed content is in doc by then, so the caller has to drop it.
    if (doc->get_doctype(doctype.put()) == S_OK && doctype) {
        LogAlways(m_pLog, LOG_UTILITY, "XML document with a document type declaration refused!");
        return false;
    }
    return true;
}

// Works on a local document and stores it only when every step has succeeded, so a failed call
// leaves the instance empty and may be repeated. After a success a second call is refused and the
// loaded document stays.
BOOL CConfigXmlHelper::InitializeXMLDocument(const char* path)
{
    if (m_pXMLDoc) {
        LogAlways(m_pLog, LOG_UTILITY, "XML Document already initialized!");
        return FALSE;
    }
    // A thread already in another apartment keeps it; only a successful enter is left again.
    bool entered = SUCCEEDED(CoInitialize(nullptr));
    // Balances CoInitialize on the failure paths only; after a success the destructor does it,
    // guided by m_comEntered. S_FALSE, for a thread initialised before in the same mode, also
    // counts as entered.
    auto leave = [entered] {
        if (entered) CoUninitialize();
    };
    ComPtr<IXMLDOMDocument> doc = platform::CreateXmlDomDocument();
    if (!doc) {
        LogAlways(m_pLog, LOG_UTILITY, "COM instance creating failed!");
        leave();
        return FALSE;
    }
    if (!LoadFromFile(doc.get(), path)) {
        // The document must go before CoUninitialize, which may unload the library that its
        // Release runs in.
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
    if (m_pXMLDoc) return TRUE;
    LogAlways(m_pLog, LOG_UTILITY, "m_pXMLDoc is NULL!");
    return FALSE;
}

// Uses m_pXMLDoc untested, so callers ask HaveDocument first. Of several matches the first in
// document order is taken.
BOOL CConfigXmlHelper::SelectSingle(const char* xpath, ComPtr<IXMLDOMNode>& node)
{
    UniqueBstr query = ToBstr(xpath);
    if (m_pXMLDoc->selectSingleNode(query.get(), node.put()) == S_OK && node) return TRUE;
    LogAlways(m_pLog, LOG_UTILITY, "XML node selecting failed!");
    return FALSE;
}

// Needs a document as SelectSingle does, but leaves the logging of a failure to its callers.
BOOL CConfigXmlHelper::SelectList(const char* xpath, ComPtr<IXMLDOMNodeList>& list)
{
    UniqueBstr query = ToBstr(xpath);
    return m_pXMLDoc->selectNodes(query.get(), list.put()) == S_OK && list;
}

// The integer wins when both outputs are given, and text is then left untouched.
BOOL CConfigXmlHelper::GetValue(const char* xpath, int* value, char* text, int capacity)
{
    if (!HaveDocument()) return FALSE;
    if (!value && !text) {
        LogAlways(m_pLog, LOG_UTILITY, "NULL passed in for both integer value and string value!");
        return FALSE;
    }
    ComPtr<IXMLDOMNode> node;
    if (!SelectSingle(xpath, node)) return FALSE;
    CString content;
    NodeText(node.get(), content);
    if (value) {
        *value = LeadingDecimal(content);
    } else if (capacity > 0) {
        size_t n = static_cast<size_t>(content.GetLength());
        // Capacity is at least 1 here, so the subtraction cannot wrap. With capacity 4 and content
        // "hello", n drops from 5 to 3 and text becomes "hel" and the zero.
        if (n > static_cast<size_t>(capacity) - 1) n = static_cast<size_t>(capacity) - 1;
        std::memcpy(text, content.GetString(), n);
        text[n] = '\0';
    }
    return TRUE;
}

// On every FALSE return value keeps what the caller had in it.
BOOL CConfigXmlHelper::GetAttribute(const char* xpath, const char* name, CString& value)
{
    if (!HaveDocument()) return FALSE;
    ComPtr<IXMLDOMNode> node;
    if (!SelectSingle(xpath, node)) return FALSE;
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

// A null attribute asks for node texts, any other for that attribute. If the selection fails,
// values stays as it was.
BOOL CConfigXmlHelper::ForEachListText(const char* xpath, const char* attribute, CStringArray& values)
{
    if (!HaveDocument()) return FALSE;
    ComPtr<IXMLDOMNodeList> list;
    if (!SelectList(xpath, list)) {
        LogAlways(m_pLog, LOG_UTILITY, "XML node list selecting failed!");
        return FALSE;
    }
    // The output is exactly the selection: nothing of an earlier, longer list stays behind.
    values.RemoveAll();
    // Stays 0 if get_length fails, so the loop is skipped and the list ends empty.
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        // Fresh for each node, so one that cannot be read adds an empty string and entry i still
        // belongs to node i. Three nodes of which the second lacks the attribute give "a", "",
        // "c".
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
    // A null name becomes "" because a null pointer would switch ForEachListText to node texts.
    return ForEachListText(xpath, name ? name : "", values);
}

BOOL CConfigXmlHelper::GetNodeTextList(const char* xpath, CStringArray& values)
{
    return ForEachListText(xpath, nullptr, values);
}

long CConfigXmlHelper::SelectNodes(const char* xpath)
{
    if (!HaveDocument()) return 0;
    // Dropped before the query, so after a failure GetListAttribute cannot answer from the
    // previous selection.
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

// Valid indexes run from 0 to the count SelectNodes returned, less one. Failures are not logged.
BOOL CConfigXmlHelper::GetListAttribute(long index, const char* name, CString& value)
{
    if (!m_pNodeList) return FALSE;
    long length = 0;
    m_pNodeList->get_length(&length);
    if (index < 0 || index >= length) return FALSE;
    ComPtr<IXMLDOMNode> node;
    if (m_pNodeList->get_item(index, node.put()) != S_OK || !node) return FALSE;
    return NodeAttribute(node.get(), name, value) == AttributeRead::Ok;
}

// The destructor also calls this, so that the list goes before the document and before COM is
// left.
void CConfigXmlHelper::ReleaseNodes()
{
    m_pNodeList.reset();
}
