/*
 * Builds the whole text in one pass and notes where each offset field begins. Those positions
 * follow the order of the files with a known offset, which StateImage::update relies on when it
 * walks the same entries.
 */
#include "state/stateWriter.h"

#include <algorithm>

#include "state/stateFields.h"
#include "state/stateFormat.h"

void StateWriter::write(const std::vector<ModuleStanding>& entries, std::string& text,
                        std::vector<size_t>& fields) {
  text.clear();
  fields.clear();
  text += StateFormat::Header;
  text += '\n';
  uint64_t lines = 0;
  for (const ModuleStanding& entry : entries) {
    text += StateFormat::ModulePrefix;
    if (entry.waitingNight >= 0) {
      StateFields::appendNumber(text, uint64_t(entry.waitingNight));
    } else {
      text += '-';
    }
    text += ' ';
    StateFields::appendEscaped(text, entry.module);
    text += '\n';
    ++lines;
    for (const KeptFile& file : entry.files) {
      if (!file.position.known()) continue;
      // Blanks and a newline fill the block when the line's first FixedPart bytes would cross its
      // end. With a Block of 100 and a FixedPart of 40, 70 bytes used give 29 blanks and a
      // newline, so the line starts at 100.
      const size_t inBlock = text.size() % StateFormat::Block;
      if (inBlock + StateFormat::FixedPart > StateFormat::Block) {
        text.append(StateFormat::Block - inBlock - 1, ' ').append(1, '\n');
      }
      text += StateFormat::FilePrefix;
      fields.push_back(text.size());
      StateFields::appendOffset(text, uint64_t(file.position.offset));
      text += ' ';
      StateFields::appendTail(text, file.check);
      text += ' ';
      StateFields::appendNumber(text, file.position.file.device);
      text += ' ';
      StateFields::appendNumber(text, file.position.file.inode);
      text += ' ';
      StateFields::appendEscaped(text, file.check.head,
                                 std::min<size_t>(file.check.headLength, ContentCheck::HeadBytes));
      text += ' ';
      StateFields::appendEscaped(text, file.path);
      text += '\n';
      ++lines;
    }
  }
  text += StateFormat::EndPrefix;
  // Module and file lines count, padding does not: one module with two known files gives 3.
  StateFields::appendNumber(text, lines);
  text += '\n';
}
