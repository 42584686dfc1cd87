// The tar reading shared by every platform, and what each platform's file makes of an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostexec/hostexec.h"

struct archive;
struct archive_entry;

namespace halvorn::hostexec {

// Makes each kind of entry beneath the destination. `name` is the entry's name as the archive
// holds it, `parts` the folder elements it stands for (entryParts).
class EntryMaker {
 public:
  virtual ~EntryMaker() = default;
  // Starts an entry: its name as this platform reads it.
  virtual std::string begin(archive_entry* e) = 0;
  // A regular file, its data read from `a`.
  virtual base::Status file(const std::string& name, const std::vector<std::string>& parts,
                            archive* a, archive_entry* e) = 0;
  virtual base::Status symLink(const std::string& name, const std::vector<std::string>& parts,
                               const std::string& text) = 0;
  virtual base::Status hardLink(const std::string& name, const std::vector<std::string>& parts,
                                const std::string& target) = 0;
  // The folder with its parents.
  virtual base::Status folder(const std::string& name, const std::vector<std::string>& parts) = 0;
};

// The platform's extraction of a tar stream into `dest` (UntarReader less the protection of
// the destination, which it does first for kOwnerOnly).
base::Status extractInto(const ByteSource& source, const std::string& dest, UntarAccess access);

// Reads the tar archive from `source` and hands each entry to `maker` (names checked with
// entryParts under the platform's rule); other kinds of entry are skipped. Stops at the end,
// a damaged header or the first failure.
base::Status readTar(const ByteSource& source, EntryMaker& maker, bool windows);

// Writes the current entry's data blocks from `a` through `writeAt(data, size, offset)`, holes
// left as holes: the end of the last block, or the archive's or the write's error.
base::Result<int64_t> writeEntryData(
    archive* a, const std::function<base::Status(const char*, size_t, int64_t)>& writeAt);

}  // namespace halvorn::hostexec
