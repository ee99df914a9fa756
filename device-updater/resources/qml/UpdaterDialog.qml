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
}
