/*
 * Builds a volume's folder label from a template, and checks a template by building its labels for
 * volumes 1 to 10 and testing each as a folder name.
 */
#include "deffile/VolumeLabel.h"

#include <cstring>

#include "platform/Files.h"

namespace KVX {

namespace {

const char VolumeToken[] = "[Volume]";
// Labels tried when a template is checked: every one-digit number and a
// longer one.
constexpr uint32_t LabelsChecked = 10;

}  // namespace

std::string FormatVolumeLabel(const std::string& labelTemplate, uint32_t volume) {
  std::string number = std::to_string(volume);
  std::string label = labelTemplate;
  size_t at = label.find(VolumeToken);
  if (at == std::string::npos) return volume == 1 ? label : label + number;
  // The search resumes behind the inserted digits: for D[Volume] and volume 12, at is 1 and the
  // next search starts at 3.
  for (; at != std::string::npos; at = label.find(VolumeToken, at + number.size()))
    label.replace(at, std::strlen(VolumeToken), number);
  return label;
}

bool IsValidVolumeLabelTemplate(const std::string& labelTemplate) {
  for (uint32_t n = 1; n <= LabelsChecked; ++n) {
    std::string label = FormatVolumeLabel(labelTemplate, n);
    if (!(n == 1 && label.empty()) && !Win::IsValidComponentName(label)) return false;
  }
  return true;
}

}  // namespace KVX
