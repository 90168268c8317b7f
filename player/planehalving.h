#pragma once
// Halves an 8-bit picture plane in both directions, each output pixel the rounded mean of a 2x2
// block: the cheap first step of showing a picture at half its size or less. Pure code on memory
// the caller owns; no scaling to other ratios, no pixel formats.
#include <cstdint>

namespace tnPlaneHalving {

// anWidth x anHeight output pixels from 2*anWidth x 2*anHeight source pixels. The output may be the
// source itself (same stride): each row is read before it is written over.
void halve(const uint8_t *apSrc, int anSrcStride, uint8_t *apDst, int anDstStride, int anWidth, int anHeight);

} // namespace tnPlaneHalving
