// Snapshots: every window a test builds is written as a PNG under <build>/snapshots/ so anyone can
// look at what the user sees; a snapshot must not be blank. No pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QWidget>

#include "cvqt/utils/SlotGuard.h"

namespace cvqt::test {

// Saves the widget's window as <name>.png and checks it shows more than a few colours.
inline void Snapshot(QWidget& w, const QString& name) {
  QWidget* window = w.window();
  window->show();
  QApplication::processEvents();
  const QImage image = window->grab().toImage();
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  const QString path = QString(OMBRIX_SNAPSHOT_DIR) + "/" + name + ".png";
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < 16; y += 3)
    for (int x = 0; x < image.width() && colours.size() < 16; x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GE(colours.size(), 8) << name.toStdString() << " looks blank";
}

// Records messages instead of showing them and answers questions from a script; restores the
// previous prompts when it goes.
class PromptRecorder {
 public:
  PromptRecorder() {
    UserPrompts p;
    p.info = [this](QWidget*, const QString& t) { infos << t; };
    p.error = [this](QWidget*, const QString& t) { errors << t; };
    p.yesNoCancel = [this](QWidget*, const QString& t) {
      questions << t;
      return answer;
    };
    old_ = SetUserPrompts(std::move(p));
  }
  ~PromptRecorder() { SetUserPrompts(std::move(old_)); }
  QStringList infos, errors, questions;
  QMessageBox::StandardButton answer = QMessageBox::Cancel;

 private:
  UserPrompts old_;
};

}  // namespace cvqt::test
