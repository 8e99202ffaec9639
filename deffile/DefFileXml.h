// Short forms of the element operations that the definition readers and
// writers use; 8-bit text always in code page 1252.
#pragma once

#include <string>
#include <vector>

#include "deffile/DefFileInternal.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlFileItem.h"

namespace KVX::xml {

using VornToolbox::XmlFileItem;
// Turns the out-parameter calls of XmlFileItem into functions that return their result, and passes
// the same code page in each call that carries text, so that reading and writing cannot drift
// apart. The helpers do no checking of their own: counts and lookups are left to XmlFileItem.
// Those that create an element build it in the parent's document, attach it and hand it back, so
// the caller fills it in afterwards.
constexpr uint32_t cp = detail::kXmlCodePage;

// An item of the parent's document that has no element yet.
inline XmlFileItem NewItem(XmlFileItem& parent) { return XmlFileItem(parent.GetFile()); }

inline std::string PathOf(XmlFileItem& item) {
  std::string path;
  item.GetPath(path);
  return path;
}

inline bool IsNamed(XmlFileItem& item, const char* name) { return item.HasThisName(name); }

inline std::string Text(XmlFileItem& item) {
  std::string text;
  item.GetValue(text, cp);
  return text;
}

// The value starts as false, so it is defined even if GetValue leaves it alone.
inline bool BoolText(XmlFileItem& item) {
  bool value = false;
  item.GetValue(value);
  return value;
}

// Hands back a yes or no beside the text, for attributes that may be absent; Attr has no room for
// that answer in its result.
inline bool HasAttr(XmlFileItem& item, const char* name, std::string& out) { return item.HasAttribute(name, out, cp); }

inline std::string Attr(XmlFileItem& item, const char* name) {
  std::string text;
  item.GetAttribute(name, text, cp);
  return text;
}

// The bounds go to GetItems unchanged, so enforcing them is its task.
inline std::vector<XmlFileItem> Items(XmlFileItem& parent, const char* name, int minimum, int maximum) {
  std::vector<XmlFileItem> items;
  parent.GetItems(name, items, minimum, maximum);
  return items;
}

inline XmlFileItem Item(XmlFileItem& parent, const char* name) {
  XmlFileItem item;
  parent.GetItem(name, item);
  return item;
}

inline bool HasItem(XmlFileItem& parent, const char* name, XmlFileItem& out) { return parent.HasItem(name, out); }

inline std::string ItemText(XmlFileItem& parent, const char* name) {
  std::string text;
  parent.GetItemValue(name, text, cp);
  return text;
}

inline void SetAttr(XmlFileItem& item, const char* name, const std::string& value) {
  item.SetAttribute(name, value.c_str(), cp);
}

inline void SetText(XmlFileItem& item, const std::string& value) { item.SetValue(value.c_str(), cp); }

inline void SetItemText(XmlFileItem& parent, const char* name, const std::string& value) {
  parent.SetItemValue(name, value.c_str(), cp);
}

// The single child `name`, replaced by a new empty one or appended.
inline XmlFileItem SetNewItem(XmlFileItem& parent, const char* name) {
  // SetItem takes the name itself, so the new item is not named first, unlike in AppendItem.
  XmlFileItem item = NewItem(parent);
  parent.SetItem(name, item);
  return item;
}

// A new child `name`, appended.
inline XmlFileItem AppendItem(XmlFileItem& parent, const char* name) {
  XmlFileItem item = NewItem(parent);
  // AddItem takes no name, so the item must have one before it is added.
  item.SetName(name);
  parent.AddItem(item);
  return item;
}

// The attribute and its value go along with the name, so one among several children of the same
// name can be meant, where SetNewItem goes by the name alone.
inline XmlFileItem AddOrReplace(XmlFileItem& parent, const char* name, const char* attribute,
                                const std::string& value) {
  XmlFileItem item = NewItem(parent);
  parent.AddOrReplaceItem(name, attribute, value.c_str(), item);
  return item;
}

}  // namespace KVX::xml
