// The DOS open mode's sharing bits, the same on every host.
#include "platform/file_system.h"

namespace platform {

Share share_from_bits(int mode_bits) {
    switch (mode_bits & 0x70) {
        case 0x10: return Share::deny_read_write;
        case 0x20: return Share::deny_write;
        case 0x30: return Share::deny_read;
        case 0x40: return Share::deny_none;
        default: return Share::compatibility;
    }
}

}  // namespace platform
