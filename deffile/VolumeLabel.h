// Volume labels of a distribution: a template in which "[Volume]" stands for
// the volume number. Each label names the volume's folder.
#pragma once

#include <cstdint>
#include <string>

namespace KVX {

// The label of a volume (1-based): every "[Volume]" replaced by the number;
// a template without it gets the number appended, except for volume 1,
// which gets the template as it is.
std::string FormatVolumeLabel(const std::string& labelTemplate, uint32_t volume);
// Whether every label of the template is one folder name; volume 1 may have
// the empty label (it is then the output folder itself).
bool IsValidVolumeLabelTemplate(const std::string& labelTemplate);

}  // namespace KVX
