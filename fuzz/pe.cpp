// PE resource modules: load as a data file, look up every string block,
// update a string block, end the update into a scratch file and read the
// new block back.
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Modules.h"
#include "platform/PeFile.h"
#include "platform/WinError.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

using namespace Win;

namespace {

void ReadStringBlocks(HMODULE module) {
  for (const auto& id : ListPeResources(module)) {
    if (id.type != RT_STRING) continue;
    HRSRC found = FindResourceExA(module, id.type, id.name, id.language);
    if (!found) KvxFuzz::Fault("a listed resource is not found");
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = LockResource(loaded);
    DWORD size = SizeofResource(module, found);
    if (!bytes && size) KvxFuzz::Fault("a found resource has no bytes");
    auto* block = new VornToolbox::StringBlock;
    block->blockId = static_cast<uint32_t>(id.name);
    try {
      VornToolbox::ParseStringBlock(bytes, size, block);
    } catch (...) {
      VornToolbox::HandleException();  // the block is gone with its error
      continue;
    }
    VornToolbox::DeleteStringBlock(block);
  }
}

// A block of 16 strings, the first one "fuzz".
const uint16_t kBlock[] = {4, 'f', 'u', 'z', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void UpdateAndReadBack(const std::string& file) {
  std::string win = KvxFuzz::Win(file);
  HANDLE update = BeginUpdateResourceA(win.c_str(), FALSE);
  if (!update) return;
  if (!UpdateResourceA(update, RT_STRING, 7, 0x409, kBlock, sizeof kBlock)) {
    EndUpdateResourceA(update, TRUE);
    return;
  }
  if (!EndUpdateResourceA(update, FALSE)) return;
  HMODULE module = LoadLibraryExA(win.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) KvxFuzz::Fault("an updated module does not load");
  HRSRC found = FindResourceExA(module, RT_STRING, 7, 0x409);
  const void* bytes = found ? LockResource(LoadResource(module, found)) : nullptr;
  if (!bytes || SizeofResource(module, found) != sizeof kBlock || std::memcmp(bytes, kBlock, sizeof kBlock) != 0)
    KvxFuzz::Fault("an update reported success without its resource");
  FreeLibrary(module);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = KvxFuzz::WriteInput("module.dll", data, size);
  if (HMODULE module = LoadLibraryExA(KvxFuzz::Win(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    ReadStringBlocks(module);
    FreeLibrary(module);
  }
  UpdateAndReadBack(file);
  return 0;
}
