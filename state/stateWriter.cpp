#include "state/stateWriter.h"

#include <algorithm>

#include "state/stateFields.h"
#include "state/stateFormat.h"

const std::string& StateWriter::write(const std::vector<ModuleStanding>& entries) {
  text_.clear();
  fields_.clear();
  text_ += StateFormat::Header;
  text_ += '\n';
  uint64_t lines = 0;
  for (const ModuleStanding& entry : entries) {
    text_ += StateFormat::ModulePrefix;
    if (entry.waitingNight >= 0) {
      StateFields::appendNumber(text_, uint64_t(entry.waitingNight));
    } else {
      text_ += '-';
    }
    text_ += ' ';
    StateFields::appendEscaped(text_, entry.module);
    text_ += '\n';
    ++lines;
    for (const KeptFile& file : entry.files) {
      if (!file.position.known()) continue;
      const size_t inBlock = text_.size() % StateFormat::Block;
      if (inBlock + StateFormat::FixedPart > StateFormat::Block) {
        text_.append(StateFormat::Block - inBlock - 1, ' ').append(1, '\n');
      }
      text_ += StateFormat::FilePrefix;
      fields_.push_back(text_.size());
      StateFields::appendOffset(text_, uint64_t(file.position.offset));
      text_ += ' ';
      StateFields::appendTail(text_, file.check);
      text_ += ' ';
      StateFields::appendNumber(text_, file.position.file.device);
      text_ += ' ';
      StateFields::appendNumber(text_, file.position.file.inode);
      text_ += ' ';
      StateFields::appendEscaped(text_, file.check.head,
                                 std::min<size_t>(file.check.headLength, ContentCheck::HeadBytes));
      text_ += ' ';
      StateFields::appendEscaped(text_, file.path);
      text_ += '\n';
      ++lines;
    }
  }
  text_ += StateFormat::EndPrefix;
  StateFields::appendNumber(text_, lines);
  text_ += '\n';
  return text_;
}
