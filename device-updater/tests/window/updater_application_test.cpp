// The application object with its window, on the offscreen platform: each
// test builds one application object over the fake logic, runs a script
// inside its event loop and checks what exec returns.
#include "UpdaterApplication.hpp"
#include "support/RunIsolated.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UpdaterProduct.hpp"
#include "support/FakeUpgradeLogic.hpp"

namespace {

using App = YQ::UpdaterApplication<FakeUpgradeLogic>;

// Exit code of a script that never ended the event loop itself.
constexpr int kWatchdogExit = 99;

// Base of the window tests. A test first sets up `logic`, then inside isolated() builds the
// application with makeApp() and drives its window through exec(). The order matters: the window
// scans for a keyboard as it starts, so the fake must already hold its answers by then.
class WindowTest : public ::testing::Test {
 protected:
  // Runs before the first application object is built, because Qt reads the platform then.
  // "offscreen" needs no display and "software" no graphics driver. A value already in the
  // environment wins, so the tests can also be watched on a real screen.
  static void SetUpTestSuite() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  }

  // Each test that builds an App does it in a body passed through here, and makes its checks on
  // the application there too. No test reads a captured variable after this returns.
  static void isolated(const std::function<void()>& body) { updater_test::runIsolated(body, "application"); }

  // Declared before `logic`, whose initialiser dereferences it. makeApp() moves the pointer out,
  // but the object stays where it is, so the reference goes on naming the fake the application
  // uses, for as long as that object lives.
  std::unique_ptr<FakeUpgradeLogic> logicOwner = std::make_unique<FakeUpgradeLogic>();
  FakeUpgradeLogic& logic = *logicOwner;

  // Qt's application object keeps references to argc and argv, so they have to outlive it; as
  // fixture members they outlast the local `app` of a test. arg0 is an array because argv needs
  // writable characters, and argv ends with the usual null.
  int argc = 1;
  char arg0[16] = "dtq7-updater";
  char* argv[2] = {arg0, nullptr};

  // Good for one call per test: the logic is moved into the application, and a second call would
  // pass a null pointer.
  std::unique_ptr<App> makeApp() {
    return std::make_unique<App>(argc, argv, std::move(logicOwner), YQ::DTQ7Product::kDeviceName,
                                 YQ::DTQ7Product::kApplicationName, YQ::DTQ7Product::kApplicationTitle,
                                 YQ::DTQ7Product::kYearNotice, YQ::DTQ7Product::kProgramVersion);
  }

  // Runs `script` once the window is up (the script ends the event loop the
  // way a user would) and returns exec's code. `mainQml` empty: the
  // program's own window.
  static int exec(App& app, const std::function<void(QQuickWindow&)>& script, const QUrl& mainQml = {}) {
    // Queued before the event loop runs, so it fires on the loop's first pass. Binding it to `app`
    // drops the callback if the application is destroyed first. The captures by reference rely on
    // exec() blocking while the script runs.
    QTimer::singleShot(0, &app, [&] {
      QQuickWindow* window = nullptr;
      // The list can hold windows of other kinds, so the cast picks out the Qt Quick ones; with
      // several, the last one is taken.
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* q = qobject_cast<QQuickWindow*>(w)) window = q;
      if (window == nullptr) return;  // the -1 path: nothing to script
      script(*window);
    });
    // Ends a loop whose script returned early, for example after a failed ASSERT, before it closed
    // the window. After 20 seconds exec gives 99, which no test expects, so a test that checks the
    // code fails instead of hanging.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(kWatchdogExit); });
    return mainQml.isEmpty() ? app.exec() : app.exec(mainQml);
  }
};

// Looks up a QML object by its objectName, first among the window's own children and then below
// its content item. The result is null when neither holds the name or the object is not a T.
template <class T = QObject>
T* find(QQuickWindow& window, const char* name) {
  if (auto* o = window.findChild<T*>(QString::fromLatin1(name))) return o;
  return window.contentItem()->findChild<T*>(QString::fromLatin1(name));
}

// A missing object is recorded as a failure and gives an invalid QVariant, so the script can go
// on. A property the object does not have also gives an invalid QVariant, but without a failure,
// and toBool() reads it as false: take care with the name in an EXPECT_FALSE.
QVariant prop(QQuickWindow& window, const char* object, const char* property) {
  QObject* o = find(window, object);
  if (o == nullptr) {
    ADD_FAILURE() << "no object named " << object;
    return {};
  }
  return o->property(property);
}

QColor colour(QQuickWindow& window, const char* object, const char* property) {
  return prop(window, object, property).value<QColor>();
}

// Opens the About dialog from its menu entry and checks that the keyboard
// is on its OK button (framed).
void openAboutDialogOnOk(QQuickWindow& window) {
  // An ASSERT here leaves this helper and not the script that called it, which is why callers wrap
  // the call in ASSERT_NO_FATAL_FAILURE.
  QObject* item = find(window, "aboutItem");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(item, "triggered"));
  // "opened" turns true once the opening transition is over, later than "visible". Waiting for it
  // lets the focus reach its place before it is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return prop(window, "aboutDialog", "opened").toBool(); }, 5000));
  QQuickItem* focused = window.activeFocusItem();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->property("text").toString(), "OK");
  // Qt Quick Controls sets visualFocus when the focus came by way of the keyboard, such as Tab, so
  // this is stricter than asking whether the button has the focus.
  EXPECT_TRUE(focused->property("visualFocus").toBool());
}

// A rectangle's border is a grouped property, an object of its own behind a QObject pointer, so
// its colour takes two steps to reach. Without a border object the result is an invalid colour,
// which equals none of the expected ones.
QColor borderColour(QQuickWindow& window, const char* rectangle) {
  QObject* r = find(window, rectangle);
  if (r == nullptr) {
    ADD_FAILURE() << "no object named " << rectangle;
    return {};
  }
  QObject* border = r->property("border").value<QObject*>();
  return border != nullptr ? border->property("color").value<QColor>() : QColor();
}

// Emits the button's signal directly, without a mouse event, so it works on a hidden button too:
// visibility needs a check of its own. The QML handlers run before this returns, which lets
// callers check their effect on the next line.
void click(QQuickWindow& window, const char* button) {
  QObject* b = find(window, button);
  ASSERT_NE(b, nullptr) << button;
  ASSERT_TRUE(QMetaObject::invokeMethod(b, "clicked"));
}

// Lets the keyboard work a click started (the switch into update mode runs
// on the controller's thread) report back through the event loop.
void settle(UpdaterController& c) {
  // processEvents() delivers what the controller's thread has queued for this one, and yield()
  // gives that thread time to run. The limit of 20 seconds turns lost work into a failure instead
  // of an endless loop.
  const QDeadlineTimer deadline(20000);
  while (c.deviceWorkRunning() && !deadline.hasExpired()) {
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  ASSERT_FALSE(c.deviceWorkRunning()) << "the keyboard work never reported back";
}

// ---------------------------------------------------------------------------

TEST_F(WindowTest, WithoutKeyboardShowsTheFirstPageAndQuitEndsWithZero) {
  isolated([&] {
    auto app = makeApp();
    // Set by the script and checked after exec, because without a window the script is skipped
    // together with the checks in it.
    bool scripted = false;
    const int code = exec(*app, [&](QQuickWindow& w) {
      scripted = true;
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(w.title(), "DUCTOR TQ7 UPDATER");
      EXPECT_EQ(app->controller().page(), UpdaterController::Page_no_device_connected);
      EXPECT_EQ(logic.scanCalls, 1) << "the window runs init once";
      EXPECT_EQ(prop(w, "newestText", "text").toString(), "2.1.3");
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "infoText", "text").toString(), "Please connect your DUCTOR TQ7 and click RESCAN.");
      EXPECT_EQ(prop(w, "actionButton", "text").toString(), "RESCAN");
      EXPECT_EQ(prop(w, "quitButton", "text").toString(), "QUIT");
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(),
                QUrl("qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/device.png"));
      EXPECT_EQ(prop(w, "headerTitle", "text").toString(), "DUCTOR TQ7 UPDATER");

      // The click runs the scan before it returns, so the counter goes from 1 to 2 without
      // waiting.
      click(w, "actionButton");  // RESCAN, still nothing there
      EXPECT_EQ(logic.scanCalls, 2);
      EXPECT_EQ(app->controller().page(), UpdaterController::Page_no_device_connected);

      click(w, "quitButton");
    });
    EXPECT_TRUE(scripted);
    EXPECT_EQ(code, 0);
    // The application still exists after exec returns, so the log of its logic can be read. The
    // teardown asks the update thread to finish and then polls once, since no update is running.
    // The size check guards the index size() - 2.
    const auto& calls = app->logic().calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "finishUpdateThread");
    EXPECT_EQ(calls.back(), "isUpdateRunning");
    const QIcon icon = QGuiApplication::windowIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
  });
}

TEST_F(WindowTest, WindowSizeIsFixedToItsContent) {
  isolated([&] {
    auto app = makeApp();
    const int code = exec(*app, [&](QQuickWindow& w) {
      // Equal minimum and maximum keep the user from resizing the window.
      EXPECT_EQ(w.width(), 600);
      EXPECT_EQ(w.minimumWidth(), 600);
      EXPECT_EQ(w.maximumWidth(), 600);
      EXPECT_GT(w.height(), 200);
      EXPECT_EQ(w.minimumHeight(), w.height());
      EXPECT_EQ(w.maximumHeight(), w.height());
      auto* content = find<QQuickItem>(w, "content");
      auto* menuBar = find<QQuickItem>(w, "menuBar");
      ASSERT_NE(content, nullptr);
      ASSERT_NE(menuBar, nullptr);
      EXPECT_GT(menuBar->height(), 0);
      // The height follows the content: an implicit height of 300 with a menu bar of 30 would need
      // a window of 354. qRound is there because item heights are fractional and window heights
      // whole.
      EXPECT_EQ(w.height(), qRound(content->implicitHeight() + 24 + menuBar->height()));
      w.close();
    });
    EXPECT_EQ(code, 0) << "closing the window ends the event loop";
  });
}

// A keyboard that cannot be opened: its panel comes up under the page's own
// text, the window grows to show it whole, and goes back once RESCAN finds
// the keyboard.
TEST_F(WindowTest, ARefusedKeyboardShowsItsProblemPanelUntilRescanFindsIt) {
  // Set before the application exists, so that the window's first scan already meets the refusal.
  logic.openFailure = UpdaterDeviceInfo::OpenFailure::accessDenied;
  logic.openError = 5;
  isolated([&] {
    auto app = makeApp();
    const int code = exec(*app, [&](QQuickWindow& w) {
      auto* panel = find<QQuickItem>(w, "deviceProblemPanel");
      auto* text = find<QQuickItem>(w, "deviceProblemText");
      auto* content = find<QQuickItem>(w, "content");
      auto* menuBar = find<QQuickItem>(w, "menuBar");
      ASSERT_NE(panel, nullptr);
      ASSERT_NE(text, nullptr);
      ASSERT_NE(content, nullptr);
      ASSERT_NE(menuBar, nullptr);
      // The layout settles when the window is next polished.
      const auto fitted = [&] {
        return w.height() == qRound(content->implicitHeight() + 24 + menuBar->height()) &&
               w.minimumHeight() == w.height() && w.maximumHeight() == w.height() &&
               (!panel->isVisible() || qRound(panel->height()) == qRound(text->implicitHeight() + 20));
      };
      EXPECT_EQ(prop(w, "infoText", "text").toString(), "Please connect your DUCTOR TQ7 and click RESCAN.");
      EXPECT_TRUE(panel->isVisible());
      EXPECT_EQ(prop(w, "deviceProblemText", "text").toString(), app->controller().deviceProblemText());
      EXPECT_TRUE(prop(w, "deviceProblemText", "text").toString().contains("70-korvane-usb.rules"));
      EXPECT_TRUE(QTest::qWaitFor(fitted, 5000));
      EXPECT_GT(text->implicitHeight(), 40) << "a text of more than two lines, shown whole";
      // Taken after the layout has settled; an earlier value could be the height without the panel
      // and spoil the comparison below.
      const int withPanel = w.height();

      // The fake is changed between two scans, as if access had been granted meanwhile; the window
      // learns of it through the RESCAN click.
      logic.openFailure = UpdaterDeviceInfo::OpenFailure::none;
      logic.devicePresent = true;
      click(w, "actionButton");  // RESCAN after the fix
      EXPECT_EQ(app->controller().page(), UpdaterController::Page_update_available);
      // Visibility follows the controller's text at once, while the window's height needs another
      // layout pass and is waited for.
      EXPECT_FALSE(panel->isVisible());
      EXPECT_TRUE(QTest::qWaitFor([&] { return w.height() < withPanel && fitted(); }, 5000))
          << "the window keeps the panel's room: " << w.height();
      w.close();
    });
    EXPECT_EQ(code, 0);
  });
}

// The parameter is the text of the main QML file; null means that no file is written.
class BrokenMainFile : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrokenMainFile, EndsWithMinusOneAfterTheTeardown) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("main.qml");
  // The inner scope closes the file, and so flushes it, before the application loads it. For the
  // null case the path stays valid but names nothing.
  if (GetParam() != nullptr) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GetParam());
  }
  isolated([&] {
    auto app = makeApp();
    bool scripted = false;
    const int code = exec(
        *app, [&](QQuickWindow&) { scripted = true; }, QUrl::fromLocalFile(path));
    // -1 comes from exec itself. Had the event loop started without a window, the watchdog would
    // have ended it with 99.
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(scripted) << "no window may come up";
    const auto& calls = app->logic().calls;
    // A failed load goes through the same teardown as a normal end, and exactly once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "finishUpdateThread"), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenMainFile,
    ::testing::Values("import QtQuick\nimport QtQuick.Controls\nApplicationWindow { width: 600; visible: ",
                      "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { noSuchProperty: 1 }\n",
                      static_cast<const char*>(nullptr)),  // no file at all
    [](const ::testing::TestParamInfo<const char*>& info) {
      // The names go by position in the list above, so inserting or reordering a case means
      // changing this line too.
      return std::string(info.index == 0 ? "Truncated" : info.index == 1 ? "Invalid" : "Missing");
    });

// A download cannot be cut short; the teardown waits for the update thread
// before the logic and the controller it uses are destroyed.
TEST_F(WindowTest, TeardownWaitsForTheUpdateThreadAfterAskingItToStop) {
  // The fake reports a running update three times and then none. The teardown therefore polls four
  // times, which with the request to finish makes the five calls compared below.
  logic.updateRunningPolls = 3;
  isolated([&] {
    auto app = makeApp();
    EXPECT_EQ(exec(*app, [&](QQuickWindow& w) { w.close(); }), 0);
    const auto& calls = app->logic().calls;
    // Needed before the tail is cut out: with fewer than five calls, end() - 5 would point before
    // the beginning.
    ASSERT_GE(calls.size(), 5u);
    const std::vector<std::string> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"finishUpdateThread", "isUpdateRunning", "isUpdateRunning",
                                              "isUpdateRunning", "isUpdateRunning"}));
  });
}

// One keyboard version and the look it should give the badge. bcdDevice is the USB release number
// in binary-coded decimal, so 0x0213 is version 2.1.3. The colours are strings that QColor parses.
struct BadgeCase {
  const char* name;
  std::uint16_t bcdDevice;
  const char* fill;
  const char* border;
  const char* text;
  bool actionVisible;
};

// Names the case in test listings.
void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.name; }

class InstalledBadge : public WindowTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(InstalledBadge, IsGreenOnlyWhenNoUpdateIsNeeded) {
  const BadgeCase& bc = GetParam();
  logic.devicePresent = true;
  logic.device = FakeUpgradeLogic::keyboard(bc.bcdDevice, 0x2120, "SN-0815");
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      EXPECT_EQ(colour(w, "installedBadge", "color"), QColor(bc.fill));
      EXPECT_EQ(borderColour(w, "installedBadge"), QColor(bc.border));
      EXPECT_EQ(colour(w, "installedText", "color"), QColor(bc.text));
      // Taken from the fake's own device, so the expected text follows the version given in the
      // case.
      EXPECT_EQ(prop(w, "installedText", "text").toString(), QString::fromStdString(logic.device.installedVersion));
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "SN-0815");
      EXPECT_EQ(prop(w, "actionButton", "visible").toBool(), bc.actionVisible);
      // The picture depends on the product id: this keyboard gets the 88 picture, where the window
      // without a keyboard shows device.png.
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(),
                QUrl("qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/device-dtq7-88.png"));
      // 1 is Image.Ready in QML. A correct source alone would not show that the file exists and
      // decodes.
      EXPECT_EQ(prop(w, "deviceImage", "status").toInt(), 1) << "the picture loads";
      w.close();
    });
  });
}

// The two versions differ by one in the last digit, 2.1.3 against 2.1.2 with 2.1.3 as the newest,
// so they sit on either side of the limit.
INSTANTIATE_TEST_SUITE_P(Pages, InstalledBadge,
                         ::testing::Values(BadgeCase{"UpToDate", 0x0213, "#b6efc2", "#5bcf73", "#1f3d23", false},
                                           BadgeCase{"Outdated", 0x0212, "#ffffff", "#c7cfd6", "#222222", true}),
                         [](const ::testing::TestParamInfo<BadgeCase>& info) { return std::string(info.param.name); });

// One kind of message and the look of its panel. setUp prepares the fake so that the first scan
// alone leads to the page, without a click.
struct PanelCase {
  const char* name;
  std::function<void(FakeUpgradeLogic&)> setUp;
  int page;
  const char* border;
  const char* fill;
  int radius;
  QString symbol;
};

// Names the case in test listings.
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class InfoPanel : public WindowTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(InfoPanel, TakesItsColoursAndSymbolFromTheInfoType) {
  const PanelCase& pc = GetParam();
  pc.setUp(logic);
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      EXPECT_EQ(app->controller().page(), pc.page);
      EXPECT_EQ(borderColour(w, "infoPanel"), QColor(pc.border));
      EXPECT_EQ(colour(w, "infoPanel", "color"), QColor(pc.fill));
      EXPECT_EQ(prop(w, "infoPanel", "radius").toInt(), pc.radius);
      EXPECT_EQ(prop(w, "infoSymbol", "text").toString(), pc.symbol);
      // The symbol and the busy indicator take turns: here the symbol shows and the indicator does
      // not, and during an update it is the other way round.
      EXPECT_TRUE(prop(w, "infoSymbol", "visible").toBool());
      EXPECT_FALSE(prop(w, "busyIndicator", "visible").toBool());
      EXPECT_EQ(prop(w, "infoText", "text").toString(), app->controller().infoText());
      w.close();
    });
  });
}

const QString kCheckMark = QString::fromUtf8("\u2705");
// Two code points: the sign and the variation selector that asks for its emoji form. The
// comparison fails if the QML text leaves out the second.
const QString kWarningSign = QString::fromUtf8("\u26a0\ufe0f");

// The first case leaves the fake untouched, with no keyboard, and the second gives it one with the
// newest version. The failure colours need a click to reach, so they have a test of their own
// below.
INSTANTIATE_TEST_SUITE_P(
    InfoTypes, InfoPanel,
    ::testing::Values(PanelCase{"Info", [](FakeUpgradeLogic&) {}, UpdaterController::Page_no_device_connected,
                                "#e2c100", "#fff8cc", 4, kWarningSign},
                      PanelCase{"Success",
                                [](FakeUpgradeLogic& l) {
                                  l.devicePresent = true;
                                  l.device = FakeUpgradeLogic::keyboard(0x0213);
                                },
                                UpdaterController::Page_no_update_available, "#5bcf73", "#d6f5de", 6, kCheckMark}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, FailurePageShowsTheFailureColours) {
  logic.devicePresent = true;
  logic.enterUpdateModeAnswer = false;
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      click(w, "actionButton");  // UPDATE; the keyboard does not enter update mode
      // The switch into update mode runs on another thread, so right after the click the page
      // would not yet be the final one.
      settle(app->controller());
      EXPECT_EQ(app->controller().page(), UpdaterController::Page_no_update_mode);
      EXPECT_EQ(borderColour(w, "infoPanel"), QColor("#d1242f"));
      EXPECT_EQ(colour(w, "infoPanel", "color"), QColor("#ffe3e3"));
      EXPECT_EQ(prop(w, "infoPanel", "radius").toInt(), 4);
      EXPECT_EQ(prop(w, "infoSymbol", "text").toString(), kWarningSign);
      EXPECT_EQ(prop(w, "actionButton", "text").toString(), "RETRY");
      w.close();
    });
  });
}

class TroubleshootingEntry : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TroubleshootingEntry, IsShownOnlyWithALink) {
  const bool withLink = GetParam();
  // The fake has a link by default, so only the case without one changes it.
  if (!withLink) logic.troubleshootingUrl.clear();
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      QObject* menu = find(w, "helpMenu");
      ASSERT_NE(menu, nullptr);
      // An item inside a closed menu reports visible as false whatever its own setting, so the
      // menu has to be open before the entries are checked.
      ASSERT_TRUE(QMetaObject::invokeMethod(menu, "open"));
      EXPECT_TRUE(prop(w, "knowledgeBaseItem", "visible").toBool());
      EXPECT_EQ(prop(w, "troubleshootingItem", "visible").toBool(), withLink);
      EXPECT_EQ(prop(w, "troubleshootingItem", "text").toString(), "Troubleshooting guide");
      EXPECT_EQ(prop(w, "aboutItem", "text").toString(), "About DTQ7 Updater");
      EXPECT_EQ(prop(w, "knowledgeBaseItem", "text").toString(), "Visit the Knowledge Base");
      EXPECT_EQ(prop(w, "webSiteItem", "text").toString(), "Visit Korvane on the web");
      EXPECT_EQ(prop(w, "helpMenu", "title").toString(), "Help");
      w.close();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Link, TroubleshootingEntry, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Present" : "Empty");
});

TEST_F(WindowTest, AboutEntryOpensTheAboutDialog) {
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      // The dialog already exists while closed, otherwise prop() would record a failure here.
      EXPECT_FALSE(prop(w, "aboutDialog", "visible").toBool());
      QObject* item = find(w, "aboutItem");
      ASSERT_NE(item, nullptr);
      ASSERT_TRUE(QMetaObject::invokeMethod(item, "triggered"));
      // "visible" turns true as soon as the dialog starts to open, so no waiting is needed, unlike
      // for "opened".
      EXPECT_TRUE(prop(w, "aboutDialog", "visible").toBool());
      EXPECT_EQ(prop(w, "aboutTitle", "text").toString(), "DUCTOR TQ7 UPDATER");
      EXPECT_EQ(prop(w, "contributorsLine1", "text").toString(), app->controller().contributorsLine1());
      EXPECT_EQ(prop(w, "contributorsLine4", "text").toString(), app->controller().contributorsLine4());
      EXPECT_EQ(prop(w, "aboutLogo", "source").toUrl(),
                QUrl("qrc:/com/korvane/ZuvideZazovuv/resources/FirmwareUpdater/skin/pictures/"
                     "Logo_YQ.png"));
      w.close();
    });
  });
}

// ---------------------------------------------------------------------------
// The keyboard

// The border of a button's background: its colour and width.
struct Frame {
  QColor colour;
  int width = 0;
};
// A button without a background or border gives an invalid colour and width 0. The width checks of
// 1 and 2 then fail, even where a check for a different colour would pass.
Frame frameOf(QQuickWindow& window, const char* button) {
  QObject* b = find(window, button);
  if (b == nullptr) {
    ADD_FAILURE() << "no button named " << button;
    return {};
  }
  QObject* background = b->property("background").value<QObject*>();
  QObject* border = background != nullptr ? background->property("border").value<QObject*>() : nullptr;
  if (border == nullptr) return {};
  return {border->property("color").value<QColor>(), border->property("width").toInt()};
}

// Key events go to the focus item of the active window, so the tests that press keys wait for this
// first. False means that the window did not become active in time.
bool activate(QQuickWindow& w) {
  w.requestActivate();
  return QTest::qWaitForWindowActive(&w);
}

// Tab takes the keyboard from button to button (QUIT, then the action
// button), and the one it is on shows the Fusion style's focus frame: a
// button the user would press with Space or Return is never unseen.
TEST_F(WindowTest, TabShowsTheFocusFrameOnTheButtonItReaches) {
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      const QColor plain("#b4c0c8");  // colBorder
      // Before the first Tab neither button is framed, which gives the later comparison its
      // starting point.
      for (const char* b : {"quitButton", "actionButton"}) {
        EXPECT_EQ(frameOf(w, b).colour, plain) << b;
        EXPECT_EQ(frameOf(w, b).width, 1) << b;
      }
      // The third Tab comes back to QUIT, which shows that the two buttons form a closed ring with
      // no menu entry in between.
      const char* order[] = {"quitButton", "actionButton", "quitButton"};
      for (const char* focused : order) {
        QTest::keyClick(&w, Qt::Key_Tab);
        ASSERT_EQ(w.activeFocusItem(), find<QQuickItem>(w, focused)) << focused;
        EXPECT_TRUE(w.activeFocusItem()->property("visualFocus").toBool());
        const Frame frame = frameOf(w, focused);
        EXPECT_NE(frame.colour, plain) << focused;
        EXPECT_EQ(frame.width, 2) << focused;
        // The button the focus has left must lose its frame again, so that at most one of the two
        // is marked.
        const char* other = std::string(focused) == "quitButton" ? "actionButton" : "quitButton";
        EXPECT_EQ(frameOf(w, other).colour, plain) << other;
        EXPECT_EQ(frameOf(w, other).width, 1) << other;
      }
      w.close();
    });
  });
}

struct PressKey {
  const char* name;
  Qt::Key key;
};
void PrintTo(const PressKey& k, std::ostream* os) { *os << k.name; }

class KeyClosesTheAboutDialog : public WindowTest, public ::testing::WithParamInterface<PressKey> {};

// The About dialog opens with the keyboard on its OK button (framed): the
// keys that press a button close it, as Escape does.
TEST_P(KeyClosesTheAboutDialog, WithTheKeyboardOnOk) {
  const Qt::Key key = GetParam().key;
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      ASSERT_NO_FATAL_FAILURE(openAboutDialogOnOk(w));
      QTest::keyClick(&w, key);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !prop(w, "aboutDialog", "visible").toBool(); }, 5000));
      // Still the one scan from the start: the key closed the dialog and did not also press RESCAN
      // behind it.
      EXPECT_EQ(logic.scanCalls, 1);
      w.close();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyClosesTheAboutDialog,
                         ::testing::Values(PressKey{"Return", Qt::Key_Return}, PressKey{"Enter", Qt::Key_Enter},
                                           PressKey{"Space", Qt::Key_Space}, PressKey{"Escape", Qt::Key_Escape}),
                         [](const ::testing::TestParamInfo<PressKey>& info) { return std::string(info.param.name); });

class KeyPressesTheFocusedButton : public WindowTest, public ::testing::WithParamInterface<PressKey> {};

// Space, Return and Enter press the button the keyboard is on: RESCAN scans
// again, QUIT ends the program.
TEST_P(KeyPressesTheFocusedButton, ActionThenQuit) {
  const Qt::Key key = GetParam().key;
  isolated([&] {
    auto app = makeApp();
    const int code = exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      ASSERT_EQ(logic.scanCalls, 1);
      // The first Tab reaches QUIT and the second the action button, the order checked in the test
      // above.
      QTest::keyClick(&w, Qt::Key_Tab);
      QTest::keyClick(&w, Qt::Key_Tab);
      ASSERT_EQ(w.activeFocusItem(), find<QQuickItem>(w, "actionButton"));
      // keyClick sends press and release and returns once both are handled, so the scan has been
      // counted by the next line.
      QTest::keyClick(&w, key);  // RESCAN
      EXPECT_EQ(logic.scanCalls, 2);
      QTest::keyClick(&w, Qt::Key_Backtab);
      ASSERT_EQ(w.activeFocusItem(), find<QQuickItem>(w, "quitButton"));
      // The script ends without closing the window, so a code of 0 shows that the key itself ended
      // the program; the watchdog would give 99.
      QTest::keyClick(&w, key);  // QUIT: back to the event loop, which ends
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPressesTheFocusedButton,
                         ::testing::Values(PressKey{"Space", Qt::Key_Space}, PressKey{"Return", Qt::Key_Return},
                                           PressKey{"Enter", Qt::Key_Enter}),
                         [](const ::testing::TestParamInfo<PressKey>& info) { return std::string(info.param.name); });

// Without Tab no button has the keyboard: Space and Return press nothing.
TEST_F(WindowTest, WithoutTabSpaceAndReturnPressNothing) {
  isolated([&] {
    auto app = makeApp();
    const int code = exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      QTest::keyClick(&w, Qt::Key_Space);
      QTest::keyClick(&w, Qt::Key_Return);
      // Lets anything the two keys may have queued run before the counter is read.
      QCoreApplication::processEvents();
      EXPECT_EQ(logic.scanCalls, 1);
      // 7 tells this end apart from the 0 of an ordinary quit and the 99 of the watchdog.
      QCoreApplication::exit(7);
    });
    EXPECT_EQ(code, 7) << "a key ended the program";
  });
}

// The modifiers are kept apart from the key, so F10 alone and Alt+H go through the same keyClick
// call.
struct MenuKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
void PrintTo(const MenuKey& k, std::ostream* os) { *os << k.name; }

class HelpMenuFromTheKeyboard : public WindowTest, public ::testing::WithParamInterface<MenuKey> {};

// F10 or Alt+H opens the Help menu on its first entry; Return takes the
// entry (About), Escape closes the menu.
TEST_P(HelpMenuFromTheKeyboard, OpensOnItsFirstEntry) {
  const MenuKey k = GetParam();
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      QObject* menu = find(w, "helpMenu");
      ASSERT_NE(menu, nullptr);
      QTest::keyClick(&w, k.key, k.modifiers);
      ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000)) << "the menu did not open";
      // A menu opened without a highlighted entry would have -1 here, and Return would have
      // nothing to take.
      EXPECT_EQ(menu->property("currentIndex").toInt(), 0);
      QTest::keyClick(&w, Qt::Key_Escape);
      // Waits for "visible" to turn false, which happens after the closing transition, so the
      // second round starts from a menu that is fully closed.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 5000));
      EXPECT_FALSE(prop(w, "aboutDialog", "visible").toBool());

      // Opened a second time because Escape ended the first round; this one checks that Return
      // takes the highlighted entry.
      QTest::keyClick(&w, k.key, k.modifiers);
      ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));
      QTest::keyClick(&w, Qt::Key_Return);
      EXPECT_TRUE(QTest::qWaitFor([&] { return prop(w, "aboutDialog", "visible").toBool(); }, 5000))
          << "Return did not take the About entry";
      w.close();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpMenuFromTheKeyboard,
                         ::testing::Values(MenuKey{"F10", Qt::Key_F10, Qt::NoModifier},
                                           MenuKey{"AltH", Qt::Key_H, Qt::AltModifier}),
                         [](const ::testing::TestParamInfo<MenuKey>& info) { return std::string(info.param.name); });

// In a dialog too, Tab keeps the keyboard among its buttons (the one OK)
// and Return presses the button the keyboard is on.
TEST_F(WindowTest, ReturnPressesTheFocusedButtonOfADialog) {
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      ASSERT_TRUE(activate(w));
      ASSERT_NO_FATAL_FAILURE(openAboutDialogOnOk(w));
      // OK is the only button, so Tab has to come back to it. The focus item is read anew
      // afterwards, since the focus could have moved to the window behind the dialog.
      QTest::keyClick(&w, Qt::Key_Tab);
      QQuickItem* focused = w.activeFocusItem();
      ASSERT_NE(focused, nullptr);
      EXPECT_EQ(focused->property("text").toString(), "OK");
      EXPECT_TRUE(focused->property("visualFocus").toBool());
      QTest::keyClick(&w, Qt::Key_Return);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !prop(w, "aboutDialog", "visible").toBool(); }, 5000))
          << "Return did not press OK";
      w.close();
    });
  });
}

class ReconnectQuestion : public WindowTest, public ::testing::WithParamInterface<bool> {};

// Follows one update to its end: the switch into update mode, the reported result, the wait for
// the keyboard, and the question with either answer.
TEST_P(ReconnectQuestion, WhileUpdatingTheWindowShowsProgressThenAsksAndPassesTheAnswer) {
  const bool yes = GetParam();
  logic.devicePresent = true;
  isolated([&] {
    auto app = makeApp();
    exec(*app, [&](QQuickWindow& w) {
      UpdaterController& c = app->controller();
      click(w, "actionButton");  // UPDATE
      settle(c);
      ASSERT_EQ(c.page(), UpdaterController::Page_updating);
      EXPECT_TRUE(prop(w, "busyIndicator", "visible").toBool());
      EXPECT_TRUE(prop(w, "busyIndicator", "running").toBool());
      EXPECT_FALSE(prop(w, "infoSymbol", "visible").toBool());
      EXPECT_FALSE(prop(w, "quitButton", "visible").toBool());
      EXPECT_FALSE(prop(w, "actionButton", "visible").toBool());

      // The update reports success, but the keyboard is gone from the fake, so the scans that
      // follow cannot find it and the controller keeps waiting.
      logic.finishUpdate(1);
      logic.devicePresent = false;
      // The ticks are called directly instead of waiting for the timer; at its interval of 1000
      // ms, 300 of them stand for five minutes. The script holds the event loop meanwhile, so the
      // real timer adds none. The question is still closed after tick 300 and opens on tick 301.
      for (int i = 0; i < 300; ++i) c.timerTick();
      EXPECT_EQ(prop(w, "infoText", "text").toString(), "Update successful, waiting for reboot...");
      EXPECT_FALSE(prop(w, "reconnectDialog", "visible").toBool());
      c.timerTick();
      EXPECT_TRUE(prop(w, "reconnectDialog", "visible").toBool());
      EXPECT_EQ(prop(w, "reconnectDialog", "title").toString(), "Device Reconnect");
      // 0 is Popup.NoAutoClose: neither Escape nor a click outside closes the dialog.
      EXPECT_EQ(prop(w, "reconnectDialog", "closePolicy").toInt(), 0) << "it must be answered";

      QObject* dialog = find(w, "reconnectDialog");
      ASSERT_NE(dialog, nullptr);
      // Calls the dialog's own accept or reject, as its buttons would. The controller has the
      // answer when the call returns, so its state is checked without waiting.
      ASSERT_TRUE(QMetaObject::invokeMethod(dialog, yes ? "accept" : "reject"));
      EXPECT_FALSE(c.awaitingReconnectDecision());
      // Yes goes on waiting, with the timer running and the page unchanged. No gives up: the page
      // turns to failed, and QUIT, hidden during the update, is back.
      if (yes) {
        EXPECT_EQ(c.page(), UpdaterController::Page_updating);
        EXPECT_TRUE(c.timer().isActive());
        EXPECT_EQ(c.timer().interval(), 1000);
      } else {
        EXPECT_EQ(c.page(), UpdaterController::Page_update_failed);
        EXPECT_TRUE(prop(w, "quitButton", "visible").toBool());
        EXPECT_FALSE(prop(w, "busyIndicator", "visible").toBool());
      }
      w.close();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Answers, ReconnectQuestion, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  // Bool() supplies false and then true; the names keep the two answers apart in test listings.
  return std::string(info.param ? "Yes" : "No");
});

}  // namespace
