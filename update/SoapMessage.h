// The SRP service's SOAP messages, our own writer and reader: the request envelope (srpmessage,
// srpoperation, fungrp, opcode, parameterlist) and the reply document (MSXML, XPath selection).
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/ComPtr.h"

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <utility>
#include <vector>

// The envelope in UTF-8; false when a text cannot be carried by XML (a control character).
bool WriteSrpEnvelope(const CString& funGrp, const CString& opcode,
                      const std::vector<std::pair<CString, CString>>& parameters, std::string& envelope);

// A fresh DOM document for the reply (XPath selection, no outside entities); empty when MSXML is missing.
platform::ComPtr<IXMLDOMDocument> CreateReplyDocument();

// Loads a reply body; false for a body that is not well-formed XML or that declares a DTD in any
// encoding, before or after parsing (a SOAP message has none, and its entities could blow up when read).
bool LoadReply(IXMLDOMDocument* document, const std::string& body, CString& why);
