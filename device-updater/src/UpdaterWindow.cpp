#include "UpdaterWindow.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWindow>
#include <QtQml/qqml.h>

#include <memory>
#include <mutex>

#include "UpdaterController.hpp"
#include "UpdaterProgramEnd.hpp"
#include "UpdaterUpgradeLogic.hpp"

namespace YQ {

void registerUpdaterQmlTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qmlRegisterUncreatableType<UpdaterController>(kUpdaterQmlModule, 1, 0, "UpdaterController",
                                                  QStringLiteral("Enums only"));
  });
}

namespace {

// Lets go of the window's pictures while the window still draws: the scene
// graph frees a picture's texture only in a frame drawn after the picture
// went (the pictures are kept out of the toolkit's picture cache for that);
// textures still held when the window goes are never freed.
void releasePictures(QQuickWindow& window) {
  for (QObject* object : window.findChildren<QObject*>())
    if (object->inherits("QQuickImage")) object->setProperty("source", QUrl());
  (void)window.grabWindow();  // a frame without them
}

}  // namespace

int runUpdaterWindow(UpdaterController& controller, UpdaterUpgradeLogic& logic, const QUrl& mainQml) {
  QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(kUpdaterIconPath)));
  // The window is small and fixed: it is drawn in software on the window's
  // own thread. No GL context then depends on a window or a display
  // connection that may vanish (a window destroyed by another client, a
  // display lost: the GL driver's teardown of a context whose drawable is
  // gone corrupts the heap), and no render thread exits the process of its
  // own. QT_QUICK_BACKEND still chooses another back end.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

  int result = 0;
  {
    auto engine = std::make_unique<QQmlApplicationEngine>();
    registerUpdaterQmlTypes();
    engine->rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, QCoreApplication::instance(),
        [mainQml](QObject* object, const QUrl& url) {
          if (object == nullptr && url == mainQml) QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine->load(mainQml);

    // Signals, a destroyed window and a lost display end the program as a
    // close does, never in the middle of a download.
    auto end = std::make_unique<UpdaterProgramEnd>(controller, logic);
    for (QObject* root : engine->rootObjects())
      if (auto* window = qobject_cast<QWindow*>(root)) end->watchWindow(window);
    QObject::connect(&controller, &UpdaterController::stateChanged, end.get(),
                     [&controller, e = end.get(), wasBusy = false]() mutable {
                       const bool busy = controller.busyWithDevice();
                       if (busy && !wasBusy) e->keepExitHandlersFirst();
                       wasBusy = busy;
                     });

    result = QGuiApplication::exec();

    // The switch into update mode may still run on the controller's thread
    // (its outcome is dropped), and the update thread may still run when the
    // window is gone: give it 500 ms, then ask it to stop. It uses the
    // logic's device and the controller's result integer until it has ended,
    // so wait for that before anything is destroyed (a download cannot be
    // cut short without leaving the keyboard half written; its final sleep
    // ends at once on the stop request).
    controller.waitForDeviceWork();
    logic.finishUpdateThread();
    while (logic.isUpdateRunning()) {
    }
    end.reset();
    for (QObject* root : engine->rootObjects())
      if (auto* window = qobject_cast<QQuickWindow*>(root)) releasePictures(*window);
  }
  return result;
}

}  // namespace YQ
