/*
 * Joins what was heard with the list of expected pairs into sorted rows. Heard entries become rows
 * first and mark the pairs they match; pairs left unmarked then add rows of their own. Silence is
 * judged on the finished set, and the sort comes last because it uses that verdict.
 */
#include "silence/silenceRows.h"

#include <algorithm>
#include <tuple>

std::vector<SilenceRow> silenceRows(const Hearing& hearing, const ExpectedList& expected,
                                    const SilenceRules& rules) {
  std::vector<SilenceRow> rows;
  const std::vector<const Hearing::Entry*> entries = hearing.all();
  std::vector<bool> pairMatched(expected.pairs().size(), false);
  for (const Hearing::Entry* entry : entries) {
    bool listed = false;
    // Runs on after the first match, since several pairs may fit one entry: a pair left unmarked
    // could come back below as never heard.
    for (size_t i = 0; i < expected.pairs().size(); ++i) {
      if (expected.matches(expected.pairs()[i], entry->workstation, entry->label)) {
        listed = true;
        pairMatched[i] = true;
      }
    }
    if (!listed && entry->lastHeard < rules.lookBackStart) continue;
    SilenceRow row;
    row.workstation = entry->workstation;
    row.label = entry->label;
    row.lastHeard = entry->lastHeard;
    row.lastHeartbeat = entry->lastHeartbeat;
    row.records = Hearing::records(*entry);
    row.errors = Hearing::errors(*entry);
    row.listed = listed;
    rows.push_back(std::move(row));
  }
  // Expected, and nothing of it ever heard: named as the list names it.  A literal pair that
  // a pattern line also names comes once.
  for (size_t i = 0; i < expected.pairs().size(); ++i) {
    if (pairMatched[i]) continue;
    const ExpectedList::Pair& pair = expected.pairs()[i];
    const bool named = std::any_of(rows.begin(), rows.end(), [&](const SilenceRow& row) {
      return row.workstation == pair.workstation && row.label == pair.label;
    });
    if (named) continue;
    SilenceRow row;
    row.workstation = pair.workstation;
    row.label = pair.label;
    row.listed = true;
    rows.push_back(std::move(row));
  }
  for (SilenceRow& row : rows) {
    // The limit itself is still ok: with silentAfter 600, a quiet of 600 seconds is not silent and
    // 601 is. Never is tested first, as subtracting it would overflow.
    row.silent = row.lastHeard == Hearing::Never || rules.now - row.lastHeard > rules.silentAfter;
  }
  std::sort(rows.begin(), rows.end(), [](const SilenceRow& a, const SilenceRow& b) {
    // false sorts before true, so the silent rows lead.
    const bool aHeard = !a.silent, bHeard = !b.silent;
    return std::tie(aHeard, a.workstation, a.label) < std::tie(bHeard, b.workstation, b.label);
  });
  return rows;
}
