#pragma once
// The updater's application object: the GUI application, the upgrade logic it
// owns and the controller the window binds to. main() builds one on its stack
// and returns what exec() returns.
#include <QGuiApplication>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>

#include "UpdaterController.hpp"
#include "UpdaterUpgradeLogic.hpp"
#include "UpdaterWindow.hpp"

namespace YQ {

template <class Logic>
class UpdaterApplication : public QGuiApplication {
  static_assert(std::is_base_of_v<UpdaterUpgradeLogic, Logic>, "the logic must implement YQ::UpdaterUpgradeLogic");

 public:
  // `argc` is taken by reference, as QGuiApplication requires; it and `argv`
  // must outlive the application object. Takes ownership of `logic`.
  UpdaterApplication(int& argc, char** argv, std::unique_ptr<Logic> logic, const std::string& deviceName,
                     const std::string& applicationName, const std::string& applicationTitle,
                     const std::string& yearNotice, const std::string& programVersion)
      : QGuiApplication(argc, argv),
        logic_(requireLogic(std::move(logic))),
        controller_(*logic_, deviceName, applicationName, applicationTitle, yearNotice, programVersion, nullptr) {}

  // Members go in reverse order: the controller, then the logic, then the
  // GUI application. An update thread still running (exec() never ran to its
  // end, or threw) writes into the controller's result integer and uses the
  // logic's device, so it is stopped and waited for first: the stop request
  // only ends its closing sleep, the download itself runs to its end.
  ~UpdaterApplication() override {
    logic_->finishUpdateThread();
    while (logic_->isUpdateRunning()) {
    }
  }

  UpdaterApplication(const UpdaterApplication&) = delete;
  UpdaterApplication& operator=(const UpdaterApplication&) = delete;

  // Shows the window and runs the event loop; returns its exit code (-1 when
  // the main window cannot be created).
  int exec() { return runUpdaterWindow(controller_, *logic_); }
  // The same with another main QML file.
  int exec(const QUrl& mainQml) { return runUpdaterWindow(controller_, *logic_, mainQml); }

  Logic& logic() { return *logic_; }
  UpdaterController& controller() { return controller_; }

 private:
  static std::unique_ptr<Logic> requireLogic(std::unique_ptr<Logic> logic) {
    if (!logic) throw std::invalid_argument("UpdaterApplication: no upgrade logic");
    return logic;
  }

  std::unique_ptr<Logic> logic_;
  UpdaterController controller_;
};

}  // namespace YQ
