// A stand-in for a Qt platform plugin as the toolkit's plugin loader finds
// one: a library whose metadata names the platform plugin interface and the
// platforms it serves (stand_in_platform_plugin.json: "yqstandin" and
// "wayland"), in a file named after neither. The tests only have its metadata
// read; it is never loaded.
#include <QObject>

class StandInPlatformPlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "stand_in_platform_plugin.json")
};

#include "stand_in_platform_plugin.moc"
