// The fixed numbers of the compound-file format that its reader and its
// writer share. Not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Win::cfb {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderFields = 512;
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kDifatSector = 0xFFFFFFFC, kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE, kFreeSector = 0xFFFFFFFF, kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorShift = 6, kMiniStreamCutoff = 4096;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kEntrySize = 128;
constexpr size_t kMaxNameBytes = 64;  // 31 code units and the terminator

// Header fields (offsets).
constexpr size_t kMinorVersionAt = 24, kMajorVersionAt = 26, kByteOrderAt = 28, kSectorShiftAt = 30,
                 kMiniSectorShiftAt = 32, kFatCountAt = 44, kFirstDirAt = 48, kCutoffAt = 56, kFirstMiniFatAt = 60,
                 kMiniFatCountAt = 64, kFirstDifatAt = 68, kDifatCountAt = 72, kHeaderDifatAt = 76;
// Directory entry fields (offsets).
constexpr size_t kNameBytesAt = 64, kTypeAt = 66, kColorAt = 67, kLeftAt = 68, kRightAt = 72, kChildAt = 76,
                 kClsidAt = 80, kStateBitsAt = 96, kStartAt = 116, kSizeAt = 120;

}  // namespace Win::cfb
