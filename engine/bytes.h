// Little-endian words in byte images, by their engine names (the format
// layer owns them).
#pragma once

#include "format/bytes.h"

namespace engine {

using format::get16;
using format::get32;
using format::put16;
using format::put32;

}  // namespace engine
