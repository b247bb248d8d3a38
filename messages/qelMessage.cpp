#include "messages/qelMessage.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

QELMessage::PriorityStates QELMessage::defaultPriority = QELMessage::Unknown;
QelCString QELMessage::defaultWorkstation;
QelCString QELMessage::defaultComponent;
QelCString QELMessage::defaultLabel;

namespace {

// Display names, indexed by priority value.
const char* const kPriorityNames[] = {"Emergency", "Alert", "Critical", "Error",     "Warning",
                                      "Notice",    "Info",  "Debug",    "Heartbeat", "Unknown"};

// Words accepted by stringToPriority, in the order they are tried; the index is the value.
const char* const kPriorityWords[] = {"emergency", "alert", "critical", "error",    "warning",
                                      "notice",    "info",  "debug",    "heartbeat"};

const int kLongestLimit = QELMessage::MaxMessageLength;

// Replaces field with the first max characters of text.  Only max + 1 characters of text are
// looked at, and an over-long text is cut on the stack, so a huge line costs no more than a
// short one.
void assignCut(QelCString& field, const char* text, int max) {
  static_assert(QELMessage::MaxWorkStationLength <= kLongestLimit &&
                    QELMessage::MaxComponentLength <= kLongestLimit &&
                    QELMessage::MaxLabelLength <= kLongestLimit,
                "the cut buffer holds the longest limit");
  size_t length = strnlen(text, static_cast<size_t>(max) + 1);
  if (length <= static_cast<size_t>(max)) {
    field = text;
    return;
  }
  char cut[kLongestLimit + 1];
  std::memcpy(cut, text, max);
  cut[max] = '\0';
  field = cut;
}

// True when text, lower-cased, equals word (which is lower-case already).
bool equalsLowered(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    // The end of text (NUL) never equals a letter of word, so this also stops there.
    if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
  }
  return *text == '\0';
}

char* put(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

QELMessage::QELMessage(const char* message, const TimeStamp* stamp, const char* label,
                       const char* component, const char* workstation)
    : priority(defaultPriority), timeStamp(nullptr) {
  init(message, stamp, defaultPriority, label, component, workstation);
}

QELMessage::QELMessage(const char* message, const TimeStamp* stamp, PriorityStates priority,
                       const char* label, const char* component, const char* workstation)
    : priority(priority), timeStamp(nullptr) {
  init(message, stamp, priority, label, component, workstation);
}

QELMessage::~QELMessage() { delete timeStamp; }

void QELMessage::init(const char* message, const TimeStamp* stamp, PriorityStates priority,
                      const char* label, const char* component, const char* workstation) {
  if (message != nullptr) {
    setMessage(message);
  } else if (!this->message.isNull()) {
    this->message = "";  // only on a second init: a fresh message is empty already
  }
  if (label != nullptr) {
    setLabel(label);
  } else {
    this->label = defaultLabel;  // defaults are taken whole, never cut
  }
  if (component != nullptr) {
    setComponent(component);
  } else {
    this->component = defaultComponent;
  }
  if (workstation != nullptr) {
    setWorkstation(workstation);
  } else {
    this->workstation = defaultWorkstation;
  }
  TimeStamp* fresh = stamp != nullptr ? new TimeStamp(*stamp) : new TimeStamp();
  delete timeStamp;  // null from the constructors; the old stamp on a second init
  timeStamp = fresh;
  this->priority = priority;
}

void QELMessage::setWorkstation(const char* text) {
  assignCut(workstation, text, MaxWorkStationLength);
}

void QELMessage::setComponent(const char* text) { assignCut(component, text, MaxComponentLength); }

void QELMessage::setLabel(const char* text) { assignCut(label, text, MaxLabelLength); }

void QELMessage::setMessage(const char* text) { assignCut(message, text, MaxMessageLength); }

const char* QELMessage::priorityToString(PriorityStates p) {
  unsigned value = static_cast<unsigned>(p);
  return value < sizeof kPriorityNames / sizeof kPriorityNames[0] ? kPriorityNames[value]
                                                                  : "Unknown";
}

int QELMessage::priorityToInt(PriorityStates p) { return static_cast<int>(p); }

QELMessage::PriorityStates QELMessage::stringToPriority(const char* text) {
  for (int value = 0; value < static_cast<int>(sizeof kPriorityWords / sizeof kPriorityWords[0]);
       ++value) {
    if (equalsLowered(text, kPriorityWords[value])) return static_cast<PriorityStates>(value);
  }
  return Unknown;
}

int QELMessage::priorityToSyslogLevel(PriorityStates p) {
  int value = static_cast<int>(p);
  return value >= Emergency && value <= Info ? value : 7;  // 7 is LOG_DEBUG
}

QelCString QELMessage::formatMessage(char separator) const {
  // The stamp as "%d/%m/%Y %H:%M:%S" from the same breakdown TimeStamp::asString uses (whole
  // seconds cut, not rounded), written with strftime to keep the stream machinery off this path.
  tm brokenDown;
  double seconds;
  timeStamp->getTmTime(brokenDown, seconds);
  char stamp[64];
  size_t stampLength = std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &brokenDown);

  const char* name = priorityToString(priority);
  size_t nameLength = std::strlen(name);
  size_t total = stampLength + 5 + nameLength + workstation.length() + label.length() +
                 component.length() + message.length();

  // Lines of fields within their limits fit the stack buffer; long defaults take the heap.
  char local[512];
  std::string spill;
  char* line = local;
  if (total > sizeof local) {
    spill.resize(total);
    line = &spill[0];
  }
  char* out = put(line, stamp, stampLength);
  *out++ = separator;
  out = put(out, name, nameLength);
  *out++ = separator;
  out = put(out, workstation.data(), workstation.length());
  *out++ = separator;
  out = put(out, label.data(), label.length());
  *out++ = separator;
  out = put(out, component.data(), component.length());
  *out++ = separator;
  put(out, message.data(), message.length());
  return QelCString(line, static_cast<unsigned>(total));
}
