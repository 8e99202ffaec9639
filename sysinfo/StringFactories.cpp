// The registry of string factories and the library's two factories. The
// factory of stlIString is constructed first, so it becomes the default.
#include <map>
#include <typeindex>

#include "sysinfo/StlIString.h"

namespace {

using Registry = std::map<std::type_index, IStringFactory*>;

// Both pointers are null by constant initialization, before any constructor runs, so factories
// that are static objects can register in whatever order they are constructed.
Registry* registry = nullptr;
IStringFactory* defaultFactory = nullptr;

}  // namespace

void RegisterStringFactory(const IString& prototype, IStringFactory* factory) {
  if (!factory) return;
  if (!registry) registry = new Registry;
  // Keyed by the prototype's dynamic type. emplace does not overwrite, so the first factory
  // registered for a type stays.
  registry->emplace(std::type_index(typeid(prototype)), factory);
  if (!defaultFactory) defaultFactory = registry->begin()->second;
}

void UnregisterStringFactory(const IString& prototype, const IStringFactory* only) {
  if (!registry) return;
  auto it = registry->find(std::type_index(typeid(prototype)));
  // With a factory given, the entry is removed only if it still belongs to that factory; null
  // removes whichever is there.
  if (it == registry->end() || (only && it->second != only)) return;
  const bool wasDefault = it->second == defaultFactory;
  registry->erase(it);
  if (registry->empty()) {
    delete registry;
    registry = nullptr;
    defaultFactory = nullptr;
  } else if (wasDefault) {
    // The successor is the first in type_index order, not the one registered earliest.
    defaultFactory = registry->begin()->second;
  }
}

IStringFactory* GetDefaultStringFactory() { return defaultFactory; }

IStringFactory* FindStringFactory(const IString& prototype) {
  if (!registry) return nullptr;
  auto it = registry->find(std::type_index(typeid(prototype)));
  return it == registry->end() ? nullptr : it->second;
}

namespace {

// Objects in one source file are constructed in the order of their definitions, so swapping these
// two lines would change the default.
XStringFactory<stlIString> stlFactory;
XStringFactory<stltIString> stltFactory;

}  // namespace

IStringFactory& StringInterface::ResultFactory() { return stlFactory; }
