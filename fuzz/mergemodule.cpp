// The kit's merge-module reader over module files from outside: the input is
// the module itself. Whatever it holds, the queries answer or refuse, and a
// signature never exceeds its buffer.
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = KvxFuzz::Win(KvxFuzz::WriteInput("module.msm", data, size));
  int language = 0;
  zmdkGetMMLangID(path.c_str(), &language);
  char signature[64];
  std::memset(signature, 'x', sizeof signature);
  if (zmdkGetMMSignature(path.c_str(), signature) == 0 && std::memchr(signature, 0, 50) == nullptr)
    KvxFuzz::Fault("the signature overran its buffer");
  if (signature[50] != 'x') KvxFuzz::Fault("the signature wrote past 50 characters");
  char* text = nullptr;
  if (zmdkListDirectMergeModuleDepends(path.c_str(), &text) == 0 && !text) KvxFuzz::Fault("a listing without its text");
  return 0;
}
