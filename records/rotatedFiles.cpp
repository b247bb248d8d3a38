#include "records/rotatedFiles.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "decompress/compressionKind.h"

namespace {

// The digits of text[from, to) as a number; false when empty, not all digits or too long.
bool digitsOf(const std::string& text, size_t from, size_t to, long& number) {
  if (from >= to || to - from > 9) return false;
  number = 0;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  return true;
}

struct Found {
  RotatedFile file;
  long rank;
  bool compressed;
};

// Oldest first (numbers: higher is older; dates: earlier is older), and of a file there both
// plain and compressed only the plain one: it is whole, the compressed copy may not be yet.
void inAgeOrder(std::vector<Found>& files, bool higherIsOlder) {
  std::sort(files.begin(), files.end(), [higherIsOlder](const Found& a, const Found& b) {
    if (a.rank != b.rank) return higherIsOlder ? a.rank > b.rank : a.rank < b.rank;
    return a.compressed < b.compressed;
  });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const Found& a, const Found& b) { return a.rank == b.rank; }),
              files.end());
}

}  // namespace

bool isRotatedName(const std::string& base, const std::string& name, long& rank, bool& dated,
                   bool& compressed) {
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0) return false;
  // The compressor's suffix, if any, is behind the number or the date.
  size_t end = name.size();
  compressed = compressionOfName(name) != Compression::None;
  if (compressed) end = name.rfind('.');
  const char mark = name[base.size()];
  const size_t from = base.size() + 1;
  if (mark == '.') {
    dated = false;
    return digitsOf(name, from, end, rank) && rank > 0;
  }
  if (mark == '-') {
    dated = true;
    if (end - from != 8 || !digitsOf(name, from, end, rank)) return false;
    const long month = rank / 100 % 100, day = rank % 100;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }
  return false;
}

std::vector<RotatedFile> rotatedFilesOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<Found> numbered, dated;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return {};
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    long rank;
    bool isDated, compressed;
    if (!isRotatedName(base, name, rank, isDated, compressed)) continue;
    Found found;
    found.file.path = slash == std::string::npos ? name : dir + name;
    struct stat info;
    // A file that cannot be looked at is listed all the same: reading it says why it fails.
    if (stat(found.file.path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      found.file.device = info.st_dev;
      found.file.inode = info.st_ino;
      found.file.size = info.st_size;
      found.file.modified = info.st_mtime;
    }
    found.rank = rank;
    found.compressed = compressed;
    (isDated ? dated : numbered).push_back(found);
  }
  closedir(listing);
  inAgeOrder(numbered, true);
  inAgeOrder(dated, false);
  // Both in one order: each list is in age order already; their heads meet by time.
  std::vector<RotatedFile> files;
  size_t n = 0, d = 0;
  while (n < numbered.size() || d < dated.size()) {
    const bool takeNumbered =
        d == dated.size() ||
        (n < numbered.size() && numbered[n].file.modified <= dated[d].file.modified);
    files.push_back(takeNumbered ? numbered[n++].file : dated[d++].file);
  }
  return files;
}
