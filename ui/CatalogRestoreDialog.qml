// The choice between merging and overwriting at a catalog restore. It reports the answer,
// then asks its own window to close.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import "restore"

Window {
    id: root
    width: 620
    height: 260
    minimumWidth: 460
    minimumHeight: 200
    color: "#171c2b"

    // The heading inside the dialog; the frame's title is fixed by the owner.
    property string title: ""
    property string text: ""

    signal chosen(int choice)

    function answer(choice) {
        root.chosen(choice)
        root.close()
    }

    FocusScope {
        id: focusArea
        anchors.fill: parent
        focus: true
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.answer(-1)
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: (mouse) => { focusArea.forceActiveFocus(); mouse.accepted = false }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 16

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.preferredHeight: heading.implicitHeight
                clip: true
                Text {
                    id: heading
                    text: root.title
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: 700
                    color: "#f3f6fb"
                    wrapMode: Text.NoWrap
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.fillHeight: false
                text: root.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#dfe5ef"
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignTop
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.preferredHeight: 44
                Layout.minimumHeight: 44
                ChoiceButton {
                    x: 0
                    width: 140
                    label: "Отмена"
                    onActivated: root.answer(-1)
                }
                ChoiceButton {
                    x: Math.max(160, parent.width - 350)
                    width: 170
                    label: "Слить"
                    baseColor: "#3572b0"
                    pressedColor: "#2a5a8f"
                    labelColor: "#ffffff"
                    labelWeight: 600
                    onActivated: root.answer(0)
                }
                ChoiceButton {
                    x: Math.max(340, parent.width - 170)
                    width: 170
                    label: "Поверх"
                    baseColor: "#e02b2b"
                    pressedColor: "#c01f1f"
                    labelColor: "#ffffff"
                    labelWeight: 600
                    onActivated: root.answer(1)
                }
            }
        }
    }
}
