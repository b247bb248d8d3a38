// The record of one log message: priority, an owned time stamp, and four texts limited to
// fixed lengths when set through their setters.  Texts left null at construction take the
// class-wide defaults, copied whole.  Messages travel by pointer; whoever holds the list that
// received them deletes them.
#pragma once

#include "qelStd/qelStdLib/QelCString.h"
#include "time/TimeStamp.h"

class QELMessage {
 public:
  enum PriorityStates {
    Emergency = 0,
    Alert = 1,
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
    Debug = 7,
    Heartbeat = 8,
    Unknown = 9
  };

  static const int MaxWorkStationLength = 15;
  static const int MaxComponentLength = 25;
  static const int MaxLabelLength = 25;
  static const int MaxMessageLength = 160;

  static PriorityStates defaultPriority;
  static QelCString defaultWorkstation;
  static QelCString defaultComponent;
  static QelCString defaultLabel;

  // Every pointer may be null: a null stamp means now, null texts take the defaults.
  QELMessage(const char* message, const TimeStamp* stamp, const char* label, const char* component,
             const char* workstation);
  QELMessage(const char* message, const TimeStamp* stamp, PriorityStates priority,
             const char* label, const char* component, const char* workstation);
  ~QELMessage();
  QELMessage(const QELMessage&) = delete;
  QELMessage& operator=(const QELMessage&) = delete;

  void init(const char* message, const TimeStamp* stamp, PriorityStates priority, const char* label,
            const char* component, const char* workstation);

  void setWorkstation(const char* text);
  void setComponent(const char* text);
  void setLabel(const char* text);
  void setMessage(const char* text);

  static const char* priorityToString(PriorityStates p);
  static int priorityToInt(PriorityStates p);
  static PriorityStates stringToPriority(const char* text);
  static int priorityToSyslogLevel(PriorityStates p);

  // The formatted message line, fields joined by separator:
  //   '22/07/2005 12:34:56|Warning|wt1|lab|comp|cleaning up'
  //   (time stamp, priority, workstation, label, component, text)
  QelCString formatMessage(char separator) const;
  // The same line written into out, NUL-terminated, when it fits (its length is below size);
  // out is left alone otherwise.  Returns the length of the whole line either way.
  size_t formatMessage(char separator, char* out, size_t size) const;
  QelCString asString() const { return formatMessage(' '); }

  PriorityStates priority;
  TimeStamp* timeStamp;  // the message's own stamp (points at ownStamp); never null
  QelCString workstation;
  QelCString component;
  QelCString label;
  QelCString message;

 private:
  void setFields(const char* message, PriorityStates priority, const char* label,
                 const char* component, const char* workstation);

  // The copy of the stamp the message owns, held inside it: every forwarded line builds a
  // message, and a stamp of its own on the heap would cost one allocation more per line.
  TimeStamp ownStamp;
};
