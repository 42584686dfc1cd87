// The job keeper: the process between a job's owner and its program. It is a small program of
// its own, carried inside the owner as an image (keeper_image_posix.cpp), so that starting one
// is a vfork-style spawn and an exec rather than a copy of the owner's page tables. It links no
// C library and makes system calls only (keeper_sys_posix.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvorn::winutil::keeper {

// Records from the keeper to the owner, each 8 bytes: a tag, three unused bytes, an int32.
enum Tag : char {
  kStarted = 'P',      // value: the program's pid
  kChdirFailed = 'C',  // value: errno of chdir
  kExecFailed = 'E',   // value: errno of execve
  kExited = 'X',       // value: exit code, or -signal
};
struct Record {
  char tag;
  char pad[3];
  int32_t value;
};
static_assert(sizeof(Record) == 8);

// Bytes from the owner to the keeper. End of stream means the same as kKill, and the keeper
// then leaves once the tree is gone. It also leaves by itself, after kExited, once the program
// has ended and nothing of its tree is left.
inline constexpr char kKill = 'k';

// The keeper starts with the program's standard streams on 0..2, its link to the owner on
// kLinkFd, its own image on kImageFd (the descriptor it is executed through) and nothing else
// open. Its arguments, from index 1: kTerminalSession or kPlain, the
// folder to start in ("" stays), the program's path, then the program's argv. Its environment is
// the program's.
inline constexpr int kLinkFd = 3;
inline constexpr int kImageFd = 4;
inline constexpr const char* kTerminalSession = "t";
inline constexpr const char* kPlain = "-";
inline constexpr int kFixedArgs = 4;  // the keeper's own name, mode, folder, path

// The keeper's executable, linked into the owner: its bytes and their number.
const unsigned char* Image();
size_t ImageSize();

// The keeper program's body.
[[noreturn]] void Run(int argc, char** argv, char** envp);

}  // namespace halvorn::winutil::keeper
