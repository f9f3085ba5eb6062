// The element tree over XmlLite. xmllite.dll is loaded at run time (the toolchain has its header
// but no import library), and the reader reads the bytes from a stream in memory.
#include "xml_tree.h"

#include <initguid.h>  // defines IID_IXmlReader in this file
#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace kova_test {

const XmlElement* XmlElement::Child(const std::string& child) const {
  for (const XmlElement& c : children) {
    if (c.name == child) return &c;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::Children(const std::string& child) const {
  std::vector<const XmlElement*> found;
  for (const XmlElement& c : children) {
    if (c.name == child) found.push_back(&c);
  }
  return found;
}

std::string XmlElement::Attribute(const std::string& attribute,
                                  const std::string& otherwise) const {
  const auto at = attributes.find(attribute);
  return at == attributes.end() ? otherwise : at->second;
}

namespace {

std::string Utf8(const WCHAR* text, UINT length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

// Where the bytes stop being UTF-8 (shortest forms only, no surrogates, at most U+10FFFF), or
// npos when they are UTF-8 throughout.
std::size_t FirstBadUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t more;
    unsigned long code;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1, code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2, code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3, code = b & 0x07u;
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= more; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
      code = (code << 6) | (p[i + k] & 0x3Fu);
    }
    const unsigned long least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += more + 1;
  }
  return std::string::npos;
}

// Where an ampersand begins no reference that a document without a DTD may hold (&amp; &lt;
// &gt; &quot; &apos; &#n; &#xh;), outside comments, CDATA sections and processing
// instructions; npos when there is none. Wine's reader passes such an ampersand on as text.
std::size_t FirstBadReference(const std::string& bytes) {
  static const char* const named[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const auto& skip : {std::make_pair("<!--", "-->"), std::make_pair("<![CDATA[", "]]>"),
                             std::make_pair("<?", "?>")}) {
      if (bytes.compare(i, std::strlen(skip.first), skip.first) == 0) {
        const std::size_t end = bytes.find(skip.second, i + std::strlen(skip.first));
        if (end == std::string::npos) return std::string::npos;  // the reader refuses it
        i = end + std::strlen(skip.second);
        break;
      }
    }
    if (i >= bytes.size() || bytes[i] != '&') continue;
    bool good = false;
    for (const char* name : named) good = good || bytes.compare(i + 1, std::strlen(name), name) == 0;
    if (!good && i + 1 < bytes.size() && bytes[i + 1] == '#') {
      std::size_t k = i + 2;
      const bool hex = k < bytes.size() && bytes[k] == 'x';
      if (hex) ++k;
      const std::size_t digits = k;
      while (k < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[k])) ||
                                  (hex && std::isxdigit(static_cast<unsigned char>(bytes[k]))))) {
        ++k;
      }
      good = k > digits && k < bytes.size() && bytes[k] == ';';
    }
    if (!good) return i;
  }
  return std::string::npos;
}

struct Releaser {
  void operator()(IUnknown* p) const {
    if (p != nullptr) p->Release();
  }
};

using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

}  // namespace

bool ParseXml(const std::string& bytes, XmlElement* root, std::string* error) {
  *root = XmlElement{};
  const std::size_t bad = FirstBadUtf8(bytes);
  if (bad != std::string::npos) {
    *error = "not UTF-8 at byte " + std::to_string(bad);
    return false;
  }
  // Wine's reader stops the process on an input without any element.
  bool anElement = false;
  for (std::size_t i = 0; i + 1 < bytes.size() && !anElement; ++i) {
    const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
    anElement = bytes[i] == '<' && (std::isalpha(next) || next == '_' || next >= 0x80);
  }
  if (!anElement) {
    *error = "no element";
    return false;
  }
  const std::size_t ampersand = FirstBadReference(bytes);
  if (ampersand != std::string::npos) {
    *error = "an ampersand that begins no reference at byte " + std::to_string(ampersand);
    return false;
  }
  HMODULE xmllite = LoadLibraryW(L"xmllite.dll");
  const auto create = xmllite == nullptr
                          ? nullptr
                          : reinterpret_cast<CreateReader>(
                                reinterpret_cast<void*>(GetProcAddress(xmllite, "CreateXmlReader")));
  if (create == nullptr) {
    *error = "xmllite.dll or CreateXmlReader not found";
    return false;
  }
  IXmlReader* rawReader = nullptr;
  if (FAILED(create(IID_IXmlReader, reinterpret_cast<void**>(&rawReader), nullptr))) {
    *error = "CreateXmlReader failed";
    return false;
  }
  std::unique_ptr<IXmlReader, Releaser> reader(rawReader);
  // No document type definitions: the templates have none, and none may pull in entities.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);

  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
  if (memory == nullptr) {
    *error = "out of memory";
    return false;
  }
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* rawStream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, /*fDeleteOnRelease=*/TRUE, &rawStream))) {
    GlobalFree(memory);
    *error = "CreateStreamOnHGlobal failed";
    return false;
  }
  std::unique_ptr<IStream, Releaser> stream(rawStream);
  ULARGE_INTEGER size;
  size.QuadPart = bytes.size();
  stream->SetSize(size);
  if (FAILED(reader->SetInput(stream.get()))) {
    *error = "SetInput failed";
    return false;
  }

  std::vector<XmlElement*> open;  // the elements not yet closed, innermost last
  bool sawRoot = false;
  std::string lastClosed;
  // A document of n bytes has fewer than n nodes: more means the reader runs in circles (Wine's
  // does at an unclosed element at the end).
  std::size_t budget = bytes.size() + 1;
  XmlNodeType type;
  HRESULT hr;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (budget-- == 0) {
      *error = "the reader never came to the end of the document";
      return false;
    }
    const WCHAR* text = nullptr;
    UINT length = 0;
    if (type == XmlNodeType_Element) {
      XmlElement element;
      reader->GetLocalName(&text, &length);
      element.name = Utf8(text, length);
      for (HRESULT a = reader->MoveToFirstAttribute(); a == S_OK;
           a = reader->MoveToNextAttribute()) {
        const WCHAR* prefix = nullptr;
        UINT prefixLength = 0;
        reader->GetPrefix(&prefix, &prefixLength);
        reader->GetLocalName(&text, &length);
        std::string name = Utf8(text, length);
        if (prefixLength != 0) name = Utf8(prefix, prefixLength) + ":" + name;
        reader->GetValue(&text, &length);
        if (!element.attributes.emplace(name, Utf8(text, length)).second) {
          *error = "attribute " + name + " given twice in <" + element.name + ">";
          return false;
        }
      }
      reader->MoveToElement();
      const bool empty = reader->IsEmptyElement() != FALSE;
      XmlElement* placed;
      if (open.empty()) {
        if (sawRoot) {
          *error = "a second document element <" + element.name + ">";
          return false;
        }
        sawRoot = true;
        *root = std::move(element);
        placed = root;
      } else {
        open.back()->children.push_back(std::move(element));
        placed = &open.back()->children.back();
      }
      if (empty) {
        lastClosed = placed->name;
      } else {
        open.push_back(placed);
      }
    } else if (type == XmlNodeType_EndElement) {
      reader->GetLocalName(&text, &length);
      const std::string name = Utf8(text, length);
      if (open.empty() || open.back()->name != name) {
        *error = "</" + name + "> closes no open element of that name";
        return false;
      }
      open.pop_back();
      lastClosed = name;
    } else if (type == XmlNodeType_Text || type == XmlNodeType_CDATA ||
               type == XmlNodeType_Whitespace) {
      if (!open.empty()) {
        reader->GetValue(&text, &length);
        open.back()->text += Utf8(text, length);
      }
    }
  }
  if (FAILED(hr)) {
    UINT line = 0, column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    char what[96];
    wsprintfA(what, "not well-formed (XmlLite 0x%08lX at line %u, column %u)",
              static_cast<unsigned long>(hr), line, column);
    *error = what;
    return false;
  }
  if (!sawRoot || !open.empty()) {
    *error = sawRoot ? "the document ends inside <" + open.back()->name + ">" : "no element";
    return false;
  }
  // Wine's reader closes an element left open at the end of the input by itself: the document
  // must end with the document element's own end tag (or its empty tag), then only white space.
  std::size_t end = bytes.find_last_not_of(" \t\r\n");
  const std::string closing = "</" + root->name;
  bool closed = end != std::string::npos && bytes[end] == '>';
  if (closed) {
    const std::size_t tag = bytes.rfind('<', end);
    closed = tag != std::string::npos &&
             (bytes.compare(tag, closing.size(), closing) == 0 ||
              (bytes.compare(tag + 1, root->name.size(), root->name) == 0 && end > 0 &&
               bytes[end - 1] == '/'));
  }
  if (!closed) {
    *error = "the document ends inside <" + root->name + ">";
    return false;
  }
  return true;
}

}  // namespace kova_test
