import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The program's title and logo over the credit lines.
UpdaterDialog {
    id: aboutDialog

    standardButtons: Dialog.Ok
    // The keyboard is on OK once it shows: Return, Enter and Space close it
    // as Escape does.
    onOpened: standardButton(Dialog.Ok).forceActiveFocus(Qt.TabFocusReason)

    Column {
        id: aboutColumn

        readonly property real innerWidth: width - leftPadding - rightPadding

        width: 500
        padding: 10
        spacing: 10

        RowLayout {
            width: aboutColumn.innerWidth
            spacing: 8

            Label {
                objectName: "aboutTitle"
                text: controller.applicationTitle
                font.pointSize: 22
                font.bold: true
                color: "#2c3e50"
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
            }

            Image {
                objectName: "aboutLogo"
                cache: false
                source: controller.resourceUrl("FirmwareUpdater/skin/pictures/Logo_YQ.png")
                asynchronous: true
                smooth: true
                fillMode: Image.PreserveAspectFit
                Layout.alignment: Qt.AlignVCenter
            }
        }

        Rectangle {
            width: aboutColumn.innerWidth
            height: 2
            color: "#d0d7de"
            opacity: 0.9
        }

        Column {
            spacing: 0

            Label { objectName: "contributorsLine1"; text: controller.contributorsLine1 }
            Label { objectName: "contributorsLine2"; text: controller.contributorsLine2 }
            Label { objectName: "contributorsLine3"; text: controller.contributorsLine3 }
            Label { objectName: "contributorsLine4"; text: controller.contributorsLine4 }
            Label { objectName: "contributorsLine5"; text: controller.contributorsLine5 }
        }
    }
}
