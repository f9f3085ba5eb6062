// A small element tree read with the system's XML reader (XmlLite, CreateXmlReader): the
// templates' tests look at elements, attributes and texts, never at the raw bytes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kova_test {

struct XmlElement {
  std::string name;                               // local name, UTF-8
  std::map<std::string, std::string> attributes;  // local names without a prefix, UTF-8
  std::string text;                               // the text directly inside, joined
  std::vector<XmlElement> children;

  // The first child named `child`, or null.
  const XmlElement* Child(const std::string& child) const;
  // Every child named `child`.
  std::vector<const XmlElement*> Children(const std::string& child) const;
  // The attribute's value, or `otherwise` when it is absent.
  std::string Attribute(const std::string& attribute, const std::string& otherwise = "") const;
  bool Has(const std::string& attribute) const { return attributes.count(attribute) != 0; }
};

// Parses a whole document of UTF-8 bytes into `root` (the document element). False, with the
// reason in *error, when the bytes are not a well-formed XML document: the reader's own verdict,
// and besides it what Wine's reader lets through (bytes that are not UTF-8, an attribute given
// twice, a document that ends inside an element, a reader that never comes to an end).
bool ParseXml(const std::string& bytes, XmlElement* root, std::string* error);

}  // namespace kova_test
