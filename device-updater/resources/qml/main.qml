import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Controls.Fusion.impl
import QtQuick.Layouts
import YQ.ZuvideZazovuv 1.0

// The updater's one window. Every value and every action comes from the
// context object "controller".
ApplicationWindow {
    id: window

    readonly property color colPrimaryDark: "#2c3e50"
    readonly property color colWhite: "#ffffff"
    readonly property color colBackground: "#EFEFEE"
    readonly property color colText: "#222"
    readonly property color colBorder: "#b4c0c8"
    readonly property color colFrameBorder: "#c7cfd6"
    readonly property color colHeaderGradTop: "#e4ebf1"
    readonly property color colHeaderGradBottom: "#cfd8df"
    readonly property color colBadgeNewestBorder: "#8fb1d9"
    readonly property color colBadgeNewestBg: "#dfefff"
    readonly property color colButtonPressed: "#d0d7de"
    readonly property color colButtonNormal: "#e4ebf1"
    readonly property color colButtonDisabled: "#cccccc"

    readonly property string knowledgeBaseUrl: "https://support.korvane.example/knowledge-base"
    readonly property string makerWebSiteUrl: "https://www.korvane.example/"

    // The widest a badge of the firmware frame grows: longer texts are
    // elided, so that the captions and the picture keep their places.
    readonly property int maxBadgeWidth: 220

    readonly property string logoUrl: controller.resourceUrl("FirmwareUpdater/skin/pictures/Logo_YQ.png")

    // Height of the column with its margins, and of the window's own chrome
    // (the menu bar), which is measured once when the window is complete.
    readonly property int layoutHeight: content.implicitHeight + 2 * content.anchors.margins
    property int chromeHeight: menuBar ? menuBar.implicitHeight : 0

    width: 600
    height: layoutHeight + chromeHeight
    title: controller.applicationTitle
    color: colBackground
    visible: true

    menuBar: MenuBar {
        id: windowMenuBar
        objectName: "menuBar"

        Menu {
            id: helpMenu
            objectName: "helpMenu"
            title: qsTr("Help")

            MenuItem {
                objectName: "aboutItem"
                text: qsTr("About ") + controller.applicationName
                onTriggered: aboutDialog.open()
            }
            MenuItem {
                objectName: "troubleshootingItem"
                text: "Troubleshooting guide"
                visible: controller.deviceTroubleshootingUrl !== ""
                height: visible ? implicitHeight : 0
                onTriggered: Qt.openUrlExternally(controller.deviceTroubleshootingUrl)
            }
            MenuItem {
                objectName: "knowledgeBaseItem"
                text: "Visit the Knowledge Base"
                onTriggered: Qt.openUrlExternally(window.knowledgeBaseUrl)
            }
            MenuItem {
                objectName: "webSiteItem"
                text: "Visit Korvane on the web"
                onTriggered: Qt.openUrlExternally(window.makerWebSiteUrl)
            }
        }
    }

    // The keyboard reaches the Help menu as on a desktop: F10 or Alt+H opens
    // it with its first entry current; the arrow keys, Return and Escape work
    // inside it.
    Shortcut {
        objectName: "helpMenuShortcut"
        sequences: ["F10", "Alt+H"]
        onActivated: window.openHelpMenu()
    }

    function openHelpMenu() {
        const item = windowMenuBar.itemAt(0)
        helpMenu.popup(item, 0, item.height)
        helpMenu.currentIndex = 0
    }

    ColumnLayout {
        id: content
        objectName: "content"

        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        // Header: title and logo.
        Rectangle {
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: 5
            border.color: window.colBorder
            gradient: Gradient {
                GradientStop { position: 0.0; color: window.colHeaderGradTop }
                GradientStop { position: 1.0; color: window.colHeaderGradBottom }
            }

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8

                Item { Layout.fillWidth: true }

                Label {
                    objectName: "headerTitle"
                    text: controller.applicationTitle
                    font.pointSize: 12
                    font.bold: true
                    color: window.colPrimaryDark
                }

                Item { Layout.fillWidth: true }

                Image {
                    objectName: "headerLogo"
                    // Out of the toolkit's picture cache: the program lets go
                    // of its pictures before the window goes (UpdaterWindow.cpp).
                    cache: false
                    source: window.logoUrl
                    sourceSize.height: 22
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    Layout.preferredHeight: 22
                    Layout.preferredWidth: implicitWidth
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: aboutDialog.open()
                    }
                }
            }
        }

        // Firmware frame: carried and installed versions, serial number,
        // device picture.
        Rectangle {
            objectName: "firmwareFrame"
            Layout.fillWidth: true
            Layout.preferredHeight: frameRow.implicitHeight + 20
            radius: 4
            border.color: window.colFrameBorder
            color: window.colWhite

            RowLayout {
                id: frameRow

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 14

                ColumnLayout {
                    spacing: 8

                    RowLayout {
                        spacing: 12

                        Rectangle {
                            objectName: "newestBadge"
                            Layout.preferredHeight: 28
                            Layout.preferredWidth: Math.min(window.maxBadgeWidth, Math.max(74, newestText.implicitWidth + 20))
                            radius: 8
                            border.color: window.colBadgeNewestBorder
                            color: window.colBadgeNewestBg

                            Text {
                                id: newestText
                                objectName: "newestText"
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: controller.newestVersion
                                color: "#1f2f40"
                                font.bold: true
                            }
                        }
                        Label {
                            objectName: "newestCaption"
                            text: qsTr("Updater Firmware")
                            color: window.colText
                        }
                    }

                    RowLayout {
                        spacing: 12

                        Rectangle {
                            id: installedBadge

                            readonly property bool current: controller.page === UpdaterController.Page_no_update_available

                            objectName: "installedBadge"
                            Layout.preferredHeight: 28
                            Layout.preferredWidth: Math.min(window.maxBadgeWidth, Math.max(74, installedText.implicitWidth + 20))
                            radius: 8
                            border.color: current ? "#5bcf73" : window.colFrameBorder
                            color: current ? "#b6efc2" : window.colWhite

                            Text {
                                id: installedText
                                objectName: "installedText"
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: controller.installedVersion !== "" ? controller.installedVersion : "-"
                                color: installedBadge.current ? "#1f3d23" : window.colText
                                font.bold: true
                            }
                        }
                        Label {
                            objectName: "installedCaption"
                            text: qsTr("Installed Firmware")
                            color: window.colText
                        }
                    }

                    RowLayout {
                        spacing: 12

                        Rectangle {
                            objectName: "serialBadge"
                            Layout.preferredHeight: 26
                            Layout.preferredWidth: Math.min(window.maxBadgeWidth, Math.max(120, serialText.implicitWidth + 16))
                            radius: 6
                            border.color: window.colFrameBorder
                            color: window.colWhite

                            Text {
                                id: serialText
                                objectName: "serialText"
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: controller.serialNumber !== "" ? controller.serialNumber : "-"
                                color: window.colText
                            }
                        }
                        Label {
                            objectName: "serialCaption"
                            text: qsTr("Serial Number")
                            color: window.colText
                        }
                    }
                }

                Item { Layout.fillWidth: true }

                Image {
                    objectName: "deviceImage"
                    cache: false
                    source: controller.deviceImageUrl
                    fillMode: Image.PreserveAspectFit
                }
            }
        }

        // Info panel: busy indicator or symbol, and the controller's text.
        Rectangle {
            id: infoPanel

            readonly property string kind: controller.infoType

            objectName: "infoPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 70
            border.color: kind === "success" ? "#5bcf73" : kind === "failure" ? "#d1242f" : "#e2c100"
            color: kind === "success" ? "#d6f5de" : kind === "failure" ? "#ffe3e3" : "#fff8cc"
            radius: kind === "success" ? 6 : 4

            RowLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10

                BusyIndicator {
                    objectName: "busyIndicator"
                    running: controller.progressVisible
                    visible: controller.progressVisible
                }

                Text {
                    objectName: "infoSymbol"
                    text: infoPanel.kind === "success" ? "\u2705" : "\u26A0\uFE0F"
                    font.pixelSize: 24
                    visible: !controller.progressVisible
                }

                Text {
                    objectName: "infoText"
                    text: controller.infoText
                    color: window.colText
                    wrapMode: Text.WordWrap
                    clip: true
                    // The longest texts shrink a little to fit the panel.
                    fontSizeMode: Text.Fit
                    minimumPointSize: 7
                    verticalAlignment: Text.AlignVCenter
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }

        // A keyboard that was found but cannot be opened: why, and what to
        // do. Shown only then; its text can be selected and copied (it
        // holds a command).
        Rectangle {
            objectName: "deviceProblemPanel"
            visible: controller.deviceProblemText !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: deviceProblemText.implicitHeight + 20
            border.color: "#d1242f"
            color: "#ffe3e3"
            radius: 4

            TextEdit {
                id: deviceProblemText
                objectName: "deviceProblemText"
                anchors.fill: parent
                anchors.margins: 10
                text: controller.deviceProblemText
                color: window.colText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: false
                verticalAlignment: TextEdit.AlignVCenter
            }
        }

        // Quit and action buttons, right-aligned. The row keeps its height
        // when both buttons are hidden.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            Layout.minimumHeight: 32
            spacing: 8

            Item { Layout.fillWidth: true }

            Button {
                id: quitButton
                objectName: "quitButton"
                text: controller.quitButtonText
                visible: controller.quitButtonVisible
                Layout.preferredWidth: 100
                Layout.preferredHeight: 32
                onClicked: controller.onQuit()
                // Return and Enter press the focused button, as Space does.
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                background: Rectangle {
                    radius: 8
                    // The Fusion style's focus frame while the keyboard is on
                    // the button.
                    border.color: quitButton.visualFocus
                                  ? Fusion.buttonOutline(quitButton.palette, true, quitButton.enabled)
                                  : window.colBorder
                    border.width: quitButton.visualFocus ? 2 : 1
                    color: !quitButton.enabled ? window.colButtonDisabled
                         : quitButton.pressed ? window.colButtonPressed : window.colButtonNormal
                }
                contentItem: Text {
                    text: quitButton.text
                    color: window.colText
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Button {
                id: actionButton
                objectName: "actionButton"
                text: controller.actionButtonText
                visible: controller.actionButtonVisible
                Layout.preferredWidth: 100
                Layout.preferredHeight: 32
                onClicked: controller.onAction()
                // Return and Enter press the focused button, as Space does.
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                background: Rectangle {
                    radius: 8
                    // The Fusion style's focus frame while the keyboard is on
                    // the button.
                    border.color: actionButton.visualFocus
                                  ? Fusion.buttonOutline(actionButton.palette, true, actionButton.enabled)
                                  : window.colBorder
                    border.width: actionButton.visualFocus ? 2 : 1
                    color: !actionButton.enabled ? window.colButtonDisabled
                         : actionButton.pressed ? window.colButtonPressed : window.colButtonNormal
                }
                contentItem: Text {
                    text: actionButton.text
                    color: window.colText
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }

    AboutDialog {
        id: aboutDialog
        objectName: "aboutDialog"
        anchors.centerIn: parent
        textColor: window.colText
        dialogBackgroundColor: window.colBackground
    }

    // Asked when the rebooted keyboard takes too long to come back. It must be
    // answered: the update waits for the answer.
    UpdaterDialog {
        id: reconnectDialog
        objectName: "reconnectDialog"
        anchors.centerIn: parent
        width: Math.min(window.width - 80, 440)
        title: qsTr("Device Reconnect")
        standardButtons: Dialog.Yes | Dialog.No
        closePolicy: Popup.NoAutoClose
        textColor: window.colText
        dialogBackgroundColor: window.colBackground

        Label {
            width: reconnectDialog.availableWidth
            padding: 10
            wrapMode: Text.WordWrap
            text: qsTr("Your device is taking a long time to reconnect, would you like to try for another 5 min?")
        }

        onAccepted: controller.handleReconnectDecision(true)
        onRejected: controller.handleReconnectDecision(false)
    }

    Connections {
        target: controller

        function onRequestReconnectDecision() { reconnectDialog.open() }
        function onQuitRequested() { Qt.exit(controller.exitCode) }
    }

    // Closing the window while the keyboard is being switched into its
    // update mode or written is put off: the window stays on its page and
    // the program quits by itself once that step has ended.
    onClosing: (close) => { close.accepted = controller.requestClose(0) }

    Component.onCompleted: {
        controller.init()
        chromeHeight = height - layoutHeight
        // The window follows its content's height (the problem panel comes
        // and goes) and keeps its width.
        height = Qt.binding(() => layoutHeight + chromeHeight)
        minimumHeight = Qt.binding(() => layoutHeight + chromeHeight)
        maximumHeight = Qt.binding(() => layoutHeight + chromeHeight)
        minimumWidth = width
        maximumWidth = width
    }
}
