// The state of the processor's vector registers between code built for
// different vector widths.
#pragma once

namespace lamina {

// Marks the upper halves of the x86 vector registers unused (vzeroupper)
// where the processor has AVX; nothing elsewhere. Code on 256- or 512-bit
// vectors that returns with them in use (ISA-L's igzip) makes every SSE
// instruction after it pay for keeping them, until something clears them:
// the contact sheet's drawing and the spectrum's sums ran three to four
// times slower after igzip compressed a picture.
void clear_upper_vector_state();

}  // namespace lamina
