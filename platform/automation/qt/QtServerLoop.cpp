#include "plat/automation/QtServerLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <map>

#include "plat/automation/ServerLoop.h"

namespace plat {

namespace {

class QtServerLoop final : public IServerLoop {
 public:
  explicit QtServerLoop(QObject& parent) : parent_(&parent) {}

  void Post(std::function<void()> fn) override {
    if (parent_) QMetaObject::invokeMethod(parent_.data(), std::move(fn), Qt::QueuedConnection);
  }
  void Watch(int fd, std::function<void()> readable) override {
    if (!parent_) return;
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, parent_.data());
    QObject::connect(n, &QSocketNotifier::activated, parent_.data(), [readable = std::move(readable)] { readable(); });
    notifiers_[fd] = n;
  }
  void Unwatch(int fd) override {
    auto it = notifiers_.find(fd);
    if (it == notifiers_.end()) return;
    if (QSocketNotifier* n = it->second) {
      n->setEnabled(false);
      n->deleteLater();
    }
    notifiers_.erase(it);
  }

 private:
  QPointer<QObject> parent_;
  std::map<int, QPointer<QSocketNotifier>> notifiers_;
};

}  // namespace

void ServeFromQtLoop(AutomationServer& server, QObject& parent) {
  ServeFromLoop(server, std::make_shared<QtServerLoop>(parent));
}

void QuitWhenLastClientGone(AutomationServer& server, std::function<bool()> shown) {
  EndWhenLastClientGone(server, std::move(shown), [] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
}

}  // namespace plat
