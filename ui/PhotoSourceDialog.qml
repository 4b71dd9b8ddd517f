// Which source files photo preparation works from: RAW or JPG/PNG. A source button reports
// the answer and closes the window; cancelling closes it without one.
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Universal
import QtQuick.Layouts

Window {
    id: root
    title: "Источник подготовки"
    width: 460
    // 250, or as much more as the rows need to keep 24 below "Отмена".
    readonly property int fittedHeight: Math.max(250, Math.ceil(column.implicitHeight) + 48)
    height: fittedHeight
    minimumWidth: 420
    minimumHeight: fittedHeight
    color: "#232837"
    // The toolkit's standard buttons in their dark scheme, so that they read on this background
    // and "Из RAW" carries the accent colour.
    Universal.theme: Universal.Dark

    signal source_chosen(int source)

    FocusScope {
        id: focusArea
        anchors.fill: parent
        focus: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                event.accepted = true
                root.close()
            }
        }

        // The block is centred when the window has room to spare; when it has too little the
        // rows shrink toward their minimums from the top padding down, and when even those do
        // not fit the lowest rows run into the bottom padding.
        ColumnLayout {
            id: column
            objectName: "photoSourceColumn"
            readonly property real minimumRows: heading.implicitHeight + explanation.implicitHeight
                                                + 8 + 3 * 32 + 5 * spacing
            x: 24
            width: parent.width - 48
            y: Math.max(24, (parent.height - implicitHeight) / 2)
            height: Math.max(minimumRows, Math.min(implicitHeight, parent.height - 48))
            spacing: 12
            Text {
                id: heading
                Layout.minimumHeight: implicitHeight
                Layout.fillWidth: true
                Layout.fillHeight: false
                horizontalAlignment: Text.AlignHCenter
                text: "Подготовить фото к загрузке"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: 700
                color: "#f3f6fb"
                wrapMode: Text.NoWrap
            }
            Text {
                id: explanation
                Layout.minimumHeight: implicitHeight
                Layout.fillWidth: true
                Layout.fillHeight: false
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignTop
                text: "Из каких исходников готовить?\nRAW — папка cr3; JPG — jpg/jpeg/png из соседней с cr3 папки."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#77839e"
                wrapMode: Text.WordWrap
            }
            Item { Layout.fillHeight: false; Layout.preferredHeight: 8; Layout.minimumHeight: 8; Layout.maximumHeight: 8 }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                objectName: "fromRawButton"
                text: "Из RAW"
                highlighted: true
                onClicked: { root.source_chosen(0); root.close() }
            }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                objectName: "fromJpgButton"
                text: "Из JPG"
                onClicked: { root.source_chosen(1); root.close() }
            }
            Button {
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                objectName: "cancelButton"
                text: "Отмена"
                onClicked: root.close()
            }
        }
    }
}
