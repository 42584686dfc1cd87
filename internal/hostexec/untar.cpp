#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "hostexec/files.h"
#include "hostexec/untar_platform.h"
#include "paths/paths.h"

namespace halvorn::hostexec {
namespace {

constexpr size_t kReadBuffer = 1 << 17;

base::Error archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(std::string("tar: ") + (text ? text : "damaged archive"));
}

base::Status makeEntry(EntryMaker& maker, archive* a, archive_entry* e, bool windows) {
  std::string name = maker.begin(e);
  auto parts = entryParts(name, windows);
  if (!parts) return base::Fail(parts.error());
  if (const char* target = archive_entry_hardlink(e)) return maker.hardLink(name, *parts, target);
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return maker.file(name, *parts, a, e);
    case AE_IFLNK:
      return maker.symLink(name, *parts, archive_entry_symlink(e) ? archive_entry_symlink(e) : "");
    case AE_IFDIR:
      return maker.folder(name, *parts);
    default:
      return {};
  }
}

struct SourceState {
  const ByteSource* source;
  std::vector<char> buf;
};

la_ssize_t readSource(archive* a, void* state, const void** out) {
  auto* s = static_cast<SourceState*>(state);
  auto n = (*s->source)(s->buf);
  if (!n) {
    archive_set_error(a, EIO, "%s", n.error().Message().c_str());
    return -1;
  }
  *out = s->buf.data();
  return static_cast<la_ssize_t>(*n);
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

base::Status UntarReader(const ByteSource& source, const std::string& dest, UntarAccess access) {
  // Protected before the first entry, so nothing made inside is ever open to others.
  if (access == UntarAccess::kOwnerOnly) {
    if (auto st = paths::Protect(dest); !st) return st;
  }
  return extractInto(source, dest, access);
}

base::Status readTar(const ByteSource& source, EntryMaker& maker, bool windows) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return base::Failf("tar: out of memory");
  archive_read_support_format_tar(a.get());
  archive_read_support_format_empty(a.get());
  SourceState state{&source, std::vector<char>(kReadBuffer)};
  if (archive_read_open(a.get(), &state, nullptr, readSource, nullptr) != ARCHIVE_OK) {
    return base::Failf("tar: {}", archive_error_string(a.get()) ? archive_error_string(a.get())
                                                                : "can't read the archive");
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) {
      const char* text = archive_error_string(a.get());
      return base::Failf("tar: {}", text ? text : "damaged archive");
    }
    if (auto st = makeEntry(maker, a.get(), e, windows); !st) return st;
  }
}

base::Result<int64_t> writeEntryData(
    archive* a, const std::function<base::Status(const char*, size_t, int64_t)>& writeAt) {
  int64_t end = 0;
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return end;
    if (r < ARCHIVE_WARN) return base::Fail(archiveError(a));
    if (auto st = writeAt(static_cast<const char*>(buf), size, offset); !st) {
      return base::Fail(st.error());
    }
    end = std::max<int64_t>(end, offset + static_cast<int64_t>(size));
  }
}

}  // namespace halvorn::hostexec
