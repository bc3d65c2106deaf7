/*
 * Runs a stored function on the thread of the call's object by posting it a private event type:
 * each Post queues one event, each such event runs the function once, and a counter's release and
 * acquire pair each ask with its run.
 */
#include "platform/gfx/queued_call.h"

#include <QCoreApplication>
#include <QEvent>

namespace platform::gfx {

namespace {

const QEvent::Type kRunEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QueuedCall::QueuedCall(QObject* parent, std::function<void()> run)
    : QObject(parent), run_(std::move(run)) {}

void QueuedCall::Post() {
  auto* event = new QEvent(kRunEvent);
  asks_.fetch_add(1, std::memory_order_release);
  QCoreApplication::postEvent(this, event);
}

bool QueuedCall::event(QEvent* event) {
  asks_.load(std::memory_order_acquire);
  if (event->type() != kRunEvent) return QObject::event(event);
  run_();
  return true;
}

}  // namespace platform::gfx
