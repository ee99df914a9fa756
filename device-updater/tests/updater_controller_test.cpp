/*
 * Drives UpdaterController through its pages on a FakeUpgradeLogic, so no keyboard and no real
 * update thread is needed. Harness owns the two and brings them to a state; a test then scripts
 * the fake's answers, acts, and checks the page, texts, timer and recorded calls. The switch into
 * update mode runs on a worker that reports back through the event loop, so the tests wait for it
 * with settle(). Ticks are mostly called directly, which turns minutes of waiting into a loop.
 * EnterGate holds the worker inside the switch for the tests that look at the state in between.
 */
#include "UpdaterController.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "QtUnderThreadSanitizer.hpp"
#include "UdevRule.hpp"
#include "UpdaterProduct.hpp"
#include "support/FakeUpgradeLogic.hpp"
#include "support/PageTexts.hpp"

namespace {

using Page = UpdaterController::Page;

using namespace updater_test;

// Under the thread sanitizer a test that starts the controller's worker
// skips (shared/QtUnderThreadSanitizer.hpp).
#define SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN() \
  if (underThreadSanitizer) GTEST_SKIP() << kPostedEventUnderThreadSanitizer

// The fake logic, a controller on it and the steps that bring it to a page.
struct Harness {
  // Declared before the controller, whose initialiser already passes it on. In this order it is
  // built first and destroyed last, so the controller's reference stays valid for its whole life.
  FakeUpgradeLogic logic;
  std::unique_ptr<UpdaterController> controller = makeController(YQ::DTQ7Product::kDeviceName);

  // Builds a controller on the same fake, with a device name of the test's choice. When the result
  // is assigned to controller, the new one is complete before the old one is destroyed, so for a
  // moment both refer to the one fake.
  std::unique_ptr<UpdaterController> makeController(const std::string& deviceName) {
    return std::make_unique<UpdaterController>(logic, deviceName, YQ::DTQ7Product::kApplicationName,
                                               YQ::DTQ7Product::kApplicationTitle, YQ::DTQ7Product::kYearNotice,
                                               YQ::DTQ7Product::kProgramVersion);
  }

  // A keyboard that needs the update, shown on its page.
  void reachUpdateAvailable() {
    // The scan has to find a keyboard older than the carried firmware: 0x0212 reads as 2.1.2, the
    // fake carries 2.1.3, so init() offers the update.
    logic.devicePresent = true;
    logic.device = FakeUpgradeLogic::keyboard(0x0212);
    controller->init();
    // A fatal check in a helper returns from the helper and not from the test, which goes on from
    // whatever page it got. Look at the first failure in the log.
    ASSERT_EQ(controller->page(), UpdaterController::Page_update_available);
  }

  // The action button, and whatever keyboard work it started, to its end:
  // the switch into update mode runs on the controller's thread and reports
  // back through the event loop.
  void act() {
    // With no work started, as after an action the controller ignores, settle() returns at once,
    // so act() also serves the tests that expect nothing to happen.
    controller->onAction();
    settle();
  }
  void settle() {
    // Real time bounds the wait, never a count of turns: the worker may not
    // have run at all yet on a loaded machine.
    const QDeadlineTimer deadline(20000);
    // The worker's outcome is an event posted to this thread, so it is delivered by
    // processEvents() and would stay in the queue without it. The yield gives the worker a chance
    // to run between two turns.
    while (controller->deviceWorkRunning() && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      std::this_thread::yield();
    }
    ASSERT_FALSE(controller->deviceWorkRunning()) << "the keyboard work never reported back";
  }

  // The update thread started and running.
  void reachUpdating() {
    // No thread stands behind this state. The controller's result integer stays 0, which means
    // still running, until the test stores a code with finishUpdate().
    reachUpdateAvailable();
    act();
    ASSERT_EQ(controller->page(), UpdaterController::Page_updating);
    ASSERT_TRUE(controller->timer().isActive());
  }

  // The download succeeded and the keyboard is rebooting (not yet back).
  void reachWaitingForReboot() {
    reachUpdating();
    // 1 is the code of a successful download; the codes of a failed one are negative. The
    // controller has not noticed it yet: that takes the next tick.
    logic.finishUpdate(1);
    // Left present, the keyboard would be found by the first tick with its old 0x0212, and the
    // update would end on the failure page instead of waiting.
    logic.devicePresent = false;
  }

  // Calls the slot itself instead of waiting for the QTimer, so 301 ticks take no real time. No
  // events are processed here, so the running timer cannot slip in ticks of its own and upset the
  // counts.
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) controller->timerTick();
  }
};

// Gives each plain test a fresh Harness as its base. The parameterised tests below have fixtures
// of their own and create a Harness in the test body.
class ControllerTest : public ::testing::Test, public Harness {};

// ---------------------------------------------------------------------------
// Construction

TEST_F(ControllerTest, StartsWithConstantTextsAndNeutralValues) {
  // These are the values before init(). The page is already the one without a keyboard, but its
  // text and button label are still empty and the versions are placeholders.
  const auto& c = *controller;
  EXPECT_EQ(c.applicationTitle(), "DUCTOR TQ7 UPDATER");
  EXPECT_EQ(c.applicationName(), "DTQ7 Updater");
  EXPECT_EQ(c.deviceName(), "DUCTOR TQ7");
  EXPECT_EQ(c.programVersion(), "4.2.0-alpha.4");
  EXPECT_EQ(c.copyright(), QString::fromUtf8("\u00a9 2026"));
  EXPECT_EQ(c.newestVersion(), "-");
  EXPECT_EQ(c.installedVersion(), "-");
  EXPECT_EQ(c.serialNumber(), "-");
  EXPECT_TRUE(c.deviceImageUrl().isEmpty());
  EXPECT_TRUE(c.deviceTroubleshootingUrl().isEmpty());
  EXPECT_EQ(c.infoType(), "info");
  EXPECT_TRUE(c.infoText().isEmpty());
  EXPECT_TRUE(c.actionButtonText().isEmpty());
  EXPECT_TRUE(c.actionButtonVisible());
  EXPECT_EQ(c.quitButtonText(), "QUIT");
  EXPECT_TRUE(c.quitButtonVisible());
  EXPECT_FALSE(c.progressVisible());
  EXPECT_EQ(c.page(), UpdaterController::Page_no_device_connected);
  // 0 stands for no result yet, which is why it can be told from both the success code 1 and the
  // negative failure codes.
  EXPECT_EQ(c.updateResult(), 0);
  EXPECT_EQ(c.tickCount(), 0);
  EXPECT_FALSE(c.awaitingReconnectDecision());
  EXPECT_EQ(c.timer().interval(), 500);
  EXPECT_FALSE(c.timer().isSingleShot());
  EXPECT_FALSE(c.timer().isActive());
  // Tests that start the timer or change its interval get at it with findChild<QTimer*>(), which
  // needs the timer to be a child of the controller.
  EXPECT_EQ(c.timer().parent(), controller.get());
  EXPECT_EQ(logic.calls.size(), 0u) << "construction must not reach the hardware";
}

TEST_F(ControllerTest, CreditLinesFormOneListOverFourLines) {
  const QStringList lines = {controller->contributorsLine1(), controller->contributorsLine2(),
                             controller->contributorsLine3(), controller->contributorsLine4()};
  for (const auto& line : lines) EXPECT_FALSE(line.isEmpty());
  EXPECT_FALSE(lines[0].endsWith(','));
  EXPECT_TRUE(lines[1].endsWith(','));
  EXPECT_TRUE(lines[2].endsWith(','));
  EXPECT_FALSE(lines[3].endsWith(','));
  EXPECT_TRUE(controller->contributorsLine5().isEmpty());
}

TEST_F(ControllerTest, ResourceUrlPointsIntoTheProgramResources) {
  EXPECT_EQ(controller->resourceUrl("DTQ7/pictures/device.png"),
            "qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/device.png");
  // The path is appended to a fixed prefix as it is, so an empty path gives the bare folder with
  // its slash and not an empty URL.
  EXPECT_EQ(controller->resourceUrl(""), "qrc:/com/korvane/ZuvideZazovuv/resources/");
}

// The window binds to these: a property without its change signal would
// never update on screen.
TEST_F(ControllerTest, MetaObjectExposesPagesPropertiesAndSignalsToQml) {
  const QMetaObject& mo = UpdaterController::staticMetaObject;
  const QMetaEnum pages = QMetaEnum::fromType<UpdaterController::Page>();
  // Listed in the order of their values, 0 to 6. The order matters beyond this test: PageTexts
  // compares with Page_updating to tell which pages are reached through the worker. The key count
  // before the loop catches a page added without a name here.
  const char* names[] = {
      "Page_no_device_connected", "Page_no_update_available", "Page_update_available", "Page_updating",
      "Page_no_update_mode",      "Page_update_successful",   "Page_update_failed"};
  ASSERT_EQ(pages.keyCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(pages.keyToValue(names[i]), i) << names[i];

  const QStringList constant = {"applicationTitle",  "applicationName",   "deviceName",        "programVersion",
                                "copyright",         "contributorsLine1", "contributorsLine2", "contributorsLine3",
                                "contributorsLine4", "contributorsLine5"};
  const QStringList changing = {"newestVersion",
                                "installedVersion",
                                "serialNumber",
                                "deviceImageUrl",
                                "deviceTroubleshootingUrl",
                                "infoType",
                                "infoText",
                                "actionButtonText",
                                "actionButtonVisible",
                                "quitButtonText",
                                "quitButtonVisible",
                                "progressVisible",
                                "page"};
  for (const auto& name : constant) {
    // An unknown name gives index -1 and with it an invalid property, which the next check reports
    // by name before anything is read from it.
    const QMetaProperty p = mo.property(mo.indexOfProperty(name.toLatin1()));
    ASSERT_TRUE(p.isValid()) << name.toStdString();
    EXPECT_TRUE(p.isConstant()) << name.toStdString();
    EXPECT_FALSE(p.isWritable()) << name.toStdString();
  }
  for (const auto& name : changing) {
    const QMetaProperty p = mo.property(mo.indexOfProperty(name.toLatin1()));
    ASSERT_TRUE(p.isValid()) << name.toStdString();
    // One signal serves all changing properties. A property declared without a notify signal
    // yields a method with an empty name, so it fails here as well.
    EXPECT_EQ(p.notifySignal().name(), "stateChanged") << name.toStdString();
    EXPECT_FALSE(p.isWritable()) << name.toStdString();
  }
  // indexOfMethod() looks up normalised signatures: no argument names, no spaces, and QString
  // where the declaration may say const QString&. A method that is not a slot or invokable gives
  // -1.
  for (const char* method :
       {"init()", "onAction()", "onQuit()", "timerTick()", "handleReconnectDecision(bool)", "resourceUrl(QString)"})
    EXPECT_GE(mo.indexOfMethod(method), 0) << method;
}

// ---------------------------------------------------------------------------
// Pages

struct PageCase {
  // Also the last part of the test's name, so it must be unique in the suite and made of letters,
  // digits and underscores.
  const char* name;
  // Runs on a fresh Harness and must leave the controller on the page below; the fake's script is
  // set here too.
  std::function<void(Harness&)> reach;
  Page page;
  const char* infoType;
  QString infoText;
  const char* actionText;  // nullptr: not checked (the button is hidden)
  bool actionVisible;
  const char* quitText;  // nullptr: not checked (the button is hidden)
  bool quitVisible;
  bool progressVisible;
};

// Names the case in test listings.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Has no Harness base, since the skip is decided from the parameter before a controller is built.
class PageTexts : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageTexts, ShowTheirTextAndButtons) {
  const PageCase& pc = GetParam();
  // The pages from the updating one on are reached through the worker.
  if (pc.page >= UpdaterController::Page_updating) SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  Harness t;
  pc.reach(t);
  const auto& c = *t.controller;
  EXPECT_EQ(c.page(), pc.page);
  EXPECT_EQ(c.infoType(), pc.infoType);
  EXPECT_EQ(c.infoText(), pc.infoText);
  if (pc.actionText != nullptr) {
    EXPECT_EQ(c.actionButtonText(), pc.actionText);
  }
  EXPECT_EQ(c.actionButtonVisible(), pc.actionVisible);
  if (pc.quitText != nullptr) {
    EXPECT_EQ(c.quitButtonText(), pc.quitText);
  }
  EXPECT_EQ(c.quitButtonVisible(), pc.quitVisible);
  EXPECT_EQ(c.progressVisible(), pc.progressVisible);
}

// One case for each of the seven pages. A new page needs a case here as well as its name in the
// meta-object test.
INSTANTIATE_TEST_SUITE_P(AllPages, PageTexts,
                         ::testing::Values(PageCase{"NoDevice", [](Harness& t) { t.controller->init(); },
                                                    UpdaterController::Page_no_device_connected, "info", kNoDeviceText,
                                                    "RESCAN", true, "QUIT", true, false},
                                           PageCase{"NoUpdate",
                                                    [](Harness& t) {
                                                      t.logic.devicePresent = true;
                                                      // 0x0213 is 2.1.3, the same version as the fake
                                                      // carries, so there is nothing newer to offer.
                                                      t.logic.device = FakeUpgradeLogic::keyboard(0x0213);
                                                      t.controller->init();
                                                    },
                                                    UpdaterController::Page_no_update_available, "success",
                                                    kNoUpdateText, nullptr, false, "QUIT", true, false},
                                           PageCase{"UpdateAvailable", [](Harness& t) { t.reachUpdateAvailable(); },
                                                    UpdaterController::Page_update_available, "info",
                                                    kUpdateAvailableText, "UPDATE", true, "QUIT", true, false},
                                           PageCase{"Updating", [](Harness& t) { t.reachUpdating(); },
                                                    UpdaterController::Page_updating, "info", kUpdatingText, nullptr,
                                                    false, nullptr, false, true},
                                           PageCase{"NoUpdateMode",
                                                    [](Harness& t) {
                                                      // Does not matter to reaching the update page, as
                                                      // init() does not switch the keyboard; the refusal
                                                      // takes effect in act(), which then shows the page
                                                      // with RETRY.
                                                      t.logic.enterUpdateModeAnswer = false;
                                                      t.reachUpdateAvailable();
                                                      t.act();
                                                    },
                                                    UpdaterController::Page_no_update_mode, "failure",
                                                    kNoUpdateModeText, "RETRY", true, "QUIT", true, false},
                                           PageCase{"Successful",
                                                    [](Harness& t) {
                                                      t.reachWaitingForReboot();
                                                      t.logic.devicePresent = true;
                                                      t.logic.device = FakeUpgradeLogic::keyboard(0x0213);
                                                      // One tick does it all: it sees the stored 1, scans,
                                                      // finds the keyboard and compares 2.1.3 with the
                                                      // carried version.
                                                      t.tick();
                                                    },
                                                    UpdaterController::Page_update_successful, "success", kSuccessText,
                                                    nullptr, false, "FINISH", true, false},
                                           PageCase{"Failed",
                                                    [](Harness& t) {
                                                      t.logic.startUpdateAnswer = false;
                                                      t.reachUpdateAvailable();
                                                      t.act();
                                                    },
                                                    UpdaterController::Page_update_failed, "failure", failureText(-1),
                                                    nullptr, false, "QUIT", true, false}),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, InitWithoutKeyboardShowsEmptyValuesTheCarriedVersionAndGenericPicture) {
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  controller->init();
  EXPECT_EQ(controller->page(), UpdaterController::Page_no_device_connected);
  // init() replaces the "-" of a new controller by an empty text when there is no keyboard to read
  // from, while the carried version is known without one.
  EXPECT_TRUE(controller->installedVersion().isEmpty());
  EXPECT_TRUE(controller->serialNumber().isEmpty());
  EXPECT_EQ(controller->newestVersion(), "2.1.3");
  EXPECT_EQ(controller->deviceImageUrl(), "qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/device.png");
  EXPECT_EQ(controller->deviceTroubleshootingUrl(), FakeUpgradeLogic::kSupportUrl);
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(logic.scanCalls, 1) << "init runs the first scan";
}

TEST_F(ControllerTest, RescanWithoutKeyboardChangesNothingAndEmitsNothing) {
  controller->init();
  const QString text = controller->infoText();
  // Attached after init(), so the signals of the first scan are not counted.
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  act();
  act();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(controller->page(), UpdaterController::Page_no_device_connected);
  EXPECT_EQ(controller->infoText(), text);
  // One scan by init() and one for each of the two RESCANs: the scans do take place although
  // nothing changes on the page.
  EXPECT_EQ(logic.scanCalls, 3);
}

TEST_F(ControllerTest, FoundKeyboardFillsVersionsSerialPictureAndLink) {
  logic.devicePresent = true;
  // The version has one hexadecimal digit for each part after the leading one, so 0x0212 is shown
  // as 2.1.2. Product ID 0x2120, in place of the helper's default 0x2110, leads to the picture
  // device-dtq7-88.png checked below.
  logic.device = FakeUpgradeLogic::keyboard(0x0212, 0x2120, "SN-88-0042");
  controller->init();
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_available);
  EXPECT_EQ(controller->installedVersion(), "2.1.2");
  EXPECT_EQ(controller->newestVersion(), "2.1.3");
  EXPECT_EQ(controller->serialNumber(), "SN-88-0042");
  EXPECT_EQ(controller->deviceImageUrl(), "qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/device-dtq7-88.png");
  EXPECT_EQ(controller->deviceTroubleshootingUrl(), FakeUpgradeLogic::kSupportUrl);
}

TEST_F(ControllerTest, RescanFindsAKeyboardConnectedLater) {
  controller->init();
  logic.devicePresent = true;
  // 3.0.0 is newer than the carried 2.1.3, so the page says there is no update: an older firmware
  // is not offered.
  logic.device = FakeUpgradeLogic::keyboard(0x0300);
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  act();
  EXPECT_EQ(controller->page(), UpdaterController::Page_no_update_available);
  EXPECT_EQ(controller->installedVersion(), "3.0.0");
  EXPECT_FALSE(controller->actionButtonVisible());
  EXPECT_GE(changed.count(), 1);
}

// A keyboard that the scan found but could not open: the page stays the one
// without a keyboard, its own text stays, and the problem is said beside it.
struct RefusalCase {
  const char* name;
  UpdaterDeviceInfo::OpenFailure failure;
  std::uint32_t error;
  // The text for a busy keyboard uses neither this name nor the number: that case passes "unknown"
  // and 170, and expects none of the two. The case for other failures shows both, as "generic
  // failure (error 31)".
  const char* errorName;
  QString text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedKeyboard : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedKeyboard, IsSaidOnThePageWithoutAKeyboardAndRescanFindsItOnceFixed) {
  const RefusalCase& rc = GetParam();
  Harness t;
  // devicePresent stays false: to the controller a refused keyboard is a scan that found nothing
  // usable, with the reason given in the device info.
  t.logic.openFailure = rc.failure;
  t.logic.openError = rc.error;
  t.logic.openErrorName = rc.errorName;
  t.controller->init();
  const auto& c = *t.controller;
  EXPECT_EQ(c.page(), UpdaterController::Page_no_device_connected);
  EXPECT_EQ(c.infoText(), kNoDeviceText);
  EXPECT_EQ(c.actionButtonText(), "RESCAN");
  EXPECT_EQ(c.installedVersion(), "");
  EXPECT_EQ(c.deviceProblemText(), rc.text);

  // RESCAN while it is still refused: nothing changes, nothing is emitted.
  QSignalSpy changed(t.controller.get(), &UpdaterController::stateChanged);
  t.act();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(c.deviceProblemText(), rc.text);

  // Fixed: RESCAN finds it as usual and the problem is gone.
  t.logic.openFailure = UpdaterDeviceInfo::OpenFailure::none;
  // Clearing the failure alone would mean an unplugged keyboard; the scan has to succeed as well
  // for the update page to appear.
  t.logic.devicePresent = true;
  t.act();
  EXPECT_EQ(c.page(), UpdaterController::Page_update_available);
  EXPECT_EQ(c.installedVersion(), "2.1.2");
  EXPECT_TRUE(c.deviceProblemText().isEmpty());
}

// The middle of the access text comes from UdevRule::advice(), because it differs with the machine
// the test runs on. What is fixed here is the sentence around it.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedKeyboard,
    ::testing::Values(
        RefusalCase{
            "AccessDenied", UpdaterDeviceInfo::OpenFailure::accessDenied, 5, "access denied",
            // What is left depends on where the rule is (udev_rule_test.cpp).
            "A DUCTOR TQ7 was found but cannot be opened: access denied. " +
                QString::fromStdString(YQ::UdevRule::advice(YQ::UdevRule::locateForThisProgram(), "DUCTOR TQ7")) +
                " Then click RESCAN."},
        RefusalCase{"Busy", UpdaterDeviceInfo::OpenFailure::busy, 170, "unknown",
                    "A DUCTOR TQ7 was found but cannot be opened: it is busy, in use by another program. Quit that "
                    "program, then click RESCAN."},
        RefusalCase{"Other", UpdaterDeviceInfo::OpenFailure::other, 31, "generic failure",
                    "A DUCTOR TQ7 was found but cannot be opened: generic failure (error 31). Plug the DUCTOR TQ7 in "
                    "again, then click RESCAN."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ARefusedKeyboardThatIsUnpluggedLeavesThePlainPage) {
  logic.openFailure = UpdaterDeviceInfo::OpenFailure::accessDenied;
  logic.openError = 5;
  controller->init();
  ASSERT_FALSE(controller->deviceProblemText().isEmpty());
  logic.openFailure = UpdaterDeviceInfo::OpenFailure::none;
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  act();
  // Page and page text are the same before and after, so this one signal is what makes the window
  // drop the problem text.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(controller->deviceProblemText().isEmpty());
  EXPECT_EQ(controller->infoText(), kNoDeviceText);
  EXPECT_EQ(controller->page(), UpdaterController::Page_no_device_connected);
}

// A device name is shown as it is, even when it looks like a placeholder.
TEST_F(ControllerTest, FailureTextFillsEveryPlaceholderInOnePass) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  // The name holds what looks like further placeholders. With chained arg() calls, the %2 and %3
  // brought in by the name would be filled by the next call; the whole text has to be filled in
  // one go for the name to come out unchanged.
  controller = makeController("TQ7 %2 %3 mk2");
  logic.startUpdateAnswer = false;
  reachUpdateAvailable();
  act();
  ASSERT_EQ(controller->page(), UpdaterController::Page_update_failed);
  EXPECT_EQ(controller->infoText(),
            "An error occurred while updating your TQ7 %2 %3 mk2 (error -1). Please disconnect "
            "the TQ7 %2 %3 mk2, unpower it and quit the DTQ7 Updater. Then reconnect the TQ7 %2 "
            "%3 mk2, restart DTQ7 Updater and try performing the update again. Alternatively "
            "contact the YQ Technical Support.");
}

TEST_F(ControllerTest, NonAsciiTextsArriveAsUtf8) {
  // The character takes two bytes in UTF-8. A name converted as Latin-1 would show two wrong
  // characters in its place.
  controller = makeController("DUCTOR TQ7 \u00e9dition");
  controller->init();
  EXPECT_EQ(controller->infoText(), QString::fromUtf8("Please connect your DUCTOR TQ7 \u00e9dition and click RESCAN."));
  EXPECT_EQ(controller->copyright(), QString(QChar(0x00a9)) + " 2026");
}

// ---------------------------------------------------------------------------
// Buttons

TEST_F(ControllerTest, QuitIsAskedForOnEveryPageButUpdating) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  // The controller does not end the program; it asks for that with this signal, so counting it is
  // enough.
  QSignalSpy quit(controller.get(), &UpdaterController::quitRequested);
  controller->init();
  controller->onQuit();
  EXPECT_EQ(quit.count(), 1);

  // Runs init() a second time on the same controller, now with a keyboard present, and goes on
  // from there.
  reachUpdating();
  controller->onQuit();
  EXPECT_EQ(quit.count(), 1) << "QUIT must be ignored while the update runs";
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);

  logic.finishUpdate(-2);
  tick();
  ASSERT_EQ(controller->page(), UpdaterController::Page_update_failed);
  controller->onQuit();
  EXPECT_EQ(quit.count(), 2);
}

TEST_F(ControllerTest, ActionOnFinalPagesDoesNothing) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  struct Final {
    const char* name;
    std::function<void()> reach;
  };
  const Final finals[] = {
      {"no update available",
       [&] {
         logic.devicePresent = true;
         logic.device = FakeUpgradeLogic::keyboard(0x0213);
         controller->init();
       }},
      {"update failed",
       [&] {
         logic.startUpdateAnswer = false;
         reachUpdateAvailable();
         act();
       }},
  };
  for (const auto& f : finals) {
    // The fake is overwritten in place because the controllers refer to this very object. The new
    // controller on the next line then starts without the page and result of the previous case.
    logic = FakeUpgradeLogic{};
    controller = makeController(YQ::DTQ7Product::kDeviceName);
    f.reach();
    const int page = controller->page();
    // The way to the page has made calls of its own, so the number is taken here and compared
    // after the action.
    const auto callsBefore = logic.calls.size();
    QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
    act();
    EXPECT_EQ(controller->page(), page) << f.name;
    EXPECT_EQ(logic.calls.size(), callsBefore) << f.name;
    EXPECT_EQ(changed.count(), 0) << f.name;
  }
}

// ---------------------------------------------------------------------------
// Starting the update

TEST_F(ControllerTest, UpdateEntersUpdateModeThenStartsTheThreadAndTheTimer) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdateAvailable();
  logic.calls.clear();
  act();
  // The order is the rule: the carried image is checked before the keyboard is touched, and the
  // thread starts once the keyboard is in update mode.
  EXPECT_EQ(logic.calls, (std::vector<std::string>{"checkPayload", "enterUpdateMode", "startUpdate"}));
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_EQ(controller->updateResult(), 0);
  EXPECT_EQ(controller->tickCount(), 0);
  EXPECT_TRUE(controller->timer().isActive());
  EXPECT_EQ(controller->timer().interval(), 500);
}

TEST_F(ControllerTest, ThreadThatCannotStartShowsErrorMinusOne) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  logic.startUpdateAnswer = false;
  reachUpdateAvailable();
  act();
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_failed);
  // The test stores no code, so the -1 comes from the failed start and not from a thread. It is
  // shown in the same text as the thread's codes.
  EXPECT_EQ(controller->infoText(), failureText(-1));
  EXPECT_FALSE(controller->timer().isActive());
}

// Once started, the update owns the device: neither the action nor another
// start may reach the logic until it has ended.
TEST_F(ControllerTest, ActionWhileTheUpdateRunsStartsNoSecondUpdate) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdating();
  act();
  EXPECT_EQ(logic.startUpdateCalls, 1);

  logic.finishUpdate(1);
  logic.devicePresent = false;  // rebooting
  // kTicksBeforeReconnectQuestion ticks pass without a question and the one after them asks, hence
  // the 1 more. The page is still the updating one, where the action must stay without effect
  // although the download has ended.
  tick(UpdaterController::kTicksBeforeReconnectQuestion + 1);
  ASSERT_TRUE(controller->awaitingReconnectDecision());
  act();
  EXPECT_EQ(logic.startUpdateCalls, 1);
  EXPECT_EQ(controller->updateResult(), 1) << "the result must not be reset";
}

// The fake's answers to a RETRY, the page that follows and the exact calls. A keyboard already in
// update mode is not scanned for or switched again; otherwise the scan decides whether the switch
// is tried, and the switch whether the thread starts.
struct RetryCase {
  const char* name;
  bool inUpdateMode;
  bool found;
  bool enters;
  Page expected;
  std::vector<std::string> calls;
};

// Names the case in test listings.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, RetryBringsTheKeyboardIntoUpdateModeOrStays) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  const RetryCase& rc = GetParam();
  Harness t;
  // Refuses the first switch to get to the page with RETRY; the case's own answers are set
  // afterwards, before the second action.
  t.logic.enterUpdateModeAnswer = false;
  t.reachUpdateAvailable();
  t.act();
  ASSERT_EQ(t.controller->page(), UpdaterController::Page_no_update_mode);

  t.logic.isInUpdateModeAnswer = rc.inUpdateMode;
  t.logic.devicePresent = rc.found;
  t.logic.enterUpdateModeAnswer = rc.enters;
  t.logic.calls.clear();
  const QString text = t.controller->infoText();
  t.act();
  EXPECT_EQ(t.controller->page(), rc.expected);
  EXPECT_EQ(t.logic.calls, rc.calls);
  if (rc.expected == UpdaterController::Page_no_update_mode) {
    EXPECT_EQ(t.controller->infoText(), text);
  } else {
    EXPECT_TRUE(t.controller->timer().isActive());
  }
}

// From NotFound on, each case gets one call further than the one before it, so the lists show
// where RETRY gives up. The image check comes first in all four, RETRY does not skip it.
INSTANTIATE_TEST_SUITE_P(
    NoUpdateMode, RetryTest,
    ::testing::Values(RetryCase{"AlreadyInUpdateMode",
                                true,
                                false,
                                false,
                                UpdaterController::Page_updating,
                                {"checkPayload", "isInUpdateMode", "startUpdate"}},
                      RetryCase{"NotFound",
                                false,
                                false,
                                false,
                                UpdaterController::Page_no_update_mode,
                                {"checkPayload", "isInUpdateMode", "scanForDevice"}},
                      RetryCase{"FoundButStaysInRuntime",
                                false,
                                true,
                                false,
                                UpdaterController::Page_no_update_mode,
                                {"checkPayload", "isInUpdateMode", "scanForDevice", "enterUpdateMode"}},
                      RetryCase{"FoundAndEntered",
                                false,
                                true,
                                true,
                                UpdaterController::Page_updating,
                                {"checkPayload", "isInUpdateMode", "scanForDevice", "enterUpdateMode", "startUpdate"}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The timer

TEST_F(ControllerTest, TicksWhileTheThreadRunsLeaveTheLogicAlone) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdating();
  logic.calls.clear();
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  tick(50);
  EXPECT_TRUE(logic.calls.empty());
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(controller->timer().isActive());
  // The count starts with the wait for the reboot. Ticks during the download are not counted, so a
  // slow download does not use up the time before the question.
  EXPECT_EQ(controller->tickCount(), 0);
}

class NegativeResult : public ::testing::TestWithParam<int> {};

// Any of the thread's negative codes ends the update in one tick, and the code itself goes into
// the text. There is no wait for a reboot, hence no scan.
TEST_P(NegativeResult, EndsOnTheFailurePageWithTheCode) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  Harness t;
  t.reachUpdating();
  t.logic.calls.clear();
  t.logic.finishUpdate(GetParam());
  t.tick();
  EXPECT_EQ(t.controller->page(), UpdaterController::Page_update_failed);
  EXPECT_EQ(t.controller->infoType(), "failure");
  EXPECT_EQ(t.controller->infoText(), failureText(GetParam()));
  EXPECT_FALSE(t.controller->timer().isActive());
  EXPECT_TRUE(t.logic.calls.empty()) << "a failed update needs no scan";
}

INSTANTIATE_TEST_SUITE_P(ThreadCodes, NegativeResult, ::testing::Values(-1, -2, -3));

TEST_F(ControllerTest, TickOnAnotherPageStopsTheTimer) {
  controller->init();
  auto* timer = controller->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  // Started by hand, as the controller does not run it on this page. A tick that finds no update
  // going on has to stop the timer and leave scan and page alone.
  timer->start();
  tick();
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(controller->page(), UpdaterController::Page_no_device_connected);
  EXPECT_EQ(logic.scanCalls, 1) << "only init's scan";
}

TEST_F(ControllerTest, FirstTickWithoutTheKeyboardShowsTheWaitingTextOnce) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachWaitingForReboot();
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  tick();
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_EQ(controller->infoType(), "info");
  EXPECT_EQ(controller->infoText(), kWaitingText);
  EXPECT_TRUE(controller->progressVisible()) << "the busy indicator stays";
  EXPECT_FALSE(controller->quitButtonVisible());
  EXPECT_FALSE(controller->actionButtonVisible());
  EXPECT_EQ(controller->tickCount(), 1);
  // The waiting text is a single change, made by the first tick that misses the keyboard. The 20
  // ticks below scan and count without a signal, so the window is not refreshed twice a second for
  // nothing.
  EXPECT_EQ(changed.count(), 1);

  tick(20);
  EXPECT_EQ(changed.count(), 1) << "later ticks show nothing new";
  EXPECT_EQ(controller->tickCount(), 21);
  EXPECT_EQ(logic.scanCalls, 1 + 21) << "every tick scans";
}

TEST_F(ControllerTest, QuestionComesOnThe301stTickWithoutTheKeyboard) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachWaitingForReboot();
  QSignalSpy question(controller.get(), &UpdaterController::requestReconnectDecision);
  const int scansBefore = logic.scanCalls;
  // At 500 ms each, 300 ticks are 150 seconds of waiting in the running program. The tick after
  // them asks the question.
  tick(300);
  EXPECT_EQ(question.count(), 0);
  EXPECT_EQ(controller->tickCount(), 300);
  EXPECT_TRUE(controller->timer().isActive());

  tick();
  EXPECT_EQ(question.count(), 1);
  EXPECT_TRUE(controller->awaitingReconnectDecision());
  // The timer rests while the question is open, so it cannot be asked a second time before the
  // answer.
  EXPECT_FALSE(controller->timer().isActive());
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_EQ(logic.scanCalls - scansBefore, 301) << "the 301st tick scans too";
}

TEST_F(ControllerTest, YesWaitsAgainWithOneSecondTicksAndAsksAfter299More) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachWaitingForReboot();
  tick(301);
  QSignalSpy question(controller.get(), &UpdaterController::requestReconnectDecision);
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);

  controller->handleReconnectDecision(true);
  EXPECT_FALSE(controller->awaitingReconnectDecision());
  // The count restarts at 1 and not at 0. The 299 ticks below bring it to 300 without a question,
  // and the next one makes 301 and asks, about 300 seconds after the answer at one second each.
  EXPECT_EQ(controller->tickCount(), 1);
  EXPECT_TRUE(controller->timer().isActive());
  EXPECT_EQ(controller->timer().interval(), 1000);

  tick(299);
  EXPECT_EQ(question.count(), 0);
  EXPECT_EQ(changed.count(), 0) << "the waiting text is not shown again";
  EXPECT_EQ(controller->timer().interval(), 1000);
  tick();
  EXPECT_EQ(question.count(), 1);
  EXPECT_FALSE(controller->timer().isActive());

  controller->handleReconnectDecision(true);
  EXPECT_EQ(controller->timer().interval(), 1000) << "the interval stays one second";
}

TEST_F(ControllerTest, KeyboardBackAfterYesEndsTheWait) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachWaitingForReboot();
  tick(301);
  controller->handleReconnectDecision(true);
  // The wait after a yes scans on each tick like the first one, so the keyboard is noticed in the
  // middle of it and not just when the count runs out.
  tick(10);
  logic.devicePresent = true;
  logic.device = FakeUpgradeLogic::keyboard(0x0213);
  tick();
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_successful);
  EXPECT_FALSE(controller->timer().isActive());
}

TEST_F(ControllerTest, NoEndsOnTheFailurePageWithErrorOne) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachWaitingForReboot();
  tick(301);
  controller->handleReconnectDecision(false);
  EXPECT_FALSE(controller->awaitingReconnectDecision());
  EXPECT_FALSE(controller->timer().isActive());
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_failed);
  // The number shown is the thread's own result, which is still 1: the download succeeded, but the
  // keyboard was not seen again. So error 1 means something other than the negative codes.
  EXPECT_EQ(controller->infoText(), failureText(1));
  EXPECT_TRUE(controller->quitButtonVisible());
}

TEST_F(ControllerTest, DecisionWithoutAPendingQuestionIsIgnored) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  // Before any question.
  reachWaitingForReboot();
  tick(5);
  controller->handleReconnectDecision(false);
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_TRUE(controller->timer().isActive());
  EXPECT_EQ(controller->tickCount(), 5);

  // A second answer to one question.
  tick(296);
  // 5 and 296 ticks make 301, so the question comes exactly when it would have without the stray
  // answer above.
  ASSERT_TRUE(controller->awaitingReconnectDecision());
  controller->handleReconnectDecision(true);
  // The yes has set the count to 1 and three ticks make it 4. If the late yes below were taken,
  // the count would be back at 1; if the late no were, the page would change.
  tick(3);
  QSignalSpy changed(controller.get(), &UpdaterController::stateChanged);
  controller->handleReconnectDecision(false);
  controller->handleReconnectDecision(true);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_TRUE(controller->timer().isActive());
  EXPECT_EQ(controller->tickCount(), 4) << "a second yes must not restart the count";
}

// The version the keyboard reports after its reboot and the page it leads to. Names are used as
// test names.
struct RebootCase {
  const char* name;
  std::uint16_t bcdDevice;
  Page expected;
  const char* installed;
};

// Names the case in test listings.
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class RebootedKeyboard : public ::testing::TestWithParam<RebootCase> {};

TEST_P(RebootedKeyboard, IsComparedWithTheCarriedVersion) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  const RebootCase& rc = GetParam();
  Harness t;
  t.reachWaitingForReboot();
  t.tick(3);
  t.logic.devicePresent = true;
  // Another serial number than the one before the update, so the check below shows that the device
  // data are read again after the reboot.
  t.logic.device = FakeUpgradeLogic::keyboard(rc.bcdDevice, 0x2110, "TQ7-BACK");
  t.tick();
  EXPECT_EQ(t.controller->page(), rc.expected);
  EXPECT_EQ(t.controller->installedVersion(), rc.installed);
  EXPECT_EQ(t.controller->serialNumber(), "TQ7-BACK");
  EXPECT_FALSE(t.controller->timer().isActive());
  if (rc.expected == UpdaterController::Page_update_failed) {
    // The download itself reported success, so the text carries its 1 even though the firmware
    // found is not the expected one.
    EXPECT_EQ(t.controller->infoText(), failureText(1));
  } else {
    EXPECT_EQ(t.controller->quitButtonText(), "FINISH");
  }
}

// Success takes exactly the carried version. 3.0.0 fails here although the same keyboard found by
// init() would get the page without an update.
INSTANTIATE_TEST_SUITE_P(
    AfterTheDownload, RebootedKeyboard,
    ::testing::Values(RebootCase{"NewestVersion", 0x0213, UpdaterController::Page_update_successful, "2.1.3"},
                      RebootCase{"StillTheOldVersion", 0x0212, UpdaterController::Page_update_failed, "2.1.2"},
                      RebootCase{"AnotherVersion", 0x0300, UpdaterController::Page_update_failed, "3.0.0"}),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, KeyboardBackOnTheFirstTickSkipsTheWaitingText) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdating();
  logic.finishUpdate(1);
  logic.devicePresent = true;
  logic.device = FakeUpgradeLogic::keyboard(0x0213);
  tick();
  // The tick scans before it decides on the waiting text, so a keyboard that is already back goes
  // straight to the success page.
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_successful);
  EXPECT_EQ(controller->infoText(), kSuccessText);
}

TEST_F(ControllerTest, TimerTimeoutRunsTheTick) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdating();
  logic.finishUpdate(-2);
  // Elsewhere tick() calls timerTick() directly. Here the timer has to do it, so the test fails if
  // its timeout is not connected to the slot.
  auto* timer = controller->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  timer->setInterval(0);  // fire on the next pass of the event loop
  // The page change ends the loop. The 100 turns bound it when no tick arrives, and the check
  // after it then fails.
  for (int i = 0; i < 100 && controller->page() == UpdaterController::Page_updating; ++i)
    QCoreApplication::processEvents();
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_failed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Keyboard work off the window's thread, the carried image, closing

namespace {

// Holds the fake's enterUpdateMode until released, as a keyboard that takes
// its time to reboot holds the real one.
struct EnterGate {
  // Guards both flags: the hook runs on the controller's worker, the other two methods on the
  // test's thread.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  // The returned function refers to this gate, so the gate has to outlive the call of
  // enterUpdateMode. The tests therefore release it and settle before they end.
  std::function<void()> hook() {
    return [this] {
      std::unique_lock l(m);
      entered = true;
      cv.notify_all();
      // The condition is checked before sleeping, so a release() that came first is not missed,
      // and a spurious wake-up does not let the worker through.
      cv.wait(l, [this] { return released; });
    };
  }
  // Returns once the worker is inside enterUpdateMode, or false after 20 seconds if it never gets
  // there, so a failing test ends instead of hanging.
  bool waitEntered() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [this] { return entered; });
  }
  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
};

}  // namespace

TEST_F(ControllerTest, EnteringUpdateModeLeavesTheEventLoopFreeAndShowsTheUpdatingPage) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdateAvailable();
  EnterGate gate;
  logic.whileEntering = gate.hook();
  logic.calls.clear();
  controller->onAction();  // UPDATE
  // From here on the worker is known to stand in the middle of the switch. Without this wait the
  // checks below might run before it had started.
  ASSERT_TRUE(gate.waitEntered());
  // The window's thread is back in its event loop while the keyboard reboots.
  EXPECT_TRUE(controller->deviceWorkRunning());
  EXPECT_EQ(controller->page(), UpdaterController::Page_updating);
  EXPECT_EQ(controller->infoText(), kUpdatingText);
  EXPECT_TRUE(controller->progressVisible());
  EXPECT_FALSE(controller->actionButtonVisible());
  EXPECT_FALSE(controller->quitButtonVisible());
  bool timerRan = false;
  // A timer of 0 ms fires on a turn of the event loop, so it shows whether this thread is free
  // while the worker is held.
  QTimer::singleShot(0, [&] { timerRan = true; });
  const QDeadlineTimer deadline(20000);
  while (!timerRan && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_TRUE(timerRan) << "the event loop answers";
  // Both buttons are hidden now, but a call can still arrive. Neither may start a second switch or
  // disturb the one under way.
  controller->onAction();
  controller->onQuit();
  EXPECT_EQ(logic.enterUpdateModeCalls, 1) << "no second switch";
  gate.release();
  // The list of calls is read after this, as the worker adds to the fake's record while it runs.
  settle();
  EXPECT_EQ(logic.calls, (std::vector<std::string>{"checkPayload", "enterUpdateMode", "startUpdate"}));
  EXPECT_TRUE(controller->timer().isActive());
}

TEST_F(ControllerTest, AnUnusableImageFailsWithMinusThreeBeforeTheKeyboardIsTouched) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  reachUpdateAvailable();
  logic.payloadUsable = false;
  logic.calls.clear();
  act();
  // A bad image is found out while the keyboard still runs its firmware: there is no switch into
  // update mode to undo. The -3 goes into the same failure text as the thread's codes.
  EXPECT_EQ(logic.calls, (std::vector<std::string>{"checkPayload"}));
  EXPECT_EQ(controller->page(), UpdaterController::Page_update_failed);
  EXPECT_EQ(controller->infoText(), failureText(-3));
}

struct CloseCase {
  const char* name;
  std::function<void(Harness&, EnterGate&)> reach;  // the state in which the close comes
  // What requestClose() answers: true when the caller may close now, false when the close is put
  // off and quitRequested comes later.
  bool endsAtOnce;
  // Null in the cases that end at once, since the test returns before it would be called.
  std::function<void(Harness&, EnterGate&)> finish;  // ends the keyboard step
  std::vector<std::string> callsAfterClose;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseRequest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRequest, IsPutOffWhileTheKeyboardIsSwitchedOrWritten) {
  SKIP_WHERE_THE_WORKER_RUNS_UNDER_TSAN();
  const CloseCase& cc = GetParam();
  Harness t;
  EnterGate gate;
  cc.reach(t, gate);
  QSignalSpy quit(t.controller.get(), &UpdaterController::quitRequested);
  // The list then holds what happens from the close on. In the case that enters update mode, the
  // switch was recorded before the gate stopped it, so a startUpdate after the release would be
  // the one entry.
  t.logic.calls.clear();
  // The number is the exit code of the program. It is kept whether the close is taken at once or
  // put off, as the next check shows for both.
  EXPECT_EQ(t.controller->requestClose(143), cc.endsAtOnce);
  EXPECT_EQ(t.controller->exitCode(), 143);
  if (cc.endsAtOnce) {
    EXPECT_FALSE(t.controller->quitPending());
    EXPECT_TRUE(t.logic.calls.empty());
    return;
  }
  EXPECT_TRUE(t.controller->quitPending());
  // Asks again while the first close is pending. The single quitRequested and the list of calls
  // below show that the repeat neither adds a signal nor hurries the thread twice.
  EXPECT_FALSE(t.controller->requestClose(143)) << "a second close changes nothing";
  const int page = t.controller->page();
  EXPECT_EQ(page, UpdaterController::Page_updating) << "the window stays on its page";
  EXPECT_EQ(quit.count(), 0);
  cc.finish(t, gate);
  EXPECT_EQ(quit.count(), 1);
  // The outcome of the keyboard step is not shown: after a pending close the controller quits from
  // the updating page instead of going on to the next one.
  EXPECT_EQ(t.controller->page(), page);
  EXPECT_FALSE(t.controller->timer().isActive());
  EXPECT_EQ(t.logic.calls, cc.callsAfterClose) << "no step after the close";
}

// A close is put off while the keyboard is being switched or written. On an ordinary page, and
// once the download has stored its result and the reboot is awaited, nothing would be cut short,
// so it is taken at once.
INSTANTIATE_TEST_SUITE_P(
    States, CloseRequest,
    ::testing::Values(
        CloseCase{"OnAPage", [](Harness& t, EnterGate&) { t.reachUpdateAvailable(); }, true, nullptr, {}},
        CloseCase{"WhileEnteringUpdateMode",
                  [](Harness& t, EnterGate& g) {
                    t.reachUpdateAvailable();
                    t.logic.whileEntering = g.hook();
                    // onAction() and not act(), which would wait for the held worker until its 20
                    // second deadline and fail.
                    t.controller->onAction();
                    ASSERT_TRUE(g.waitEntered());
                  },
                  false,
                  [](Harness& t, EnterGate& g) {
                    g.release();
                    t.settle();
                  },
                  {}},
        CloseCase{"DuringTheDownload",
                  [](Harness& t, EnterGate&) { t.reachUpdating(); },
                  false,
                  [](Harness& t, EnterGate&) {
                    // The result is still 0, so these ticks must not end the program; the tick
                    // after finishUpdate() does. It makes no scan for the rebooting keyboard,
                    // which leaves hurryUpdateThread as the one call.
                    t.tick(3);  // still running
                    t.logic.finishUpdate(1);
                    t.tick();
                  },
                  {"hurryUpdateThread"}},
        CloseCase{"WaitingForTheReboot", [](Harness& t, EnterGate&) { t.reachWaitingForReboot(); }, true, nullptr, {}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });
