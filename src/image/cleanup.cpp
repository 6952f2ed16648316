/*
 * Sweeps the image directory for leftovers. The names still referenced are read from the database
 * first, then the directory is walked, and an entry is unlinked only when neither that set nor the
 * in-flight record claims it. An absent directory ends the work quietly, while a failed read or
 * delete throws and leaves the rest unswept.
 */
#include "image/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "errors/error.h"
#include "image/store.h"

namespace corvala {

namespace {
struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

void remove_unreferenced_images(db::Connection& conn) {
  // Begun before the query: a batch that releases its names from now on (its rows may have
  // committed after the query) keeps them spared until this clean-up ends.
  in_flight_images::CleanupScope scope;
  const std::unordered_set<std::string> referenced = referenced_image_files(conn);
  auto dir = paths::images_dir();
  if (!dir) return;
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::unique_ptr<DIR, DirClose> d(::opendir(dir->c_str()));
  if (!d) throw Error::io_errno(errno);
  const int dfd = ::dirfd(d.get());
  for (;;) {
    // A null from readdir means either the end or a failure, and only errno tells them apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) throw Error::io_errno(errno);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems report no entry type. The link itself is examined, so a symlink to a
    // directory does not count as one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(dfd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        throw Error::io_errno(errno);
      }
      is_dir = S_ISDIR(est.st_mode);
    }
    if (is_dir || !is_valid_utf8(name)) continue;
    if (referenced.count(name) || in_flight_images::spared(name)) continue;
    if (::unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) throw Error::io_errno(errno);
  }
}

}  // namespace corvala
