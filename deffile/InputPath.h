// The source path of a part, a baseline provider or an OEM licence: a
// file-system path or a depot path with the server and client to reach it.
#pragma once

#include <cstdint>
#include <string>

#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

class InputPath : public VornToolbox::StrictPath {
 public:
  enum PathType : uint32_t { FilePath = 0, P4 = 1 };

  explicit InputPath(uint32_t attributes = 0) : VornToolbox::StrictPath(attributes) {}
  InputPath(const InputPath& other) = default;
  ~InputPath() override = default;
  InputPath& operator=(const InputPath& other);
  using VornToolbox::StrictPath::operator=;

  uint32_t GetPathType() const;
  bool IsP4() const { return GetPathType() == P4; }

  void SetP4Port(const char* port);
  void SetP4ClientSpec(const char* clientSpec);

  void ReadFromXml(VornToolbox::XmlFileItem& element);
  void WriteToXml(VornToolbox::XmlFileItem& element) const;

  // The local path of this path: a relative file-system path is taken from
  // `baseDirectory`. False with `errorText` when a depot cannot be reached.
  bool Resolve(const char* baseDirectory, VornToolbox::StrictPath& result, std::string& errorText) const;
  // Brings a depot path's local copy up to date; nothing for a file path.
  bool Sync(std::string& text) const;

  std::string p4Port;
  std::string p4ClientSpec;
};

}  // namespace KVX
