// The toolkit itself choosing its platform, for the tests that compare the
// program's account of the platforms with the toolkit's: it makes the GUI
// application as the program does and writes the platform it got to standard
// output. Where no platform can start, the toolkit ends it with its abort.
// Run with QT_LOGGING_RULES=qt.qpa.plugin=true, the toolkit says which
// platforms it tries, in order, and whether it found each one's plugin.
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  std::printf("%s\n", qPrintable(QGuiApplication::platformName()));
  return 0;
}
