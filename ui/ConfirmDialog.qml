// The yes-or-no question before a command runs: heading, text and two buttons. It only raises
// answered(ok); its owner hides it.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts

Window {
    id: root
    // The window title "Подтверждение операции" is set by the facade: `title` is the heading.
    color: "#171c2b"
    width: 580
    height: 230
    minimumWidth: 420
    minimumHeight: 180

    property string title: ""
    property string text: ""
    property string cancel_text: "Отмена"
    property string ok_text: "Выполнить"

    signal answered(bool ok)

    // Its face is the colour of the operations log it usually stands over: without a frame of
    // its own the two run together.
    Rectangle {
        objectName: "frame"
        anchors.fill: parent
        z: 1
        color: "transparent"
        border.width: 1
        border.color: "#6b7590"
    }

    FocusScope {
        id: content
        anchors.fill: parent
        activeFocusOnTab: true
        focus: true

        Keys.onPressed: function (event) {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.answered(false)
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: function (mouse) {
                content.forceActiveFocus()
                mouse.accepted = false
            }
        }

        ColumnLayout {
            x: 24
            y: 24
            width: root.width - 48
            height: Math.max(root.height - 48, implicitHeight)
            spacing: 16

            Text {
                id: heading
                Layout.fillWidth: true
                Layout.maximumWidth: root.width - 48
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                clip: false
                font.pixelSize: 18
                font.weight: 700
                color: "#f3f6fb"
            }
            Text {
                id: body
                Layout.fillWidth: true
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: "#dfe5ef"
            }
            Item {
                Layout.fillHeight: true
                Layout.minimumHeight: 0
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                Layout.minimumHeight: 44
                Layout.maximumHeight: 44
                spacing: 10

                DialogButton {
                    objectName: "cancelButton"
                    Layout.preferredWidth: 140
                    Layout.minimumWidth: 140
                    Layout.maximumWidth: 140
                    Layout.preferredHeight: 44
                    label: root.cancel_text
                    onClicked: root.answered(false)
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                DialogButton {
                    objectName: "okButton"
                    Layout.preferredWidth: 200
                    Layout.minimumWidth: 200
                    Layout.maximumWidth: 200
                    Layout.preferredHeight: 44
                    accent: true
                    label: root.ok_text
                    onClicked: root.answered(true)
                }
            }
        }
    }
}
