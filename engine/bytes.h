// Left only for the one file outside the engine that still names the format
// layer's little-endian words through the engine (kvddl's dictionary target):
// the words are format/bytes.h's, and nothing else includes this. It goes
// with that file's last use.
#pragma once

#include "format/bytes.h"

namespace engine {

using format::get16;
using format::get32;

}  // namespace engine
