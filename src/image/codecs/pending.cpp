/*
 * Rejects these five calls without reading their input. The definitions match those in dds.cpp,
 * ico.cpp and exr.cpp, so only one set can be linked.
 */
#include "image/codecs/codecs.h"

namespace corvala::image::codec {
Image decode_dds(Bytes) { decoding_failed("Dds", "not supported"); }
Image decode_ico(Bytes) { decoding_failed("Ico", "not supported"); }
Out encode_ico(const Image&) { encoding_failed("Ico", "not supported"); }
Image decode_exr(Bytes) { decoding_failed("OpenExr", "not supported"); }
Out encode_exr(const Image&) { encoding_failed("OpenExr", "not supported"); }
}  // namespace corvala::image::codec
