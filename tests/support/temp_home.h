#pragma once
// A fresh HOME, XDG_DATA_HOME and TMPDIR under one temporary folder for the
// length of a test, with a fresh AppContext; the old values come back after.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "foundation/app_context.h"

namespace quorvex::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  QString root() const { return dir_.path(); }
  QString home() const { return dir_.path() + "/home"; }
  QString dataHome() const { return dir_.path() + "/home/.local/share"; }
  QString tmp() const { return dir_.path() + "/tmp"; }
  // The client's support folder inside this home.
  QString supportDir() const { return dataHome() + "/Quorvex"; }
  AppContext& context() { return *context_; }
  // As a new process of the client would start: what the last context held
  // in memory is gone, what it wrote into this home stays.
  void restartContext() {
    context_.reset();
    context_ = std::make_unique<AppContext>();
  }

 private:
  struct Saved {
    QByteArray name;
    std::optional<QByteArray> value;
  };
  QTemporaryDir dir_;
  std::vector<Saved> saved_;
  std::unique_ptr<AppContext> context_;
};

// Points HOME, the XDG folders and TMPDIR at one temporary folder for the
// whole run, before anything reads them: a test without a TempHome of its
// own (or one logging before its TempHome is there, or after it is gone)
// writes there, never into the user's data folder. Removed at exit.
void useTemporaryHomeForTheRun();

// Fixture form: every test gets its own home and context.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome home_;
};

}  // namespace quorvex::test
