// The image signature check: does the image carry a digest of its code, and does the
// digest match the code? This is the check the V412 download preparation runs before it
// lets a secure or extension image near the camera (camera::Download_FW; the digests are
// those of ImageProtection.h and of the secure download).
//
// The signature value of this product always comes from the image itself (never from a
// key of the tool, see README "Secure download"): the chip starts only code whose SHA-256
// digest matches the value it was given, so an image whose recorded digest does not match
// its code would be refused by the chip after its flash had been rewritten. Checking the
// digest first turns that into a refusal before anything is erased.
//
// Where the digest sits, by the image's layout (ImageLayout.h):
//   - a code table at 0 (95 28), or at 0x1000 behind a prefix sector: the entry of the
//     current code copy (index at table + 7, 0xFF meaning copy 0; entries of 44 bytes,
//     48 for kind t) holds the copy's offset (relative to the table's base) at + 4 and its
//     digest at + 12; the copy's code header (95 27 at + 0x100) gives the length the digest
//     covers at + 0x12C;
//   - a code header at 0 (95 27 at 0x100): the prefix attribute block at A (0x124, low 20
//     bits): "PREFIX" at A - 6 and the digest at A + 12, covering the first L bytes, L the
//     code length at 0x12C (A - 6 when that is 0), never reaching into the block.
// A digest length of 0 in a code copy, a copy or block outside the image, or a length that
// does not fit count as "carries no signature".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Result.h"

namespace fw {

// S_OK when the image's recorded digest matches its code; NTE_BAD_SIGNATURE when it does
// not; E_NOTIMPL when the image carries no digest in a place it can be checked;
// E_INVALIDARG for a null image. Traced as "MyCoreExtBase::CheckImageSignature".
HRESULT CheckImageSignature(const std::uint8_t* image, std::size_t size);

}  // namespace fw
