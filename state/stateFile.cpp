#include "state/stateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "state/stateFormat.h"
#include "state/stateParser.h"
#include "state/stateReader.h"
#include "support/errorText.h"

namespace {

constexpr char AtTheEnd[] = "every module starts at the end of its file";

std::string systemText(int code) { return ErrorText(code).c_str(); }

// A new file gets the mode open(2) would give it; mkstemp alone makes it private.
unsigned newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0644 & ~mask;
}

// What a symbolic link at path names, or "" when path is none.
std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || size_t(n) >= sizeof target) return "";
  return std::string(target, size_t(n));
}

}  // namespace

StateFile::StateFile(std::string path, std::ostream& report, std::ostream& news)
    : path_(std::move(path)),
      report_(report),
      news_(news),
      mode_(newFileMode()),
      lock_(path_, mode_),
      saver_(path_, mode_) {}

int StateFile::load(std::vector<ModuleStanding>& entries) {
  entries.clear();
  image_.forget();
  const StateLock::Result taken = lock_.take();
  if (!taken.held()) return refuse(taken);
  saver_.removeLeftovers();
  if (taken.found == StateLock::Found::NewFile) {
    image_.wasRead(entries, false);
    news_ << "tmsTest: no saved positions in " << path_ << " yet; " << AtTheEnd << std::endl;
    return NoFile;
  }
  return readFile(entries);
}

// Says why the lock was not taken.
int StateFile::refuse(const StateLock::Result& taken) {
  switch (taken.found) {
    case StateLock::Found::InUse:
      report_ << "tmsTest: the saved positions in " << path_
              << " are in use by another running tmsTest; one program per state file"
              << std::endl;
      return InUse;
    case StateLock::Found::Directory:
      return unusableBecause(systemText(EISDIR));
    case StateLock::Found::NotAFile:
      return unusableBecause("not a regular file");
    case StateLock::Found::CannotMake: {
      // Running on and making the file later would leave it unlocked until then, long enough
      // for a second program on the same path to start and send every line again.
      const std::string target = linkTarget(path_);
      if (!target.empty()) {
        return unusableBecause("it is a symbolic link to " + target +
                               ", which cannot be made: " + systemText(taken.error));
      }
      return unusableBecause("there is no file and none can be made: " + systemText(taken.error),
                             false);
    }
    default:
      return unusableBecause(systemText(taken.error));
  }
}

// somethingThere: the path names something, which is left as it is.
int StateFile::unusableBecause(const std::string& what, bool somethingThere) {
  report_ << "tmsTest: cannot use the saved positions in " << path_ << ": " << what << "; "
          << (somethingThere ? "it is left as it is, " : "") << "positions are not kept, and "
          << AtTheEnd << std::endl;
  return Unusable;
}

// Reads the file the lock holds into entries.
int StateFile::readFile(std::vector<ModuleStanding>& entries) {
  StateParser parser(entries);
  StateReader reader(parser, image_);
  reader.read(lock_.fd());
  const int readError = reader.error();
  if (reader.bytes() == 0 && readError == 0) {
    // Empty: made by a start that ended before its first save, or by hand.  Ours to write.
    image_.wasRead(entries, false);
    news_ << "tmsTest: no saved positions in " << path_ << ": the file is empty; " << AtTheEnd
          << std::endl;
    return NoFile;
  }
  if (parser.lines() == 0 || parser.version() == 0) {
    lock_.release();
    image_.forget();
    if (parser.lines() == 0) {
      return unusableBecause(readError != 0 ? systemText(readError)
                                            : "the file is cut short in its first line");
    }
    if (parser.laterVersion()) {
      return unusableBecause("it is the state file of a later version of the program");
    }
    return unusableBecause(std::string("it is not a state file (its first line is not '") +
                           StateFormat::Header + "')");
  }
  const bool cutShort = readError != 0 || reader.unfinished() || !parser.ended();
  const bool whole = !cutShort && parser.badLines() == 0 && parser.countAgrees();
  // Only a whole file that is exactly the text this program writes is updated in place: not a
  // version 1 file, nor a damaged one; the first save writes the current version.
  image_.wasRead(entries, whole && lock_.forWriting());
  if (whole) return Loaded;
  reportDamage(parser, readError, cutShort, entries.size());
  return Damaged;
}

void StateFile::reportDamage(const StateParser& parser, int readError, bool cutShort, size_t kept) {
  report_ << "tmsTest: the saved positions in " << path_ << " are damaged:";
  const char* separator = " ";
  if (readError != 0) {
    report_ << separator << "reading stopped (" << systemText(readError) << ")";
    separator = ", ";
  } else if (cutShort) {
    report_ << separator << "the file is cut short";
    separator = ", ";
  }
  if (parser.badLines() > 0) {
    report_ << separator << parser.badLines() << " unreadable line"
            << (parser.badLines() == 1 ? "" : "s") << " (the first is line "
            << parser.firstBadLine() << ")";
    separator = ", ";
  }
  if (parser.ended() && !parser.countAgrees()) {
    report_ << separator << "its end line counts " << parser.announced() << ", but "
            << parser.entryLines() << " entry lines are there";
  }
  report_ << "; " << kept << " kept, modules without one start at the end of their file"
          << std::endl;
}

int StateFile::save(const std::vector<ModuleStanding>& entries) {
  if (!writable()) return -1;
  const int fd = saver_.save(image_.textFor(entries));
  if (fd < 0) {
    reportFailure(saver_.failedStep(), path_ + ".tmp.*", saver_.error());
    return -1;
  }
  lock_.hold(fd);  // the old file's lock goes with it
  image_.saved(entries);
  if (failing_) {
    news_ << "tmsTest: positions saved to " << path_ << " again" << std::endl;
    failing_ = false;
  }
  return 0;
}

int StateFile::saveIfDue(const std::vector<ModuleStanding>& entries, int64_t nowMs) {
  if (!writable() || image_.flushedWith(entries)) return 0;
  if (!saveGate.takeIfDue(nowMs)) return 0;
  return save(entries) == 0 ? 1 : -1;
}

int StateFile::updateInPlace(const std::vector<ModuleStanding>& entries) {
  int error = 0;
  const int result = image_.update(lock_.fd(), entries, error);
  if (result < 0) reportFailure("updating", path_, error);
  return result;
}

void StateFile::reportFailure(const char* step, const std::string& file, int code) {
  if (failing_) return;
  failing_ = true;
  report_ << "tmsTest: cannot save positions to " << path_ << ": " << step << " " << file << ": "
          << ErrorText(code) << "; forwarding goes on" << std::endl;
}
