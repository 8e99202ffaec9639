// XML documents: load, walk every element and attribute, save twice, load
// the saved file and save it again (all three saves must agree); then the
// product-definition reader (with its flavors) on the same document.
#include <xercesc/dom/DOM.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "deffile/ProductInfo.h"
#include "fuzz/FuzzSupport.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"

using namespace xercesc;
using VornToolbox::XmlFileItem;

namespace {

// The root is depth 0, so an element at depth 64 still has its value and attributes read, but its
// children are not visited.
constexpr int kMaxDepth = 64;

// Binary mode keeps line endings as they are, so comparisons are byte for byte; a file that cannot
// be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Walk(XmlFileItem& item, int depth) {
  std::string text;
  item.GetValue(text);
  DOMElement* element = item.GetElement();
  DOMNamedNodeMap* attributes = element->getAttributes();
  for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i)
    item.GetAttribute(attributes->item(i)->getNodeName(), text);
  if (depth >= kMaxDepth) return;
  // GetItems takes a tag name, so each distinct name is asked for once. For children a, a, b that
  // is two calls; one call per child would walk both a elements twice, and the repeats would
  // multiply with depth.
  std::set<std::u16string> names;
  for (DOMElement* child = element->getFirstElementChild(); child; child = child->getNextElementSibling())
    names.insert(child->getTagName());
  for (const auto& name : names) {
    std::vector<XmlFileItem> children;
    item.GetItems(name.c_str(), children, 0, 0);
    for (auto& child : children) Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One user for the life of the process keeps Xerces running between inputs.
  static const bool running = (VornToolbox::InitializeXml(), true);
  (void)running;
  const std::string dir = KvxFuzz::ScratchDir();
  std::string input = KvxFuzz::Win(KvxFuzz::WriteInput("input.xml", data, size));
  std::string first = KvxFuzz::Win(dir + "/first.xml"), second = KvxFuzz::Win(dir + "/second.xml"),
              third = KvxFuzz::Win(dir + "/third.xml");
  // Each flag is set only once its steps are through: a failure in Walk or Save still leaves
  // loaded true for the product reader, while saved stays false and skips the comparisons.
  bool loaded = false, saved = false;
  KvxFuzz::Guarded([&] {
    VornToolbox::XmlFile file(1252);
    file.Load(input.c_str());
    loaded = true;
    Walk(file.rootItem, 0);
    file.Save(first.c_str());
    file.Save(second.c_str());
    saved = true;
  });
  if (saved) {
    if (Slurp(dir + "/first.xml") != Slurp(dir + "/second.xml")) KvxFuzz::Fault("two saves of a document differ");
    bool again = KvxFuzz::Guarded([&] {
      VornToolbox::XmlFile file(1252);
      file.Load(first.c_str());
      file.Save(third.c_str());
    });
    // Input that fails to load is acceptable, but output written by Save has to load again.
    if (!again) KvxFuzz::Fault("a saved document does not load");
    if (Slurp(dir + "/first.xml") != Slurp(dir + "/third.xml")) KvxFuzz::Fault("a saved document saves differently");
  }
  if (loaded) {
    // The result is ignored because a document need not be a valid product definition.
    KvxFuzz::Guarded([&] {
      VornToolbox::XmlFile file(1252);
      file.Load(input.c_str());
      KVX::ProductInfo product;
      product.ReadFromXml(file.rootItem);
    });
  }
  return 0;
}
