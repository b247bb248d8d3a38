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

// A text of the tables below with its length, taken from the literal.
struct Word {
  const char* text;
  size_t length;
};
template <size_t N>
constexpr Word word(const char (&text)[N]) {
  return {text, N - 1};
}

// Display names, indexed by priority value; the last also names every value outside the table.
constexpr Word PriorityNames[] = {
    word("Emergency"), word("Alert"), word("Critical"), word("Error"),     word("Warning"),
    word("Notice"),    word("Info"),  word("Debug"),    word("Heartbeat"), word("Unknown")};
constexpr size_t PriorityNameCount = sizeof PriorityNames / sizeof PriorityNames[0];

const Word& priorityName(QELMessage::PriorityStates p) {
  const unsigned value = static_cast<unsigned>(p);
  return PriorityNames[value < PriorityNameCount ? value : PriorityNameCount - 1];
}

// Words accepted by stringToPriority; the index is the value.
constexpr Word PriorityWords[] = {word("emergency"), word("alert"),   word("critical"),
                                  word("error"),     word("warning"), word("notice"),
                                  word("info"),      word("debug"),   word("heartbeat")};
const size_t LongestPriorityWord = 9;

const int LongestLimit = QELMessage::MaxMessageLength;

// Replaces field with the first max characters of text.  Only max + 1 characters of text are
// looked at, and an over-long text is cut on the stack, so a huge line costs no more than a
// short one.
void assignCut(QelCString& field, const char* text, int max) {
  static_assert(QELMessage::MaxWorkStationLength <= LongestLimit &&
                    QELMessage::MaxComponentLength <= LongestLimit &&
                    QELMessage::MaxLabelLength <= LongestLimit,
                "the cut buffer holds the longest limit");
  size_t length = strnlen(text, static_cast<size_t>(max) + 1);
  if (length <= static_cast<size_t>(max)) {
    field = text;
    return;
  }
  char cut[LongestLimit + 1];
  std::memcpy(cut, text, max);
  cut[max] = '\0';
  field = cut;
}

// Gives field the default value.  A recycled message mostly holds that very value already, and
// comparing costs less than copying.
void takeDefault(QelCString& field, const QelCString& value) {
  const size_t length = value.length();
  if (field.length() == length && std::memcmp(field.data(), value.data(), length) == 0) return;
  field = value;
}

char* put(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

// Room for the stamp text: 19 characters for the years 1000..9999, a few more beyond.
const size_t StampRoom = 64;

bool twoDigits(int value) { return value >= 0 && value <= 99; }

char* putTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// The stamp as strftime's "%d/%m/%Y %H:%M:%S" writes it, from the same UTC breakdown that
// TimeStamp::asString uses (whole seconds cut, not rounded): '22/07/2005 12:34:56'.  Years
// outside 1000..9999, which strftime writes with fewer or more digits, go to strftime itself.
size_t formatStamp(const TimeStamp& stamp, char (&out)[StampRoom]) {
  tm brokenDown;
  double seconds;
  stamp.getTmTime(brokenDown, seconds);
  // A record read back may name any year: the sum is taken wide, so that it cannot overflow.
  const long year = static_cast<long>(brokenDown.tm_year) + 1900;
  if (year < 1000 || year > 9999 || !twoDigits(brokenDown.tm_mday) ||
      !twoDigits(brokenDown.tm_mon + 1) || !twoDigits(brokenDown.tm_hour) ||
      !twoDigits(brokenDown.tm_min) || !twoDigits(brokenDown.tm_sec)) {
    return std::strftime(out, sizeof out, "%d/%m/%Y %H:%M:%S", &brokenDown);
  }
  char* p = putTwoDigits(out, brokenDown.tm_mday);
  *p++ = '/';
  p = putTwoDigits(p, brokenDown.tm_mon + 1);
  *p++ = '/';
  p = putTwoDigits(p, static_cast<int>(year / 100));
  p = putTwoDigits(p, static_cast<int>(year % 100));
  *p++ = ' ';
  p = putTwoDigits(p, brokenDown.tm_hour);
  *p++ = ':';
  p = putTwoDigits(p, brokenDown.tm_min);
  *p++ = ':';
  p = putTwoDigits(p, brokenDown.tm_sec);
  *p = '\0';
  return static_cast<size_t>(p - out);
}

// The lines of a burst mostly share their second, and the stamp text depends on nothing but the
// MJD: the text of the latest stamp is kept and used again for an equal MJD.
struct StampText {
  const char* get(const TimeStamp& stamp, size_t& length) {
    if (!valid || stamp.mjd != mjd) {
      textLength = formatStamp(stamp, text);
      mjd = stamp.mjd;
      valid = true;
    }
    length = textLength;
    return text;
  }
  bool valid = false;
  double mjd = 0;
  size_t textLength = 0;
  char text[StampRoom];
};

}  // namespace

QELMessage::QELMessage(const char* message, const TimeStamp* stamp, const char* label,
                       const char* component, const char* workstation)
    : priority(defaultPriority),
      timeStamp(&ownStamp),
      ownStamp(stamp != nullptr ? *stamp : TimeStamp()) {
  setFields(message, defaultPriority, label, component, workstation);
}

QELMessage::QELMessage(const char* message, const TimeStamp* stamp, PriorityStates priority,
                       const char* label, const char* component, const char* workstation)
    : priority(priority), timeStamp(&ownStamp), ownStamp(stamp != nullptr ? *stamp : TimeStamp()) {
  setFields(message, priority, label, component, workstation);
}

QELMessage::~QELMessage() = default;

void QELMessage::init(const char* message, const TimeStamp* stamp, PriorityStates priority,
                      const char* label, const char* component, const char* workstation) {
  if (stamp != nullptr) {
    ownStamp = *stamp;  // straight into the message, without a temporary
  } else {
    ownStamp = TimeStamp();
  }
  timeStamp = &ownStamp;
  setFields(message, priority, label, component, workstation);
}

// init without the stamp, which the constructors copy straight into the message.
void QELMessage::setFields(const char* message, PriorityStates priority, const char* label,
                           const char* component, const char* workstation) {
  if (message != nullptr) {
    setMessage(message);
  } else if (!this->message.isNull()) {
    this->message = "";  // only on a second init: a fresh message is empty already
  }
  // Defaults are taken whole, never cut.
  if (label != nullptr) {
    setLabel(label);
  } else {
    takeDefault(this->label, defaultLabel);
  }
  if (component != nullptr) {
    setComponent(component);
  } else {
    takeDefault(this->component, defaultComponent);
  }
  if (workstation != nullptr) {
    setWorkstation(workstation);
  } else {
    takeDefault(this->workstation, defaultWorkstation);
  }
  this->priority = priority;
}

void QELMessage::setWorkstation(const char* text) {
  assignCut(workstation, text, MaxWorkStationLength);
}

void QELMessage::setComponent(const char* text) { assignCut(component, text, MaxComponentLength); }

void QELMessage::setLabel(const char* text) { assignCut(label, text, MaxLabelLength); }

void QELMessage::setMessage(const char* text) { assignCut(message, text, MaxMessageLength); }

const char* QELMessage::priorityToString(PriorityStates p) { return priorityName(p).text; }

int QELMessage::priorityToInt(PriorityStates p) { return static_cast<int>(p); }

// Every word is at most 9 letters long: the text is lower-cased once, as far as a word can
// reach; its first letter and its length then leave one word to compare it with.
QELMessage::PriorityStates QELMessage::stringToPriority(const char* text) {
  char lowered[LongestPriorityWord + 1];
  size_t length = 0;
  for (; length < sizeof lowered && text[length] != '\0'; ++length) {
    // Lower-case letters are their own lower case in every locale: only the others ask it.
    const unsigned char c = static_cast<unsigned char>(text[length]);
    lowered[length] =
        c >= 'a' && c <= 'z' ? static_cast<char>(c) : static_cast<char>(std::tolower(c));
  }
  if (length == 0 || length == sizeof lowered) return Unknown;  // shorter or longer than every word
  int candidate;
  switch (lowered[0]) {
    case 'e':
      candidate = length == PriorityWords[Error].length ? Error : Emergency;
      break;
    case 'a':
      candidate = Alert;
      break;
    case 'c':
      candidate = Critical;
      break;
    case 'w':
      candidate = Warning;
      break;
    case 'n':
      candidate = Notice;
      break;
    case 'i':
      candidate = Info;
      break;
    case 'd':
      candidate = Debug;
      break;
    case 'h':
      candidate = Heartbeat;
      break;
    default:
      return Unknown;
  }
  if (PriorityWords[candidate].length == length &&
      std::memcmp(lowered, PriorityWords[candidate].text, length) == 0) {
    return static_cast<PriorityStates>(candidate);
  }
  return Unknown;
}

int QELMessage::priorityToSyslogLevel(PriorityStates p) {
  int value = static_cast<int>(p);
  return value >= Emergency && value <= Info ? value : 7;  // 7 is LOG_DEBUG
}

size_t QELMessage::formatMessage(char separator, char* out, size_t size) const {
  thread_local StampText lastStamp;
  size_t stampLength;
  const char* stamp = lastStamp.get(*timeStamp, stampLength);
  const Word& name = priorityName(priority);
  const size_t total = stampLength + 5 + name.length + workstation.length() + label.length() +
                       component.length() + message.length();
  if (total >= size) return total;
  char* line = put(out, stamp, stampLength);
  *line++ = separator;
  line = put(line, name.text, name.length);
  *line++ = separator;
  line = put(line, workstation.data(), workstation.length());
  *line++ = separator;
  line = put(line, label.data(), label.length());
  *line++ = separator;
  line = put(line, component.data(), component.length());
  *line++ = separator;
  line = put(line, message.data(), message.length());
  *line = '\0';
  return total;
}

QelCString QELMessage::formatMessage(char separator) const {
  // Lines of fields within their limits fit the stack buffer; long defaults take the heap.
  char local[512];
  const size_t total = formatMessage(separator, local, sizeof local);
  if (total < sizeof local) return QelCString(local, static_cast<unsigned>(total));
  std::string spill(total + 1, '\0');
  formatMessage(separator, &spill[0], spill.size());
  return QelCString(spill.data(), static_cast<unsigned>(total));
}
