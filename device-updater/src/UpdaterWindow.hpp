#pragma once
// The window half of YQ::UpdaterApplication::exec, independent of the logic
// type: sets the icon, registers the controller's type, loads the main QML
// file into a new engine, runs the event loop and winds the update down.
#include <QString>
#include <QUrl>

class UpdaterController;

namespace YQ {

class UpdaterUpgradeLogic;

inline constexpr char kUpdaterQmlModule[] = "YQ.ZuvideZazovuv";
inline constexpr char kUpdaterIconPath[] = ":/com/korvane/ZuvideZazovuv/resources/ZuvideZazovuv.ico";
inline constexpr char kUpdaterMainQmlUrl[] = "qrc:/com/korvane/ZuvideZazovuv/resources/qml/main.qml";

// Registers UpdaterController as the uncreatable QML type "UpdaterController"
// of module "YQ.ZuvideZazovuv" 1.0 (its Page names usable, no instances).
void registerUpdaterQmlTypes();

// Runs the window from `mainQml` with `controller` as the context property
// "controller" until the event loop ends, then waits for the update thread
// of `logic` to end. Returns the event loop's exit code, or -1 when the main
// QML file yields no root object. Needs a QGuiApplication.
int runUpdaterWindow(UpdaterController& controller, UpdaterUpgradeLogic& logic,
                     const QUrl& mainQml = QUrl(QString::fromLatin1(kUpdaterMainQmlUrl)));

}  // namespace YQ
