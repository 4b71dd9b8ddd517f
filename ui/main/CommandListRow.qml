import QtQuick
import QtQuick.Layouts

// One row of the command list: a section header (kind 0), a command (kind 1)
// or a section note (kind 2). Only command rows react to the pointer, and
// only while an order is active and nothing but the retouch may run.
Rectangle {
    id: row

    property int rowIndex: -1
    property int kind: 1
    property string label: ""
    property string status: ""
    property string reason: ""
    property bool disabled: false
    property string commandId: ""
    property string orderTitle: ""
    property bool busy: false
    property int selectedCommand: -1

    signal activated(int index)

    readonly property bool active: row.kind === 1 && row.orderTitle !== ""
                                   && (!row.busy || row.commandId === "retouch")
    readonly property bool selected: row.selectedCommand === row.rowIndex

    height: row.kind === 0 ? 34 : row.kind === 2 ? 42 : 46
    color: row.kind === 0 ? "#f2f4f8"
         : row.kind === 2 ? "transparent"
         : touch.pressed ? "#fdeaea"
         : row.selected ? "#fdeaea"
         : touch.containsMouse ? "#eef2f8"
         : "transparent"

    Loader {
        active: row.kind === 2
        visible: active
        x: 10
        y: 5
        width: row.width - 20
        height: row.height - 10
        // Reads outer ids: excepted from one check (MainWindow.qml says why).
        // qmllint disable unqualified
        sourceComponent: Rectangle {
            color: "#f5f7fb"
            radius: 8

            Text {
                x: 12
                width: (row.width - 20) - 24
                y: ((row.height - 10) - height) / 2
                text: row.label
                textFormat: Text.PlainText
                color: "#6b7488"
                // 11.5 px at 96 dpi; pixelSize only takes whole pixels.
                font.pointSize: 11.5 * 0.75
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignVCenter
            }
        }
        // qmllint enable unqualified
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: row.active
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: row.activated(row.rowIndex)
    }

    Loader {
        active: row.kind === 0
        visible: active
        x: 16
        y: item ? (row.height - (item as Text).height) / 2 : 0
        // qmllint disable unqualified
        sourceComponent: Text {
            text: row.label
            textFormat: Text.PlainText
            color: "#c01f1f"
            font.pixelSize: 13
            font.weight: 600
            wrapMode: Text.NoWrap
        }
        // qmllint enable unqualified
    }

    Loader {
        active: row.kind === 1
        visible: active
        x: 16
        width: row.width - 16 - 12
        height: row.height
        // qmllint disable unqualified
        sourceComponent: RowLayout {
            spacing: 8

            Text {
                id: labelText
                Layout.fillHeight: true
                Layout.minimumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                text: row.label
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                color: row.disabled ? "#8a93a6"
                     : row.orderTitle === "" ? "#8a93a6"
                     : (row.busy && row.commandId !== "retouch") ? "#8a93a6"
                     : row.selected ? "#c01f1f"
                     : "#171c2b"
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
            }

            // The status keeps its natural width while the row has room for it; otherwise it
            // wraps within the room the label and the padlock leave, so that it never runs
            // past the row's right padding (under the list's scroll indicator).
            Text {
                id: statusText
                objectName: "commandStatus"
                readonly property real room: parent.width - Math.ceil(labelText.implicitWidth)
                                             - 2 * parent.spacing
                                             - (row.reason === "тариф" ? 14 + parent.spacing : 0)
                readonly property real naturalWidth: Math.ceil(statusMetrics.advanceWidth)
                readonly property bool squeezed: naturalWidth > room
                Layout.fillHeight: true
                Layout.minimumWidth: squeezed ? Math.max(0, room) : naturalWidth
                Layout.preferredWidth: Layout.minimumWidth
                Layout.maximumWidth: Layout.minimumWidth
                text: row.status
                textFormat: Text.PlainText
                font.pixelSize: 12
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: squeezed ? Text.AlignRight : Text.AlignLeft
                wrapMode: squeezed ? Text.Wrap : Text.NoWrap
                maximumLineCount: 3
                elide: Text.ElideRight

                TextMetrics {
                    id: statusMetrics
                    font: statusText.font
                    text: row.status
                }
                color: row.status === "ошибка" ? "#c01f1f"
                     : row.status === "готово ✓" ? "#1e7d32"
                     : "#b26a00"
            }

            Loader {
                active: row.reason === "тариф"
                visible: active
                Layout.preferredWidth: 14
                Layout.minimumWidth: 14
                Layout.maximumWidth: 14
                Layout.preferredHeight: 46
                sourceComponent: TariffLockMark {}
            }
        }
        // qmllint enable unqualified
    }
}
