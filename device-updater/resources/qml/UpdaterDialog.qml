import QtQuick
import QtQuick.Controls.Fusion

// A modal dialog in the updater's colours.
Dialog {
    id: dialog

    property color textColor: "#222"
    property color dialogBackgroundColor: "#EFEFEE"

    modal: true

    palette.button: "#e4ebf1"
    palette.buttonText: dialog.textColor
    palette.highlight: "#d0d7de"
    palette.text: dialog.textColor
    palette.window: dialog.dialogBackgroundColor
    palette.windowText: dialog.textColor

    // The style's button box, whose buttons also take Return and Enter as
    // Space: the button the keyboard is on is pressed.
    footer: DialogButtonBox {
        visible: count > 0
        delegate: Button {
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
