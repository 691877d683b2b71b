/*
 * Adapts the Qt event loop to the IServerLoop interface and ties program exit to the automation
 * server's clients and its starter. QtServerLoop turns posted calls into queued invocations on a
 * parent QObject. It turns descriptor watches into QSocketNotifiers, kept per descriptor in
 * separate read and write maps. Every notifier is a child of that parent, held through QPointer,
 * so once the parent is gone Post and Watch do nothing. ServeFromQtLoop hands such a loop to
 * ServeFromLoop, and both quit helpers end the application with exit code 0.
 */
#include "plat/automation/QtServerLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <map>

#include "plat/automation/ServerLoop.h"

namespace plat {

namespace {

class QtServerLoop final : public IServerLoop {
 public:
  explicit QtServerLoop(QObject& parent) : parent_(&parent) {}

  void Post(std::function<void()> fn) override {
    // Qt::QueuedConnection runs fn on a later turn of the parent's thread's event loop, never
    // inside Post itself.
    if (parent_) QMetaObject::invokeMethod(parent_.data(), std::move(fn), Qt::QueuedConnection);
  }
  void Watch(int fd, std::function<void()> readable) override {
    Add(readers_, QSocketNotifier::Read, fd, std::move(readable));
  }
  void Unwatch(int fd) override { Remove(readers_, fd); }
  void WatchWritable(int fd, std::function<void()> writable) override {
    Add(writers_, QSocketNotifier::Write, fd, std::move(writable));
  }
  void UnwatchWritable(int fd) override { Remove(writers_, fd); }

 private:
  using Notifiers = std::map<int, QPointer<QSocketNotifier>>;

  void Add(Notifiers& notifiers, QSocketNotifier::Type type, int fd, std::function<void()> ready) {
    if (!parent_) return;
    // The notifier is a child of parent_, so Qt deletes it with the parent; the QPointer kept in
    // the map then reads null.
    auto* n = new QSocketNotifier(fd, type, parent_.data());
    // The callback is moved into the lambda, and parent_ is the connection's context, so the
    // connection ends when the parent is destroyed.
    QObject::connect(n, &QSocketNotifier::activated, parent_.data(), [ready = std::move(ready)] { ready(); });
    notifiers[fd] = n;
  }
  static void Remove(Notifiers& notifiers, int fd) {
    auto it = notifiers.find(fd);
    if (it == notifiers.end()) return;
    // A null QPointer means the notifier already went with its parent; the map entry is erased
    // either way.
    if (QSocketNotifier* n = it->second) {
      // Disabling first stops further activated signals before deleteLater frees the notifier on a
      // later loop turn, so Remove may be called from inside that notifier's own callback.
      n->setEnabled(false);
      n->deleteLater();
    }
    notifiers.erase(it);
  }

  QPointer<QObject> parent_;
  Notifiers readers_;
  Notifiers writers_;
};

}  // namespace

void ServeFromQtLoop(AutomationServer& server, QObject& parent) {
  ServeFromLoop(server, std::make_shared<QtServerLoop>(parent));
}

void QuitWhenLastClientGone(AutomationServer& server, std::function<bool()> shown) {
  EndWhenLastClientGone(server, std::move(shown), [] {
    // The exit is queued on the application object, so it takes effect after the event being
    // handled finishes.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
}

void QuitWhenStarterGone(AutomationServer& server, QObject& parent, pid_t starter, std::function<bool()> shown) {
  auto watch = std::make_shared<StarterWatch>(starter);
  // server is captured by reference, so it must outlive the watch held by parent; an empty shown
  // counts as not shown.
  auto check = [&server, watch, shown = std::move(shown)] {
    if (watch->Abandoned(server, shown && shown())) QCoreApplication::exit(0);
  };
  if (watch->Fd() >= 0) {
    // The starter's end is one event: the pidfd stays readable after it, so the notifier is off then.
    auto* n = new QSocketNotifier(watch->Fd(), QSocketNotifier::Read, &parent);
    QObject::connect(n, &QSocketNotifier::activated, &parent, [n, check] {
      n->setEnabled(false);
      check();
    });
  } else {
    // No pidfd (the starter ended before it could be opened, or the system has none): the parent id.
    auto* timer = new QTimer(&parent);
    QObject::connect(timer, &QTimer::timeout, &parent, check);
    // Without a descriptor to watch, the check runs every 250 ms until it ends the program.
    timer->start(250);
  }
}

}  // namespace plat
