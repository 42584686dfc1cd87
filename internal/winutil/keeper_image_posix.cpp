// The keeper's executable as bytes of the owner, so that every program that starts jobs carries
// the keeper of its own build and needs no file installed beside it. HALVORN_KEEPER names the
// built keeper; this file is compiled without the compiler cache, which cannot see that file.
#include <cstddef>

#include "winutil/keeper_posix.h"

extern "C" const unsigned char halvorn_keeper_image[];
extern "C" const unsigned char halvorn_keeper_image_end[];

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl halvorn_keeper_image\n"
    ".hidden halvorn_keeper_image\n"
    "halvorn_keeper_image:\n"
    ".incbin \"" HALVORN_KEEPER "\"\n"
    ".globl halvorn_keeper_image_end\n"
    ".hidden halvorn_keeper_image_end\n"
    "halvorn_keeper_image_end:\n"
    ".previous\n");

namespace halvorn::winutil::keeper {

const unsigned char* Image() { return halvorn_keeper_image; }

size_t ImageSize() { return static_cast<size_t>(halvorn_keeper_image_end - halvorn_keeper_image); }

}  // namespace halvorn::winutil::keeper
