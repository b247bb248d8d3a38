// A test fixture for tests that change the class-wide message defaults: whatever a test sets,
// the next test starts from the defaults a program starts with.
#pragma once

#include <gtest/gtest.h>

#include "messages/qelMessage.h"

class MessageDefaultsFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    QELMessage::defaultWorkstation = "";
    QELMessage::defaultComponent = "";
    QELMessage::defaultLabel = "";
    QELMessage::defaultPriority = QELMessage::Unknown;
  }
};
