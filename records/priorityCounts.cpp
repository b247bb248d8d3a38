/*
 * Tallies records for each pair of workstation and label, with one counter per priority, and
 * prints the tally as an aligned table or as one JSON object per line. add() fills the map; both
 * printers only read it and sum the totals as they go. The table takes two passes over the map,
 * because the header can be written only once the widest cell of each column is known.
 */
#include "records/priorityCounts.h"

#include <string.h>

#include "records/jsonText.h"
#include "records/terminalText.h"

namespace {

// Counts 0 as one digit, as putNumber() prints it, so that padding and output agree.
size_t digitsOf(unsigned long long value) {
  size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// The cells a workstation or label takes in the table.
size_t shownWidth(const std::string& text) { return terminalText::cells(text.data(), text.size()); }

void putShown(OutputBuffer& out, const std::string& text) {
  terminalText::put(out, text.data(), text.size());
}

}  // namespace

void PriorityCounts::add(const RecordLine& record) {
  // The key outlives the call, so its strings can reuse their storage from record to record.
  key.first.assign(record.workstation.data, record.workstation.length);
  key.second.assign(record.label.data, record.label.length);
  auto found = counts.find(key);
  // Counts{} starts a new pair with all counters at zero.
  if (found == counts.end()) found = counts.emplace(key, Counts{}).first;
  // The priority is the index as it stands, so it must lie in 0 to Priorities - 1.
  ++found->second[record.priority];
}

void PriorityCounts::printTable(OutputBuffer& out) const {
  size_t workstationWidth = strlen("WORKSTATION");
  size_t labelWidth = strlen("LABEL");
  std::array<size_t, Priorities + 1> widths;  // the priorities, then the total
  for (int p = 0; p < Priorities; ++p) {
    widths[p] = strlen(QELMessage::priorityToString(static_cast<QELMessage::PriorityStates>(p)));
  }
  widths[Priorities] = strlen("Total");
  for (const auto& entry : counts) {
    workstationWidth = std::max(workstationWidth, shownWidth(entry.first.first));
    labelWidth = std::max(labelWidth, shownWidth(entry.first.second));
    unsigned long long total = 0;
    for (int p = 0; p < Priorities; ++p) {
      widths[p] = std::max(widths[p], digitsOf(entry.second[p]));
      total += entry.second[p];
    }
    widths[Priorities] = std::max(widths[Priorities], digitsOf(total));
  }
  out.put("WORKSTATION");
  out.padTo(strlen("WORKSTATION"), workstationWidth + 2);
  out.put("LABEL");
  // No gap is added here: each number column brings its own two blanks on the left.
  out.padTo(strlen("LABEL"), labelWidth);
  for (int p = 0; p <= Priorities; ++p) {
    const char* name = p < Priorities
                           ? QELMessage::priorityToString(static_cast<QELMessage::PriorityStates>(p))
                           : "Total";
    out.padTo(strlen(name), widths[p] + 2);
    out.put(name);
  }
  out.put('\n');
  for (const auto& entry : counts) {
    putShown(out, entry.first.first);
    // Padding goes by terminal cells, not bytes, so that names with multibyte characters still
    // line up.
    out.padTo(shownWidth(entry.first.first), workstationWidth + 2);
    putShown(out, entry.first.second);
    out.padTo(shownWidth(entry.first.second), labelWidth);
    unsigned long long total = 0;
    for (int p = 0; p <= Priorities; ++p) {
      // The total comes last, when the passes before it have summed every priority.
      const unsigned long long value = p < Priorities ? entry.second[p] : total;
      if (p < Priorities) total += value;
      // Padding before the number aligns it right: 12 in a column of width 5 gets five blanks, two
      // of them the gap.
      out.padTo(digitsOf(value), widths[p] + 2);
      out.putNumber(value);
    }
    out.put('\n');
  }
}

void PriorityCounts::printJson(OutputBuffer& out) const {
  for (const auto& entry : counts) {
    out.put("{\"workstation\":");
    jsonText::putString(out, entry.first.first.data(), entry.first.first.size());
    out.put(",\"label\":");
    jsonText::putString(out, entry.first.second.data(), entry.first.second.size());
    out.put(",\"counts\":{");
    unsigned long long total = 0;
    bool first = true;
    for (int p = 0; p < Priorities; ++p) {
      // Zero counts are left out, so the comma depends on what was already printed, not on p.
      if (entry.second[p] == 0) continue;
      if (!first) out.put(',');
      first = false;
      out.put('"');
      out.put(QELMessage::priorityToString(static_cast<QELMessage::PriorityStates>(p)));
      out.put("\":");
      out.putNumber(entry.second[p]);
      total += entry.second[p];
    }
    out.put("},\"total\":");
    out.putNumber(total);
    out.put("}\n");
  }
}
